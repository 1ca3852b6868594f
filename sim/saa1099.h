// The simulated SAA1099: an address latch and the 32 write-only registers as
// the chip holds them. The chip makes no use of them here; the capture
// records what it was told.
//
//   00-05 rrrrllll  amplitude of channels 0-5 (r: right, l: left)
//   08-0D tttttttt  tone value of channels 0-5
//   10-12 -ooo-ooo  octaves of the channel pairs 0/1, 2/3, 4/5 (high: odd)
//   14    --xxxxxx  tone enable, bit n for channel n
//   15    --xxxxxx  noise enable, bit n for channel n
//   16    --xx--xx  noise generator rates (1 and 0)
//   18-19 xxxxxxxx  envelope generators 0 and 1
//   1C    ------xx  bit 1: reset and synchronise the generators, bit 0: sound on
//
// The chip decodes five address bits, so a register select above 0x1F
// reaches the register of the same low five bits.
#pragma once

#include <cstdint>

namespace sim {

struct Saa1099 {
  static constexpr uint8_t ADDRESS_MASK = 0x1F;

  uint8_t regs[32] = {};
  uint8_t latch = 0;

  // The power-on state: every register and the address latch cleared.
  void reset() { *this = Saa1099{}; }
  void write_address(uint8_t value) { latch = value & ADDRESS_MASK; }
  // Returns the register that took the value.
  uint8_t write_data(uint8_t value) {
    regs[latch] = value;
    return latch;
  }
};

}  // namespace sim
