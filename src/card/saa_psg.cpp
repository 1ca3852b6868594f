#include "card/saa_psg.h"

#include "card/psg_choices.h"

namespace {

constexpr uint8_t ALL_TONES = (1u << SAA_CHANNELS) - 1;
constexpr uint16_t T_MIN = SAA_TONE_BASE - SAA_TONE_MAX;  // 511 - tone, for tone 255
constexpr uint16_t T_MAX = SAA_TONE_BASE;                 // for tone 0

constexpr uint8_t NO_VOICE = 0xFF;

struct SaaState {
  const SaaClockProfile* profile;
  SaaFrequencyTable table;  // a null block while the chips are not ours
  uint16_t base_port;
  SaaVoices voices;
  uint8_t shadow[CARD_SAA_CHIPS][SAA_REGS];
  uint16_t voice_frequency[PSG_VOICES];
  uint8_t voice_waveform[PSG_VOICES];
  // Shared channels only. Voice v of 0-11 owns channel v and sounds on no
  // other, as without V1; voices 12-15 borrow channels whose owners are
  // silent. A voice is bound to a channel from the moment it first sounds on
  // it until another voice takes the channel; the channel is busy while its
  // voice sounds. A voice that sounds with no channel waits.
  uint8_t voice_amplitude[PSG_VOICES];      // what it asks of a channel; 0: silent
  uint8_t voice_channel[PSG_VOICES];        // SAA_NO_CHANNEL: unbound
  uint8_t channel_voice[SAA_ALL_CHANNELS];  // NO_VOICE: unbound
  bool channel_busy[SAA_ALL_CHANNELS];
  bool owner_heard[SAA_ALL_CHANNELS];               // its owner has sounded since the attach
  uint16_t channel_silent_since[SAA_ALL_CHANNELS];  // when its voice fell silent
  uint16_t silences;                                // counts them, for the above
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
  uint32_t dividend[SAA_OCTAVE_MAX + 1];
  for (uint8_t k = 0; k <= SAA_OCTAVE_MAX; ++k) dividend[k] = profile.base << (k + 17);
  for (uint16_t i = 0; i < profile.count; ++i) {
    uint16_t w = static_cast<uint16_t>(profile.lowest + i);
    uint8_t octave = static_cast<uint8_t>(9 - leading_zeros16(w));
    if (octave > SAA_OCTAVE_MAX) octave = SAA_OCTAVE_MAX;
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
  for (uint8_t reg = 0; reg < SAA_REGS; ++reg) {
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
  uint8_t r = saa_octave_reg(channel);
  uint8_t s = saa_octave_shift(channel);
  // The other channel of the pair keeps its octave.
  uint8_t keep = s == 0 ? SAA_OCTAVE_MASK << SAA_OCTAVE_ODD_SHIFT : SAA_OCTAVE_MASK;
  uint8_t old = saa.shadow[chip][r];
  saa_write(chip, static_cast<uint8_t>(SAA_REG_TONE + channel), static_cast<uint8_t>(entry));
  saa_write(chip, r, static_cast<uint8_t>((old & keep) | (((entry >> 8) & SAA_OCTAVE_MASK) << s)));
}

// Where each voice starts out after an attach: with V1 on none, without on
// its own (0-11); on none without a table.
static void note_channels() {
  for (uint8_t v = 0; v < PSG_VOICES; ++v) note_voice_channel(v, saa_channel_of(v));
}

void saa_attach(uint16_t base_port, SaaClock clock, SaaVoices voices) {
  // A second attach first undoes the first, so no table is lost.
  saa_detach();
  saa = SaaState{};
  saa.table.entries = block_null();
  saa.base_port = base_port;
  saa.voices = voices;
  for (uint8_t v = 0; v < PSG_VOICES; ++v) saa.voice_channel[v] = SAA_NO_CHANNEL;
  for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) saa.channel_voice[c] = NO_VOICE;
  if (clock == SaaClock::mhz8) {
    saa.profile = &SAA_PROFILE_8MHZ;
  } else if (clock == SaaClock::mhz7_16) {
    saa.profile = &SAA_PROFILE_7MHZ;
  } else {
    note_channels();
    return;
  }
  saa.table = build_frequency_table(*saa.profile);
  if (block_is_null(saa.table.entries)) {
    note_channels();
    return;
  }
  saa_clear_all();
  for (uint8_t chip = 0; chip < CARD_SAA_CHIPS; ++chip) {
    saa_write(chip, SAA_REG_CONTROL, SAA_CONTROL_RESET);
    saa_write(chip, SAA_REG_CONTROL, SAA_CONTROL_SOUND_ON);
    saa_write(chip, SAA_REG_TONE_ENABLE, ALL_TONES);
  }
  note_channels();
}

void saa_detach() {
  // Only an attach that got its table set the chips up at saa.base_port;
  // without one there is nothing of ours to silence.
  if (block_is_null(saa.table.entries)) return;
  saa_clear_all();
  block_free(saa.table.entries);
  saa.table.entries = block_null();
}

// Tone or noise on for a channel, as the waveform asks: the enable that
// turns on first, then the one that turns off. With only_changes, nothing is
// written when the enables already say so.
static void saa_set_waveform(uint8_t chip, uint8_t channel, uint8_t waveform, bool only_changes) {
  uint8_t on = waveform == PSG_WAVE_NOISE ? SAA_REG_NOISE_ENABLE : SAA_REG_TONE_ENABLE;
  uint8_t off = waveform == PSG_WAVE_NOISE ? SAA_REG_TONE_ENABLE : SAA_REG_NOISE_ENABLE;
  uint8_t bit = static_cast<uint8_t>(1u << channel);
  if (only_changes && (saa.shadow[chip][on] & bit) != 0 && (saa.shadow[chip][off] & bit) == 0)
    return;
  saa_write(chip, on, static_cast<uint8_t>(saa.shadow[chip][on] | bit));
  saa_write(chip, off, static_cast<uint8_t>(saa.shadow[chip][off] & ~bit));
}

// Voices 0-11 on their own channels, 12-15 dropped.
static void psg_write_fixed(uint8_t voice, uint8_t reg, uint8_t value) {
  if (voice >= PSG_VOICES_DRIVEN) return;
  uint8_t chip = static_cast<uint8_t>(voice / SAA_CHANNELS);
  uint8_t channel = static_cast<uint8_t>(voice % SAA_CHANNELS);
  switch (reg & PSG_REG_MASK) {
    case PSG_FREQ_LOW: {
      uint16_t word = static_cast<uint16_t>((saa.voice_frequency[voice] & 0xFF00) | value);
      saa_set_frequency(chip, channel, word);
      saa.voice_frequency[voice] = word;
      break;
    }
    case PSG_FREQ_HIGH: {
      uint16_t word = static_cast<uint16_t>((value << 8) | (saa.voice_frequency[voice] & 0x00FF));
      saa_set_frequency(chip, channel, word);
      saa.voice_frequency[voice] = word;
      break;
    }
    case PSG_VOLUME:
      saa_write(chip, static_cast<uint8_t>(SAA_REG_AMPLITUDE + channel), saa_amplitude_for(value));
      break;
    default: {
      uint8_t w = static_cast<uint8_t>(value >> PSG_WAVE_SHIFT);
      if (w == saa.voice_waveform[voice]) break;
      // A change among pulse, sawtooth and triangle writes the same bits again.
      saa_set_waveform(chip, channel, w, false);
      saa.voice_waveform[voice] = w;
      break;
    }
  }
}

// Another busy channel of the noise generator that serves c sounds noise.
static bool noise_group_busy(uint8_t c) {
  uint8_t first = static_cast<uint8_t>(c - c % SAA_NOISE_GROUP_CHANNELS);
  for (uint8_t k = first; k < first + SAA_NOISE_GROUP_CHANNELS; ++k) {
    if (k != c && saa.channel_busy[k] && saa.voice_waveform[saa.channel_voice[k]] == PSG_WAVE_NOISE)
      return true;
  }
  return false;
}

// The free channel for a voice of 12-15 that starts to sound or has to
// move: a noise voice's away from another noise voice's generator where it
// can be, for two voices on one generator sound the same noise; then one
// whose owner has not sounded yet, which it is least likely to have to give
// back; then the voice's own from before, whose pitch and waveform it
// already holds; then the one silent longest. SAA_NO_CHANNEL when all twelve
// sound.
static uint8_t pick_channel(uint8_t voice) {
  uint8_t best = SAA_NO_CHANNEL;
  uint16_t best_score = 0;
  for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) {
    if (saa.channel_busy[c]) continue;
    uint16_t age = static_cast<uint16_t>(saa.silences - saa.channel_silent_since[c]);
    uint16_t score = static_cast<uint16_t>(age >> 3);
    if (saa.channel_voice[c] == voice) score = static_cast<uint16_t>(score | 0x2000);
    if (!saa.owner_heard[c]) score = static_cast<uint16_t>(score | 0x4000);
    if (saa.voice_waveform[voice] != PSG_WAVE_NOISE || !noise_group_busy(c))
      score = static_cast<uint16_t>(score | 0x8000);
    if (best == SAA_NO_CHANNEL || score > best_score) {
      best = c;
      best_score = score;
    }
  }
  return best;
}

// Binds voice to the free channel c and sounds it there: the channel takes
// the voice's pitch and waveform, which it had already if it was the
// voice's, then its amplitude. A silent voice bound elsewhere leaves that
// channel to no one.
static void bind(uint8_t voice, uint8_t c) {
  uint8_t chip = static_cast<uint8_t>(c / SAA_CHANNELS);
  uint8_t channel = static_cast<uint8_t>(c % SAA_CHANNELS);
  if (saa.voice_channel[voice] != c) {
    if (saa.voice_channel[voice] != SAA_NO_CHANNEL)
      saa.channel_voice[saa.voice_channel[voice]] = NO_VOICE;
    if (saa.channel_voice[c] != NO_VOICE) {
      saa.voice_channel[saa.channel_voice[c]] = SAA_NO_CHANNEL;
      note_voice_channel(saa.channel_voice[c], SAA_NO_CHANNEL);
    }
    saa.channel_voice[c] = voice;
    saa.voice_channel[voice] = c;
    note_voice_channel(voice, c);
    saa_set_frequency(chip, channel, saa.voice_frequency[voice]);
    saa_set_waveform(chip, channel, saa.voice_waveform[voice], true);
  }
  saa.channel_busy[c] = true;
  saa_write(chip, static_cast<uint8_t>(SAA_REG_AMPLITUDE + channel), saa.voice_amplitude[voice]);
}

// A voice of 0-11 starts to sound: on its own channel, as without V1. A
// voice of 12-15 that sounds there moves to a free channel, or waits for one.
static void take_back(uint8_t owner) {
  uint8_t borrower = saa.channel_voice[owner];
  bool moves = borrower != NO_VOICE && borrower != owner && saa.channel_busy[owner];
  saa.owner_heard[owner] = true;
  bind(owner, owner);
  if (!moves) return;
  uint8_t c = pick_channel(borrower);
  if (c != SAA_NO_CHANNEL) bind(borrower, c);
}

// A voice that sounds with no channel, the lowest first; NO_VOICE when none
// waits.
static uint8_t waiting_voice() {
  for (uint8_t v = 0; v < PSG_VOICES; ++v) {
    if (saa.voice_amplitude[v] != 0 && saa.voice_channel[v] == SAA_NO_CHANNEL) return v;
  }
  return NO_VOICE;
}

// Voices 0-11 on their own channels, 12-15 on the channels they leave silent.
static void psg_write_shared(uint8_t voice, uint8_t reg, uint8_t value) {
  uint8_t c = saa.voice_channel[voice];
  uint8_t chip = static_cast<uint8_t>(c / SAA_CHANNELS);
  uint8_t channel = static_cast<uint8_t>(c % SAA_CHANNELS);
  switch (reg & PSG_REG_MASK) {
    case PSG_FREQ_LOW:
    case PSG_FREQ_HIGH: {
      uint16_t word =
          (reg & PSG_REG_MASK) == PSG_FREQ_LOW
              ? static_cast<uint16_t>((saa.voice_frequency[voice] & 0xFF00) | value)
              : static_cast<uint16_t>((value << 8) | (saa.voice_frequency[voice] & 0xFF));
      saa.voice_frequency[voice] = word;
      if (c != SAA_NO_CHANNEL) saa_set_frequency(chip, channel, word);
      break;
    }
    case PSG_VOLUME: {
      uint8_t amplitude = saa_amplitude_for(value);
      saa.voice_amplitude[voice] = amplitude;
      if (c != SAA_NO_CHANNEL && saa.channel_busy[c]) {
        saa_write(chip, static_cast<uint8_t>(SAA_REG_AMPLITUDE + channel), amplitude);
        if (amplitude != 0) break;
        // Fallen silent: the channel stays the voice's until it is needed,
        // first by a voice that waits for one (never one of 0-11, which
        // always has its own).
        saa.channel_busy[c] = false;
        saa.channel_silent_since[c] = ++saa.silences;
        uint8_t waiting = waiting_voice();
        if (waiting != NO_VOICE) bind(waiting, c);
      } else if (amplitude != 0) {
        if (voice < PSG_VOICES_DRIVEN) {
          take_back(voice);
        } else {
          c = pick_channel(voice);
          if (c != SAA_NO_CHANNEL) bind(voice, c);
        }
      }
      break;
    }
    default: {
      uint8_t w = static_cast<uint8_t>(value >> PSG_WAVE_SHIFT);
      if (w == saa.voice_waveform[voice]) break;
      saa.voice_waveform[voice] = w;
      if (c != SAA_NO_CHANNEL) saa_set_waveform(chip, channel, w, true);
      break;
    }
  }
}

void psg_write(uint8_t reg, uint8_t value) {
  uint8_t voice = static_cast<uint8_t>(reg >> PSG_VOICE_SHIFT);
  if (voice >= PSG_VOICES) return;
  // Without a table the chips were never set up: nothing to tune or sound.
  if (block_is_null(saa.table.entries) || saa.profile == nullptr) return;
  if (saa.voices == SaaVoices::shared) {
    psg_write_shared(voice, reg, value);
  } else {
    psg_write_fixed(voice, reg, value);
  }
}

uint8_t saa_channel_of(uint8_t voice) {
  if (voice >= PSG_VOICES || block_is_null(saa.table.entries)) return SAA_NO_CHANNEL;
  if (saa.voices == SaaVoices::fixed) return voice < PSG_VOICES_DRIVEN ? voice : SAA_NO_CHANNEL;
  return saa.voice_channel[voice];
}
