// T32MEM.COM's key check, in place of TALLOP32's
// (src/platform/dpmi32/key_check/key_check.h): the first check comes from the
// play loop once the file's block and the SAA1099 table are allocated, so it
// takes the sample of the memory while the file plays, then checks as
// TALLOP32 does.
#pragma once

#include "dpmi32_internal.h"
#include "memprobe.h"

inline bool key_check() {
  t32mem::sample_at_play();
  RealModeRegs rm{};
  rm.eax = 0x0100;
  if (!real_mode_int(0x16, rm)) return false;
  return (rm.flags & FLAG_ZERO) == 0;
}
