// The Philips SAA1099: its 32 write-only registers behind an address latch,
// and how a channel's tone and noise follow from them. The driver, the
// simulated chip, the card in DOSBox and the report take these names; each
// works out what the chip does itself.
//
//   00-05 rrrrllll  amplitude of channels 0-5 (r: right, l: left), 16 steps
//   08-0D tttttttt  tone value of channels 0-5
//   10-12 -ooo-ooo  octaves of the channel pairs 0/1, 2/3, 4/5 (high: odd)
//   14    --xxxxxx  tone enable, bit n for channel n
//   15    --xxxxxx  noise enable, bit n for channel n
//   16    --xx--xx  noise generator rates (generator 1, generator 0): 0-2 the
//                   clock / 256, 512 or 1024; 3 channel 0's (3's) tone
//   18-19 xxxxxxxx  envelope generators 0 and 1
//   1C    ------x-  reset and synchronise the generators (held while set)
//         -------x  sound on
//
// A channel's tone sounds clock x 2^octave / (512 x (511 - tone)) Hz. Noise
// generator 0 serves channels 0-2, generator 1 channels 3-5. The chip
// decodes five address bits, so a register select above 0x1F reaches the
// register of the same low five bits.
#pragma once

#include <cstdint>

constexpr uint8_t SAA_REGS = 32;
constexpr uint8_t SAA_ADDRESS_MASK = 0x1F;
constexpr uint8_t SAA_CHANNELS = 6;

constexpr uint8_t SAA_REG_AMPLITUDE = 0x00;  // + channel
constexpr uint8_t SAA_AMPLITUDE_LEFT_MASK = 0x0F;
constexpr uint8_t SAA_AMPLITUDE_RIGHT_SHIFT = 4;
constexpr uint8_t SAA_AMPLITUDE_MAX = 15;  // per side
constexpr uint8_t SAA_REG_TONE = 0x08;     // + channel
constexpr uint8_t SAA_REG_OCTAVE = 0x10;   // + channel / 2
constexpr uint8_t SAA_OCTAVE_ODD_SHIFT = 4;
constexpr uint8_t SAA_OCTAVE_MASK = 0x07;
constexpr uint8_t SAA_OCTAVE_MAX = 7;
constexpr uint8_t SAA_TONE_MAX = 255;
constexpr uint8_t SAA_REG_TONE_ENABLE = 0x14;
constexpr uint8_t SAA_REG_NOISE_ENABLE = 0x15;
constexpr uint8_t SAA_REG_NOISE_RATE = 0x16;
constexpr uint8_t SAA_NOISE_RATE_GENERATOR_SHIFT = 4;  // x generator
constexpr uint8_t SAA_NOISE_RATE_MASK = 0x03;
constexpr uint8_t SAA_NOISE_RATE_FROM_TONE = 3;
// The clock divided by this << rate, for rates 0-2.
constexpr uint16_t SAA_NOISE_CLOCK_DIVIDER = 256;
// Each of the two noise generators serves three channels.
constexpr uint8_t SAA_NOISE_GROUP_CHANNELS = 3;
constexpr uint8_t SAA_REG_ENVELOPE = 0x18;  // + generator
constexpr uint8_t SAA_REG_CONTROL = 0x1C;
constexpr uint8_t SAA_CONTROL_OFF = 0x00;
constexpr uint8_t SAA_CONTROL_SOUND_ON = 0x01;
constexpr uint8_t SAA_CONTROL_RESET = 0x02;

// The tone law: clock x 2^octave / (SAA_TONE_DIVIDER x (SAA_TONE_BASE - tone)).
constexpr uint16_t SAA_TONE_DIVIDER = 512;
constexpr uint16_t SAA_TONE_BASE = 511;

// The octave register's field for a channel: which register, and where.
constexpr uint8_t saa_octave_reg(uint8_t channel) {
  return static_cast<uint8_t>(SAA_REG_OCTAVE + channel / 2);
}
constexpr uint8_t saa_octave_shift(uint8_t channel) {
  return static_cast<uint8_t>(channel % 2 * SAA_OCTAVE_ODD_SHIFT);
}
