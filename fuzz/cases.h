// The three fuzz cases, each one input in and its properties checked (a
// failed property aborts with a message). The libFuzzer targets
// (fuzz_file.cpp, fuzz_saaym.cpp, fuzz_cmdline.cpp) run them; so do the
// regression tests, on the inputs in fuzz/regressions/.
#pragma once

#include <cstddef>
#include <cstdint>

// The input as a ZSM file, loaded and played tick by tick (file_case.cpp).
// The binary's modules read the stream through fuzz/read_check/stream_read.h.
int fuzz_file_case(const uint8_t* data, size_t size);

// The input as the value of SAAYM (saaym_case.cpp).
int fuzz_saaym_case(const uint8_t* data, size_t size);

// The input as a machine, a memory limit, other devices on the IRQ lines, a
// ZSM file, SAAYM and the command line (cmdline_case.cpp).
// fuzz_cmdline_setup makes the folder of files the arguments can name and
// goes into it; call it once before the first case.
void fuzz_cmdline_setup();
int fuzz_cmdline_case(const uint8_t* data, size_t size);
