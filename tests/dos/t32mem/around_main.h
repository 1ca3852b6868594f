// T32MEM.COM's entry around tallop_main, in place of TALLOP32's
// (src/platform/dpmi32/around_main/around_main.h): the memory sampled
// before, and the line of the samples printed after (memprobe.cpp).
#pragma once

#include "memprobe.h"

inline void before_main() {
  t32mem::sample_at_start();
}

inline void after_main() {
  t32mem::print_samples();
}
