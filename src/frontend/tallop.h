// Program entry, shared by every platform's startup code.
#pragma once

// argv[0] is the program's own name. The result is the exit status, always 0.
int tallop_main(int argc, char** argv);
