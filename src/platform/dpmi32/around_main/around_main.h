// What the protected-mode entry (main.cpp) does just before and just after
// tallop_main: nothing, for TALLOP32. A file of its own, found through an
// include folder that CMake gives the platform, so that a test program's
// build can give its own in its place (T32MEM.COM's memory samples:
// tests/dos/t32mem/).
#pragma once

inline void before_main() {}

inline void after_main() {}
