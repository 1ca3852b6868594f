#include "card/saa_psg.h"

#include "card/card_ports.h"

namespace {

constexpr uint8_t SAA_REGISTERS = 32;
constexpr uint8_t WAVEFORM_NOISE = 3;
constexpr uint8_t ALL_TONES = 0x3F;
constexpr uint8_t OCTAVE_MAX = 7;
constexpr uint16_t T_MIN = 256;  // 511 - tone, for tone 255
constexpr uint16_t T_MAX = 511;  // for tone 0

// Amplitude for each PSG volume, the same nibble for both sides.
constexpr uint8_t saa_volume_table[64] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0-12
    0x00, 0x00, 0x00,                                                              // 13-15
    0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,  // 16-28
    0x11, 0x11, 0x11,                                                              // 29-31
    0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,                          // 32-40
    0x33, 0x33, 0x33, 0x33, 0x33,                                                  // 41-45
    0x44, 0x44, 0x44, 0x44, 0x44,                                                  // 46-50
    0x55, 0x55, 0x55,                                                              // 51-53
    0x66, 0x66,                                                                    // 54-55
    0x77, 0x77, 0x77,                                                              // 56-58
    0x88, 0x88,                                                                    // 59-60
    0x99, 0x99,                                                                    // 61-62
    0xAA,                                                                          // 63
};

// Which nibbles pass, by PSG bits 7-6 (right, left).
constexpr uint8_t saa_lr_mask[4] = {0x00, 0x0F, 0xF0, 0xFF};

struct SaaState {
  const SaaClockProfile* profile;
  SaaFrequencyTable table;  // a null block while the chips are not ours
  uint16_t base_port;
  uint8_t shadow[2][SAA_REGISTERS];
  uint16_t voice_frequency[PSG_VOICES_DRIVEN];
  uint8_t voice_waveform[PSG_VOICES_DRIVEN];
};

SaaState saa = {};

}  // namespace

// Zero bits above the highest set bit; 16 for 0. No loop: smear the highest
// bit downwards, invert, count the ones.
static uint8_t leading_zeros16(uint16_t word) {
  uint16_t x = word;
  x = static_cast<uint16_t>(x | (x >> 1));
  x = static_cast<uint16_t>(x | (x >> 2));
  x = static_cast<uint16_t>(x | (x >> 4));
  x = static_cast<uint16_t>(x | (x >> 8));
  x = static_cast<uint16_t>(~x);
  x = static_cast<uint16_t>(x - ((x >> 1) & 0x5555));
  x = static_cast<uint16_t>((x & 0x3333) + ((x >> 2) & 0x3333));
  x = static_cast<uint16_t>((x + (x >> 4)) & 0x0F0F);
  return static_cast<uint8_t>((x + (x >> 8)) & 0x1F);
}

// Every division the PSG needs, done once: the chip setting for each PSG
// word. A null table when memory is short.
static SaaFrequencyTable build_frequency_table(const SaaClockProfile& profile) {
  SaaFrequencyTable table = {block_alloc(static_cast<uint32_t>(profile.count) * 2)};
  if (block_is_null(table.entries)) return table;
  uint32_t dividend[OCTAVE_MAX + 1];
  for (uint8_t k = 0; k <= OCTAVE_MAX; ++k) dividend[k] = profile.base << (k + 17);
  for (uint16_t i = 0; i < profile.count; ++i) {
    uint16_t w = static_cast<uint16_t>(profile.lowest + i);
    uint8_t octave = static_cast<uint8_t>(9 - leading_zeros16(w));
    if (octave > OCTAVE_MAX) octave = OCTAVE_MAX;
    uint16_t t = static_cast<uint16_t>((dividend[octave] / w) >> 9);
    if (t > T_MAX) {
      if (octave == 0) {
        // Below what the chip can sound (word 82 at 8 MHz wants octave -1):
        // its lowest note, octave 0 with tone 0, one word off.
        t = T_MAX;
      } else {
        t = static_cast<uint16_t>(t >> 1);
        --octave;
      }
    } else if (t < T_MIN) {
      t = T_MIN;
    }
    block_write16(table.entries, i, static_cast<uint16_t>(octave * 256 + (T_MAX - t)));
  }
  return table;
}

static void saa_write(uint8_t chip, uint8_t reg, uint8_t value) {
  saa.shadow[chip][reg] = value;
  uint16_t chip_port = static_cast<uint16_t>(saa.base_port + CARD_SAA_CHIP_STRIDE * chip);
  port_out(static_cast<uint16_t>(chip_port + CARD_SAA0_SELECT), reg);
  port_out(static_cast<uint16_t>(chip_port + CARD_SAA0_DATA), value);
}

