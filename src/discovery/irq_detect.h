// Finds the card's IRQ line among 2, 3, 5 and 7 by provoking a YM2151
// timer-B interrupt, and tells a 4 MHz YM2151 from a 3.579545 MHz one by
// timing its longest timer-B period against the system timer at 1000 Hz.
// Only interrupts that find timer B's flag set are the card's: another
// device on a candidate line, or a spurious IRQ 7, is never taken for it.
#pragma once

#include <cstdint>

#include "card/ym2151.h"

struct IrqClockDetection {
  // The vector of the card's line (0x0A, 0x0B, 0x0D, 0x0F), 0 when none:
  // no line brought the card's interrupt, another device used the card's
  // line in the quiet window, or the clock's measurement did not see the
  // overflow's interrupt arrive on the line found.
  uint8_t vector;
  // mhz4 for a 4 MHz YM2151, else mhz3_58 (with no line too).
  YmClock ym_clock;
};

// Needs the YM2151 driver attached to the card with both timers stopped,
// interrupts enabled and no tick source installed. Every call starts afresh.
// Afterwards both interrupt masks, the four vectors and the system timer are as they
// were.
IrqClockDetection detect_irq_and_clock();

// Below this many 1 ms ticks in the longest timer-B period (about 73 at
// 3.579545 MHz, 65 at 4 MHz) the clock is taken as 4 MHz.
constexpr uint32_t CLOCK_4MHZ_BELOW_TICKS = 68;
