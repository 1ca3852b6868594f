// The Commander X16's VERA, its sound: the PSG, as a ZSM stream writes it,
// 16 voices of four registers each (voice v at 4v to 4v + 3), and the PCM
// channel's control and rate. The player, the driver, the report and the
// tests take these names.
//
//   4v+0 xxxxxxxx  frequency word, low byte
//   4v+1 xxxxxxxx  frequency word, high byte
//   4v+2 x-------  right output on
//        -x------  left output on
//        --xxxxxx  volume 0-63
//   4v+3 xx------  waveform: 0 pulse, 1 sawtooth, 2 triangle, 3 noise
//        --xxxxxx  pulse width (63: 50 % duty)
//
// A voice sounds word x 25 MHz / 512 / 2^17 Hz.
//
// The PCM channel (AUDIO_CTRL and AUDIO_RATE):
//
//   ctrl x-------  FIFO reset (ends the sample playing)
//        --x-----  16-bit samples
//        ---x----  stereo
//        ----xxxx  volume (0: silent)
//   rate xxxxxxxx  0-128: 25 MHz / 512 x rate / 128 samples a second
//                  (48,828.125 at 128)
#pragma once

#include <cstdint>

// The clock both run from, and the divider that gives their sample clock.
constexpr uint32_t VERA_CLOCK_HZ = 25000000;
constexpr uint16_t VERA_AUDIO_DIVIDER = 512;

constexpr uint8_t PSG_VOICES = 16;
constexpr uint8_t PSG_REGS_PER_VOICE = 4;
constexpr uint8_t PSG_REGS = PSG_VOICES * PSG_REGS_PER_VOICE;
// Register 4v + n: the voice is reg / 4, the register reg % 4.
constexpr uint8_t PSG_VOICE_SHIFT = 2;
constexpr uint8_t PSG_REG_MASK = 0x03;

constexpr uint8_t PSG_FREQ_LOW = 0;
constexpr uint8_t PSG_FREQ_HIGH = 1;
constexpr uint8_t PSG_VOLUME = 2;
constexpr uint8_t PSG_RIGHT = 0x80;
constexpr uint8_t PSG_LEFT = 0x40;
constexpr uint8_t PSG_SIDES_SHIFT = 6;
constexpr uint8_t PSG_VOLUME_MASK = 0x3F;
constexpr uint8_t PSG_VOLUME_MAX = 63;
constexpr uint8_t PSG_WAVE = 3;
constexpr uint8_t PSG_WAVE_SHIFT = 6;
constexpr uint8_t PSG_WIDTH_MASK = 0x3F;
constexpr uint8_t PSG_WAVE_PULSE = 0;
constexpr uint8_t PSG_WAVE_SAWTOOTH = 1;
constexpr uint8_t PSG_WAVE_TRIANGLE = 2;
constexpr uint8_t PSG_WAVE_NOISE = 3;
constexpr uint8_t PSG_PULSE_HALF = 63;

// The frequency law: Hz = word x VERA_CLOCK_HZ / VERA_AUDIO_DIVIDER / 2^PSG_PHASE_BITS.
constexpr uint8_t PSG_PHASE_BITS = 17;

constexpr uint8_t PCM_CONTROL_FIFO_RESET = 0x80;
constexpr uint8_t PCM_CONTROL_16BIT = 0x20;
constexpr uint8_t PCM_CONTROL_STEREO = 0x10;
constexpr uint8_t PCM_CONTROL_VOLUME = 0x0F;
// The rate's highest value, at which the channel takes a sample every
// VERA_AUDIO_DIVIDER cycles of VERA_CLOCK_HZ.
constexpr uint8_t PCM_RATE_MAX = 128;