static void saa_clear_all() {
  saa_write(0, SAA_REG_CONTROL, SAA_CONTROL_OFF);
  saa_write(1, SAA_REG_CONTROL, SAA_CONTROL_OFF);
  for (uint8_t reg = 0; reg < SAA_REGISTERS; ++reg) {
    saa_write(0, reg, 0);
    saa_write(1, reg, 0);
  }
}

// Tone register first, then the octave register, keeping the other channel's
// octave of the pair.
static void saa_set_frequency(uint8_t chip, uint8_t channel, uint16_t word) {
  const SaaClockProfile& p = *saa.profile;
  uint16_t w = word;
  if (w < p.lowest) w = p.lowest;
  if (w > p.highest) w = p.highest;
  uint16_t entry = block_read16(saa.table.entries, static_cast<uint32_t>(w - p.lowest));
  uint8_t r = static_cast<uint8_t>(SAA_REG_OCTAVE + channel / 2);
  uint8_t s = static_cast<uint8_t>(4 * (channel % 2));
  uint8_t keep = s == 0 ? 0x70 : 0x07;
  uint8_t old = saa.shadow[chip][r];
  saa_write(chip, static_cast<uint8_t>(SAA_REG_TONE + channel), static_cast<uint8_t>(entry));
  saa_write(chip, r, static_cast<uint8_t>((old & keep) | (((entry >> 8) & 7) << s)));
}

void saa_attach(uint16_t base_port, SaaClock clock) {
  // A second attach first undoes the first, so no table is lost.
  saa_detach();
  saa = SaaState{};
  saa.table.entries = block_null();
  saa.base_port = base_port;
  if (clock == SaaClock::mhz8) {
    saa.profile = &SAA_PROFILE_8MHZ;
  } else if (clock == SaaClock::mhz7_16) {
    saa.profile = &SAA_PROFILE_7MHZ;
  } else {
    return;
  }
  saa.table = build_frequency_table(*saa.profile);
  if (block_is_null(saa.table.entries)) return;
  saa_clear_all();
  for (uint8_t chip = 0; chip < 2; ++chip) {
    saa_write(chip, SAA_REG_CONTROL, SAA_CONTROL_RESET);
    saa_write(chip, SAA_REG_CONTROL, SAA_CONTROL_ON);
    saa_write(chip, SAA_REG_TONE_ENABLE, ALL_TONES);
  }
}

void saa_detach() {
  // Only an attach that got its table set the chips up at saa.base_port;
  // without one there is nothing of ours to silence.
  if (block_is_null(saa.table.entries)) return;
  saa_clear_all();
  block_free(saa.table.entries);
  saa.table.entries = block_null();
}

void psg_write(uint8_t reg, uint8_t value) {
  uint8_t voice = static_cast<uint8_t>(reg >> 2);
  if (voice >= PSG_VOICES_DRIVEN) return;
  // Without a table the chips were never set up: nothing to tune or sound.
  if (block_is_null(saa.table.entries) || saa.profile == nullptr) return;
  uint8_t chip = static_cast<uint8_t>(voice / SAA_CHANNELS);
  uint8_t channel = static_cast<uint8_t>(voice % SAA_CHANNELS);
  switch (reg & 3) {
    case 0: {
      uint16_t word = static_cast<uint16_t>((saa.voice_frequency[voice] & 0xFF00) | value);
      saa_set_frequency(chip, channel, word);
      saa.voice_frequency[voice] = word;
      break;
    }
    case 1: {
      uint16_t word = static_cast<uint16_t>((value << 8) | (saa.voice_frequency[voice] & 0x00FF));
      saa_set_frequency(chip, channel, word);
      saa.voice_frequency[voice] = word;
      break;
    }
    case 2:
      saa_write(chip, static_cast<uint8_t>(SAA_REG_AMPLITUDE + channel),
                static_cast<uint8_t>(saa_volume_table[value & 0x3F] & saa_lr_mask[value >> 6]));
      break;
    default: {
      uint8_t w = static_cast<uint8_t>(value >> 6);
      if (w == saa.voice_waveform[voice]) break;
      uint8_t on = w == WAVEFORM_NOISE ? SAA_REG_NOISE_ENABLE : SAA_REG_TONE_ENABLE;
      uint8_t off = w == WAVEFORM_NOISE ? SAA_REG_TONE_ENABLE : SAA_REG_NOISE_ENABLE;
      uint8_t bit = static_cast<uint8_t>(1u << channel);
      saa_write(chip, on, static_cast<uint8_t>(saa.shadow[chip][on] | bit));
      saa_write(chip, off, static_cast<uint8_t>(saa.shadow[chip][off] & ~bit));
      saa.voice_waveform[voice] = w;
      break;
    }
  }
}
