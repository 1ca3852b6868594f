// The YM2151 (OPM): the registers and status bits this system gives a
// meaning to, its busy time and its timers. The driver, the simulated chip,
// the report, the benchmark and the tests take these names; each works out
// what the chip does itself.
//
//   00-FF xxxxxxxx  256 write-only registers behind the address latch
//   08    -xxxx---  key on/off: operators M1, C1, M2, C2 (0: all off)
//         -----xxx  channel
//   10    xxxxxxxx  timer A value NA, upper 8 bits (NA9-NA2)
//   11    ------xx  timer A value NA, lower 2 bits (NA1-NA0)
//   12    xxxxxxxx  timer B value NB
//   14    x-------  CSM mode
//         --x-----  reset timer B flag (a strobe: nothing is kept)
//         ---x----  reset timer A flag (a strobe)
//         ----x---  timer B flag (and interrupt) enable
//         -----x--  timer A flag (and interrupt) enable
//         ------x-  timer B load: 0->1 starts it, 1->0 stops it
//         -------x  timer A load
//   20+ch xx------  per channel (register + channel): right, left output
//         --xxx---  feedback
//         -----xxx  connection (algorithm)
//   28+ch -xxxxxxx  key code: octave (bits 6-4), note (bits 3-0; 3, 7, 11
//                   and 15 are none)
//   30+ch xxxxxx--  key fraction, 1/64 of a semitone
//   38+ch -xxx----  phase modulation sensitivity
//         ------xx  amplitude modulation sensitivity
//   40-FF           per operator (register + 8 x operator + channel):
//   40    -xxx----  detune 1
//         ----xxxx  multiple
//   60    -xxxxxxx  total level (0 loudest, 127 quietest)
//   80    xx------  key scale
//         ---xxxxx  attack rate
//   A0    x-------  amplitude modulation enable
//         ---xxxxx  decay rate 1
//   E0    xxxx----  decay level 1
//         ----xxxx  release rate
//
// Status byte (read at the data port):
//
//         x-------  busy: the chip has not finished taking the last data write
//         ------x-  timer B flag
//         -------x  timer A flag
//
// Timer A overflows every 64 x (1024 - NA) chip clocks, timer B every
// 1024 x (256 - NB). The chip's IRQ output is low (asserted) while a flag
// is set.
#pragma once

#include <cstdint>

constexpr uint16_t YM_REGS = 256;
constexpr uint8_t YM_CHANNELS = 8;

constexpr uint8_t YM_REG_KEY_ON = 0x08;
constexpr uint8_t YM_KEY_ON_CHANNEL_MASK = 0x07;
constexpr uint8_t YM_KEY_ON_OPERATORS_SHIFT = 3;
constexpr uint8_t YM_KEY_ON_OPERATORS_MASK = 0x0F;  // after the shift
constexpr uint8_t YM_KEY_ON_ALL_OPERATORS = YM_KEY_ON_OPERATORS_MASK << YM_KEY_ON_OPERATORS_SHIFT;

constexpr uint8_t YM_REG_TIMER_A_HIGH = 0x10;
constexpr uint8_t YM_REG_TIMER_A_LOW = 0x11;
constexpr uint8_t YM_TIMER_A_LOW_BITS = 2;
constexpr uint8_t YM_TIMER_A_LOW_MASK = 0x03;
constexpr uint8_t YM_REG_TIMER_B = 0x12;

constexpr uint8_t YM_REG_TIMER_CONTROL = 0x14;
constexpr uint8_t YM_TIMER_LOAD_A = 0x01;
constexpr uint8_t YM_TIMER_LOAD_B = 0x02;
constexpr uint8_t YM_TIMER_ENABLE_A = 0x04;
constexpr uint8_t YM_TIMER_ENABLE_B = 0x08;
constexpr uint8_t YM_TIMER_RESET_A = 0x10;
constexpr uint8_t YM_TIMER_RESET_B = 0x20;
constexpr uint8_t YM_TIMER_CSM = 0x80;

// The first of the per-channel registers; each bank of eight is one per
// channel, the channel in the low three bits.
constexpr uint8_t YM_REG_CHANNELS = 0x20;
constexpr uint8_t YM_REG_CHANNEL_MASK = 0x07;
constexpr uint8_t YM_REG_CONNECTION = 0x20;
constexpr uint8_t YM_CONNECTION_RIGHT = 0x80;
constexpr uint8_t YM_CONNECTION_LEFT = 0x40;
// Connection 7: all four operators carriers, each heard.
constexpr uint8_t YM_CONNECTION_ALL_CARRIERS = 0x07;
constexpr uint8_t YM_REG_KEY_CODE = 0x28;
constexpr uint8_t YM_REG_KEY_FRACTION = 0x30;
constexpr uint8_t YM_REG_PMS_AMS = 0x38;
constexpr uint8_t YM_KEY_CODE_OCTAVE_SHIFT = 4;
constexpr uint8_t YM_KEY_CODE_OCTAVE_MASK = 0x07;
constexpr uint8_t YM_KEY_CODE_NOTE_MASK = 0x0F;
constexpr uint8_t YM_KEY_FRACTION_SHIFT = 2;

constexpr uint8_t YM_OPERATORS = 4;
// An operator's registers are this far from the one before's.
constexpr uint8_t YM_OPERATOR_STEP = 8;
constexpr uint8_t YM_REG_DETUNE_MULTIPLE = 0x40;
constexpr uint8_t YM_REG_TOTAL_LEVEL = 0x60;
constexpr uint8_t YM_TOTAL_LEVEL_QUIETEST = 0x7F;
constexpr uint8_t YM_REG_ATTACK = 0x80;
constexpr uint8_t YM_ATTACK_FASTEST = 0x1F;
constexpr uint8_t YM_REG_DECAY1 = 0xA0;
constexpr uint8_t YM_REG_RELEASE = 0xE0;

constexpr uint8_t YM_STATUS_BUSY = 0x80;
constexpr uint8_t YM_STATUS_TIMER_B = 0x02;
constexpr uint8_t YM_STATUS_TIMER_A = 0x01;

// The busy flag stays set this many chip clocks after a data write.
constexpr uint32_t YM_BUSY_CLOCKS = 64;
// Timer A counts 1024 - NA steps of 64 chip clocks; timer B 256 - NB steps
// of 1024.
constexpr uint16_t YM_TIMER_A_STEP_CLOCKS = 64;
constexpr uint16_t YM_TIMER_A_STEPS = 1024;
constexpr uint16_t YM_TIMER_B_STEP_CLOCKS = 1024;
constexpr uint16_t YM_TIMER_B_STEPS = 256;
