// libFuzzer target: see file_case.cpp.
#include "cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_file_case(data, size);
}
