// libFuzzer target: see cmdline_case.cpp.
#include "cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_cmdline_case(data, size);
}

// libFuzzer calls this once at startup, before it runs the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_cmdline_setup();
  return 0;
}
