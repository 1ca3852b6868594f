// T32FH.COM's key check, in place of TALLOP32's
// (src/platform/dpmi32/key_check/key_check.h): with T32FAULT=GP the first
// check, made while the file plays (the timer fast, the card's line open,
// INT 1Bh and 23h the program's), faults in the program's main code.
#pragma once

#include "dpmi32_internal.h"
#include "fault_point.h"

inline bool key_check() {
  if (t32fh::fault_asked("GP")) t32fh::fault();
  RealModeRegs rm{};
  rm.eax = 0x0100;
  if (!real_mode_int(0x16, rm)) return false;
  return (rm.flags & FLAG_ZERO) == 0;
}
