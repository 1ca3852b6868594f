// libFuzzer target: see saaym_case.cpp.
#include "cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_saaym_case(data, size);
}
