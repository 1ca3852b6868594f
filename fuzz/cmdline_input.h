// What an input of the command-line fuzz case stands for, decoded as the
// case decodes it: the machine, the memory limit, SAAYM and the arguments;
// and the folder of small files that the arguments can name. Shared by the
// case (cmdline_case.cpp) and the DOSBox tests that run the kept inputs on
// DOS (tests/dos/test_dos_robustness.cpp).
//
// Input: byte 0 the machine, byte 1 the memory limit, then NUL-separated
// words: the first is the SAAYM value when byte 0 asks for one, the others
// are the arguments after the program's name.
//   byte 0 bit 0     no card
//   byte 0 bits 1-3  the card's IRQ line: 5, 0 (not wired), 2, 3, 7, 5, 5, 5
//   byte 0 bits 4-5  another device interrupting: none, on the card's line
//                    every 7 ms, on line 3 every 7 ms, on line 7 every 50 ms
//   byte 0 bit 6     SAAYM set (from the first word), else unset
//   byte 0 bit 7     the card at 0x300 (not among the probed ports)
//   byte 1           memory the program can allocate, in units of 512
//                    bytes; 0: no limit
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

constexpr size_t CMDLINE_MAX_ARGS = 32;

struct Noise {
  uint8_t line;
  uint16_t every_ms;
};

struct CmdlineInput {
  bool card_present = true;
  uint8_t card_irq = 5;
  uint16_t card_port = 0x220;
  std::vector<Noise> noise;
  uint32_t mem_limit_bytes = 0;  // 0: no limit
  bool saaym_set = false;
  std::string saaym;
  std::vector<std::string> args;  // after the program's name
};

// False for an input too short to be a case (fewer than two bytes).
bool decode_cmdline_input(const uint8_t* data, size_t size, CmdlineInput& input);

// Writes the fixtures into the current folder under their one-letter names:
// damaged, empty and large files, odd rates, loops without delays, and a
// folder d.
void make_cmdline_fixtures();

}  // namespace fuzz
