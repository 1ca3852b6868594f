// Finds the card's IRQ line among 2, 3, 5 and 7 by provoking a YM2151
// timer-B interrupt, and tells a 4 MHz YM2151 from a 3.579545 MHz one by
// timing its longest timer-B period against the system timer at 1000 Hz.
#pragma once

#include <cstdint>

// Needs the YM2151 driver attached to the card with both timers stopped,
// interrupts enabled and no tick source installed. Afterwards found_vector
// and measured_ym_mode hold the results (the latter is also returned); the
// mask, the four vectors and the system timer are as they were.
uint8_t detect_irq_and_clock();

// The vector of the card's line (0x0A, 0x0B, 0x0D, 0x0F), 0 when none.
extern volatile uint8_t found_vector;
// 1 for a 4 MHz YM2151, 0 for the standard 3.579545 MHz clock.
extern volatile uint8_t measured_ym_mode;

// Below this many 1 ms ticks in the longest timer-B period (about 73 at
// 3.579545 MHz, 65 at 4 MHz) the clock is taken as 4 MHz.
constexpr uint32_t CLOCK_4MHZ_BELOW_TICKS = 68;
