// The BIOS's key check: INT 16h AH=01h in real mode, which clears ZF when a
// key is waiting. A file of its own, found through an include folder that
// CMake gives the platform, so that a test program's build can give its own
// in its place (T32FH.COM's faults when asked: tests/dos/t32fh/).
#pragma once

#include "dpmi32_internal.h"

inline bool key_check() {
  RealModeRegs rm{};
  rm.eax = 0x0100;
  if (!real_mode_int(0x16, rm)) return false;
  return (rm.flags & FLAG_ZERO) == 0;
}
