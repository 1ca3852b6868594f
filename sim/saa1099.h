// The simulated SAA1099: an address latch and the 32 write-only registers
// (hw/saa1099.h) as the chip holds them, a select above 0x1F reaching the
// register of its low five bits. The chip makes no use of them here; the
// capture records what it was told.
#pragma once

#include <cstdint>

#include "hw/saa1099.h"

namespace sim {

struct Saa1099 {
  uint8_t regs[SAA_REGS] = {};
  uint8_t latch = 0;

  // The power-on state: every register and the address latch cleared.
  void reset() { *this = Saa1099{}; }
  void write_address(uint8_t value) { latch = value & SAA_ADDRESS_MASK; }
  // Returns the register that took the value.
  uint8_t write_data(uint8_t value) {
    regs[latch] = value;
    return latch;
  }
};

}  // namespace sim
