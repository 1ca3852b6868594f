// What an input of the command-line fuzz case stands for, decoded as the
// case decodes it: the machine, the memory limit, the other devices, a ZSM
// file, SAAYM and the arguments; and the folder of small files that the
// arguments can name. Shared by the case (cmdline_case.cpp) and the DOSBox
// tests that run the kept inputs on DOS (tests/dos/test_dos_robustness.cpp).
//
// Input: fourteen bytes of settings (those past the input's end read as 0),
// the file, then NUL-separated words: the first is the SAAYM value when
// byte 0 asks for one, the others are the arguments after the program's
// name.
//   byte 0 bit 0     no card
//   byte 0 bits 1-3  the card's IRQ line: 5, 0 (not wired), 2, 3, 7, 5, 5, 5
//   byte 0 bit 4     another device interrupting (bytes 2-6)
//   byte 0 bit 5     a device whose requests go away before their
//                    acknowledge, a spurious IRQ 7 or 15 (bytes 7-11)
//   byte 0 bit 6     SAAYM set (from the first word), else unset
//   byte 0 bit 7     the card at 0x300 (not among the probed ports)
//   byte 1           memory the program can allocate, in units of 512
//                    bytes; 0: no limit
//   bytes 2-6        the interrupting device: byte 2 its line (bits 0-3;
//                    0 and 1, the system board's timer and keyboard, which
//                    no device on the bus raises, stand for the card's line,
//                    5 where it has none), bytes 3-4 its period,
//                    (1 + n) x 10 us, bytes 5-6 its first request,
//                    n x 10 us (0: one period in); both little-endian
//   bytes 7-11       the other device, alike (any line 0-15: a request that
//                    goes away hides none)
//   bytes 12-13      the file's length (little-endian); 0: no file
//   the file         that many bytes (fewer where the input ends first),
//                    written as the fixture "i"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

constexpr size_t CMDLINE_MAX_ARGS = 32;
constexpr size_t CMDLINE_SETTINGS_BYTES = 14;
// The fixture that holds the input's file.
constexpr const char* CMDLINE_INPUT_FILE = "i";
// The unit of a device's period and first request, 0.01 ms: the shortest
// period TALLOP_SIM takes.
constexpr uint32_t DEVICE_TIME_UNIT_US = 10;
// Below it the system board's own lines.
constexpr uint8_t FIRST_BUS_LINE = 2;

// Another device on a line: as TALLOP_SIM's noise=LINE@MS+MS, times in
// DEVICE_TIME_UNIT_US.
struct Device {
  uint8_t line = 0;
  uint32_t period = 0;  // at least 1
  uint32_t phase = 0;   // 0: one period in
};

struct CmdlineInput {
  bool card_present = true;
  uint8_t card_irq = 5;
  uint16_t card_port = 0x220;
  std::vector<Device> noise;
  std::vector<Device> glitches;
  uint32_t mem_limit_bytes = 0;  // 0: no limit
  bool has_file = false;
  std::vector<uint8_t> file;
  bool saaym_set = false;
  std::string saaym;
  std::vector<std::string> args;  // after the program's name
};

// False for an input too short to be a case (fewer than two bytes).
bool decode_cmdline_input(const uint8_t* data, size_t size, CmdlineInput& input);

// The devices as TALLOP_SIM's words: "noise=LINE@MS+MS glitch=...".
std::string device_words(const CmdlineInput& input);
// A device's period or first request in milliseconds, as TALLOP_SIM writes
// them ("7", "0.25").
std::string device_ms(uint32_t units);

// Writes the fixtures into the current folder under their one-letter names:
// damaged, empty and large files, odd rates, loops without delays, and a
// folder d.
void make_cmdline_fixtures();
// Writes the input's file as the fixture "i" in the current folder, or
// removes it where the input has none.
void put_input_file(const CmdlineInput& input);

}  // namespace fuzz
