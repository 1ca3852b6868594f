// The files of the robustness cases, shared by the cases on the simulated PC
// (tests/test_robustness.cpp) and the same cases on DOS
// (tests/dos/test_dos_robustness.cpp), so that both play the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hw/ym2151.h"

namespace robustness {

// The YM2151 write that marks one pass of a loop section in the capture.
constexpr uint8_t MARK_REG = YM_REG_CONNECTION;
constexpr uint8_t MARK_VALUE = 0xC7;

// A damaged file that ends by itself, and the options it is played with.
struct DamagedFile {
  std::string id;  // its row in docs/robustness.md
  std::vector<uint8_t> bytes;
  std::vector<std::string> options;
};

// In the page's order: one byte, the header cut short, the header alone, no
// end-of-data command, loop points in the header, at the end and past it, an
// extension that skips past the end.
std::vector<DamagedFile> damaged_files();

// The loop section, from offset 16, never waits: ten PSG writes, or (ym) one
// command of the 63 densest YM2151 writes; rate ticks a second.
std::vector<uint8_t> loop_without_delay(bool ym, uint16_t rate = 60);
// The rate at which one interrupt has the most ticks due (about 66).
constexpr uint16_t FASTEST_RATE = 65535;

// A mark, extension commands up to loop, a second mark there and the end;
// padded with extension commands to size bytes.
std::vector<uint8_t> large_file(uint32_t loop, uint32_t size);

// 40,016 bytes (two chunks in TALLOP16, one in TALLOP32): the mark and three
// PSG writes, a delay, padding, the end.
std::vector<uint8_t> memory_file();

// The rates of the tick-rate table: the edges of both sources, a rate music
// is written at, the most interrupts a second the tick timer asks of either
// source and one tick above, and rates at which a slow PC once locked up.
inline constexpr uint16_t TABLE_RATES[] = {0, 1, 18, 19, 240, 1000, 1001, 8000, 16000, 65535};

// The ticks of rate_file's loop section: one; above 1000 a second, a
// thirtieth of a second's, so that its writes are far more ticks apart than
// an interrupt serves at once.
uint16_t rate_loop_ticks(uint16_t rate);

// A loop section of rate_loop_ticks(rate) ticks that writes a PSG volume
// (chip 0, amplitude register 0, 0xAA), at the given tick rate.
std::vector<uint8_t> rate_file(uint16_t rate);

// A note, then a loop section of two ticks that begins with the mark: with
// -r9, ten marks two ticks apart.
std::vector<uint8_t> looping_file();

// The densest music a file asks of the card, for slow PCs: at 240 ticks a
// second for the given seconds, every tick changes the pitch of all 8 FM
// channels (key code and fraction, one command of 16 writes) and the pitch
// and volume of 12 PSG voices (36 writes), each a note that sounds.
constexpr uint16_t DENSE_RATE = 240;
std::vector<uint8_t> dense_file(uint16_t seconds);

}  // namespace robustness
