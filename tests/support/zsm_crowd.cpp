#include "zsm_crowd.h"

#include "hw/vera.h"
#include "hw/ym2151.h"
#include "hw/zsm.h"

namespace zsm {

namespace {

// The PSG's waveform registers' values (pulse at half width, sawtooth,
// noise) and its volume registers' sides (hw/vera.h).
constexpr uint8_t PULSE_HALF = PSG_PULSE_HALF;
constexpr uint8_t SAWTOOTH = PSG_WAVE_SAWTOOTH << PSG_WAVE_SHIFT | PSG_PULSE_HALF;
constexpr uint8_t NOISE = PSG_WAVE_NOISE << PSG_WAVE_SHIFT | PSG_PULSE_HALF;
constexpr uint8_t BOTH_SIDES = PSG_RIGHT | PSG_LEFT;
constexpr uint8_t LONGEST_DELAY = ZSM_DELAY_MASK;
// The voices the card's fixed mapping gives a channel of their own.
constexpr uint8_t OWNERS = 12;

// The YM2151's registers (hw/ym2151.h); a song's FM channels are written
// through them, channel ch at base + ch.
constexpr uint8_t YM_BOTH_SIDES_ALL_CARRIERS =
    YM_CONNECTION_RIGHT | YM_CONNECTION_LEFT | YM_CONNECTION_ALL_CARRIERS;
// A plain instrument: each operator at its pitch (multiple 1), the first
// loud and the others at the quietest level, attacking at once and
// released quickly.
constexpr uint8_t YM_MULTIPLE_1 = 0x01;
constexpr uint8_t YM_LOUD = 0x10;
constexpr uint8_t YM_QUICK_RELEASE = 0x0F;
// The key code's twelve notes (3, 7, 11 and 15 are none).
constexpr uint8_t YM_NOTES[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
// Extension channel 0, the PCM's (hw/zsm.h): full volume, half rate.
constexpr uint8_t PCM_FULL_VOLUME = PCM_CONTROL_VOLUME;
constexpr uint8_t PCM_HALF_RATE = PCM_RATE_MAX / 2;
constexpr uint32_t PCM_SAMPLE_BYTES = 3000;

// xorshift32: the same numbers on every machine.
struct Random {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t in(uint32_t lo, uint32_t hi) { return lo + next() % (hi - lo + 1); }
};

struct VoiceState {
  bool sounding = false;
  uint32_t next = 0;  // the tick of its next start or stop
  uint16_t word = 0;
  uint8_t volume = 0;
  uint8_t value = 0;  // volume byte with its sides
};

// A crowd's voices, tick by tick: each step writes what its voices do in
// that tick through write(reg, value).
class PsgCrowd {
 public:
  explicit PsgCrowd(const Crowd& c) : c_(c), r_{c.seed ? c.seed : 1} {
    for (uint8_t k = 0; k < c_.voices; ++k) v_[k].next = r_.in(0, part(k).rest_max);
  }

  template <typename Write>
  void step(uint32_t t, Write&& write) {
    for (uint8_t k = 0; k < c_.voices; ++k) {
      VoiceState& w = v_[k];
      const CrowdPart& p = part(k);
      const uint8_t reg = static_cast<uint8_t>(PSG_REGS_PER_VOICE * k);
      if (t == w.next) {
        if (w.sounding) {
          write(reg + PSG_VOLUME, BOTH_SIDES);
          w.sounding = false;
          w.next = t + r_.in(p.rest_min, p.rest_max);
          continue;
        }
        w.word = static_cast<uint16_t>(r_.in(300, 6000));
        uint32_t kind = r_.in(0, 99);
        uint8_t wave = kind < c_.noise_percent ? NOISE : kind < 90 ? PULSE_HALF : SAWTOOTH;
        w.volume =
            static_cast<uint8_t>(r_.in(0, 99) < c_.soft_percent ? r_.in(1, 15) : r_.in(20, 63));
        // Now and then one side only.
        uint8_t sides = r_.in(0, 9) == 0 ? PSG_RIGHT : BOTH_SIDES;
        w.value = static_cast<uint8_t>(sides | w.volume);
        write(reg, static_cast<uint8_t>(w.word));
        write(reg + PSG_FREQ_HIGH, static_cast<uint8_t>(w.word >> 8));
        write(reg + PSG_WAVE, wave);
        write(reg + PSG_VOLUME, w.value);
        w.sounding = true;
        w.next = t + r_.in(p.note_min, p.note_max);
        continue;
      }
      if (!w.sounding) continue;
      uint32_t move = r_.in(0, 15);
      if (move == 0 && w.volume > 20) {
        // A decay step.
        w.volume = static_cast<uint8_t>(w.volume - 4);
        w.value = static_cast<uint8_t>((w.value & BOTH_SIDES) | w.volume);
        write(reg + PSG_VOLUME, w.value);
      } else if (move == 1) {
        // A slide: less than a semitone, as a vibrato moves.
        w.word = static_cast<uint16_t>(w.word + w.word / 40);
        write(reg, static_cast<uint8_t>(w.word));
        write(reg + PSG_FREQ_HIGH, static_cast<uint8_t>(w.word >> 8));
      }
    }
  }

  // Silences the voices still sounding.
  template <typename Write>
  void finish(Write&& write) {
    for (uint8_t k = 0; k < c_.voices; ++k) {
      if (v_[k].sounding) write(static_cast<uint8_t>(PSG_REGS_PER_VOICE * k + 2), BOTH_SIDES);
    }
  }

 private:
  const CrowdPart& part(uint8_t k) const { return k < OWNERS ? c_.owners : c_.others; }

  const Crowd& c_;
  Random r_;
  VoiceState v_[PSG_VOICES];
};

// Delays owed are written before the next command, in the longest steps.
struct DelayedWriter {
  Stream& s;
  uint32_t owed = 0;
  void flush() {
    while (owed > 0) {
      uint8_t d = static_cast<uint8_t>(owed > LONGEST_DELAY ? LONGEST_DELAY : owed);
      s.delay(d);
      owed -= d;
    }
  }
};

}  // namespace

Stream crowd_stream(const Crowd& c) {
  Stream s;
  DelayedWriter out{s};
  auto write = [&](uint8_t reg, uint8_t value) {
    out.flush();
    s.psg(reg, value);
  };
  PsgCrowd crowd(c);
  for (uint32_t t = 0; t < c.ticks; ++t) {
    crowd.step(t, write);
    ++out.owed;
  }
  crowd.finish(write);
  out.owed = 1;
  out.flush();
  s.end();
  return s;
}

namespace {

// A song's FM channels: a plain instrument each, then notes with rests
// between and now and then a vibrato step, from random numbers of their own.
class FmVoices {
 public:
  FmVoices(uint8_t channels, uint32_t seed) : channels_(channels), r_{seed ? seed : 1} {}

  template <typename Write>
  void step(uint32_t t, Write&& write) {
    if (t == 0) {
      for (uint8_t ch = 0; ch < channels_; ++ch) {
        write(YM_REG_CONNECTION + ch, YM_BOTH_SIDES_ALL_CARRIERS);
        for (uint8_t op = 0; op < YM_OPERATORS; ++op) {
          const uint8_t at = static_cast<uint8_t>(ch + op * YM_OPERATOR_STEP);
          write(YM_REG_DETUNE_MULTIPLE + at, YM_MULTIPLE_1);
          write(YM_REG_TOTAL_LEVEL + at, op == 0 ? YM_LOUD : YM_TOTAL_LEVEL_QUIETEST);
          write(YM_REG_ATTACK + at, YM_ATTACK_FASTEST);
          write(YM_REG_RELEASE + at, YM_QUICK_RELEASE);
        }
        next_[ch] = r_.in(0, 30);
      }
    }
    for (uint8_t ch = 0; ch < channels_; ++ch) {
      if (t == next_[ch]) {
        if (sounding_[ch]) {
          write(YM_REG_KEY_ON, ch);
          next_[ch] = t + r_.in(2, 40);
        } else {
          uint8_t octave = static_cast<uint8_t>(r_.in(1, 6));
          write(YM_REG_KEY_CODE + ch,
                static_cast<uint8_t>(octave << YM_KEY_CODE_OCTAVE_SHIFT | YM_NOTES[r_.in(0, 11)]));
          write(YM_REG_KEY_FRACTION + ch, 0);
          write(YM_REG_KEY_ON, YM_KEY_ON_ALL_OPERATORS | ch);
          next_[ch] = t + r_.in(10, 200);
        }
        sounding_[ch] = !sounding_[ch];
      } else if (sounding_[ch] && r_.in(0, 15) == 0) {
        write(YM_REG_KEY_FRACTION + ch,
              static_cast<uint8_t>(r_.in(0, 63) << YM_KEY_FRACTION_SHIFT));
      }
    }
  }

  template <typename Write>
  void finish(Write&& write) {
    for (uint8_t ch = 0; ch < channels_; ++ch) {
      if (sounding_[ch]) write(YM_REG_KEY_ON, ch);
    }
  }

 private:
  uint8_t channels_;
  Random r_;
  uint32_t next_[YM_CHANNELS] = {};
  bool sounding_[YM_CHANNELS] = {};
};

}  // namespace

std::vector<uint8_t> song_file(const Song& song) {
  Stream s;
  DelayedWriter out{s};
  auto psg = [&](uint8_t reg, uint8_t value) {
    out.flush();
    s.psg(reg, value);
  };
  auto ym = [&](uint8_t reg, uint8_t value) {
    out.flush();
    s.ym(reg, value);
  };
  PsgCrowd crowd(song.psg);
  FmVoices fm(song.fm_channels, song.psg.seed + 1);
  for (uint32_t t = 0; t < song.psg.ticks; ++t) {
    crowd.step(t, psg);
    fm.step(t, ym);
    if (song.pcm_every != 0 && t % song.pcm_every == 0) {
      out.flush();
      if (t == 0) s.ext(0, {PCM_REG_CONTROL, PCM_FULL_VOLUME, PCM_REG_RATE, PCM_HALF_RATE});
      s.ext(0, {PCM_REG_START, static_cast<uint8_t>(t / song.pcm_every % 2)});
    }
    ++out.owed;
  }
  crowd.finish(psg);
  fm.finish(ym);
  out.owed = 1;
  out.flush();
  s.end();
  Header h;
  h.psg_channel_mask = 0xFFFF;
  h.fm_channel_mask = static_cast<uint8_t>((1u << song.fm_channels) - 1);
  h.tick_rate = song.tick_rate;
  if (song.pcm_every == 0) return build(h, s);
  return build(h, s,
               pcm_block({{0, 0, PCM_SAMPLE_BYTES, false, 0},
                          {0, PCM_SAMPLE_BYTES, PCM_SAMPLE_BYTES, false, 0}},
                         2 * PCM_SAMPLE_BYTES));
}

const std::vector<Song>& page_songs() {
  static const uint16_t PSG_RATE = 60, BUSY_RATE = 240;
  // Every voice plays short notes with shorter rests, half of them noise
  // and many too soft for the card: each note a finding or more.
  static const CrowdPart SHORT = {2, 6, 1, 3};
  static const CrowdPart SHORT_AT_240_HZ = {4, 24, 1, 6};
  static const std::vector<Song> songs = {
      {"psg16-6min",
       {"16 voices, short notes, 6 minutes", 16, 15, 6 * 60 * PSG_RATE, SHORT, SHORT, 50, 30},
       PSG_RATE,
       0,
       0},
      {"fm8-psg16-pcm-240hz-4min",
       {"16 voices, short notes, 4 minutes at 240 Hz", 16, 14, 4 * 60 * BUSY_RATE, SHORT_AT_240_HZ,
        SHORT_AT_240_HZ, 30, 20},
       BUSY_RATE,
       8,
       BUSY_RATE / 4},
  };
  return songs;
}

namespace {

// The dense song's shape.
constexpr uint16_t DENSE_RATE = 240;
constexpr uint32_t DENSE_TICKS = 4 * 60 * DENSE_RATE;
constexpr uint32_t DENSE_BEAT = DENSE_RATE / 2;  // ticks
constexpr uint8_t DENSE_PSG_VOICES = 8;
constexpr uint32_t DENSE_SEED = 2151;

// Eight FM channels that each take a whole instrument on every beat (its
// operators' registers, the connection, the pitch and the key on: 23
// writes), play notes between, and move their pitch (a vibrato step) or
// their carrier's level (an envelope step) on most ticks they sound.
class DenseFm {
 public:
  explicit DenseFm(Random& r) : r_(r) {}

  template <typename Write>
  void step(uint32_t t, Write&& write) {
    for (uint8_t ch = 0; ch < YM_CHANNELS; ++ch) {
      if (t % DENSE_BEAT == 0) {
        write(YM_REG_CONNECTION + ch,
              static_cast<uint8_t>(YM_CONNECTION_RIGHT | YM_CONNECTION_LEFT |
                                   r_.in(0, YM_CONNECTION_ALL_CARRIERS)));
        for (uint8_t op = 0; op < YM_OPERATORS; ++op) {
          const uint8_t at = static_cast<uint8_t>(ch + op * YM_OPERATOR_STEP);
          write(YM_REG_DETUNE_MULTIPLE + at, static_cast<uint8_t>(r_.in(0, 0x7F)));
          write(YM_REG_TOTAL_LEVEL + at, static_cast<uint8_t>(r_.in(0, YM_TOTAL_LEVEL_QUIETEST)));
          write(YM_REG_ATTACK + at, static_cast<uint8_t>(r_.in(0x10, YM_ATTACK_FASTEST)));
          write(YM_REG_DECAY1 + at, static_cast<uint8_t>(r_.in(0, 0x1F)));
          write(YM_REG_RELEASE + at, static_cast<uint8_t>(r_.in(0, 0xFF)));
        }
        key(ch, write);
        write(YM_REG_KEY_ON, YM_KEY_ON_ALL_OPERATORS | ch);
        level_[ch] = static_cast<uint8_t>(r_.in(0, 0x20));
        sounding_[ch] = true;
        next_[ch] = t + r_.in(8, 60);
        continue;
      }
      if (t == next_[ch]) {
        if (sounding_[ch]) {
          write(YM_REG_KEY_ON, ch);
          next_[ch] = t + r_.in(1, 6);
        } else {
          key(ch, write);
          write(YM_REG_KEY_ON, YM_KEY_ON_ALL_OPERATORS | ch);
          next_[ch] = t + r_.in(8, 60);
        }
        sounding_[ch] = !sounding_[ch];
        continue;
      }
      if (!sounding_[ch]) continue;
      uint32_t move = r_.in(0, 99);
      if (move < VIBRATO_PERCENT) {
        write(YM_REG_KEY_FRACTION + ch,
              static_cast<uint8_t>(r_.in(0, 63) << YM_KEY_FRACTION_SHIFT));
      } else if (move < VIBRATO_PERCENT + ENVELOPE_PERCENT &&
                 level_[ch] < YM_TOTAL_LEVEL_QUIETEST) {
        ++level_[ch];
        // The last operator is a carrier in every connection.
        write(YM_REG_TOTAL_LEVEL + ch + (YM_OPERATORS - 1) * YM_OPERATOR_STEP, level_[ch]);
      }
    }
  }

  template <typename Write>
  void finish(Write&& write) {
    for (uint8_t ch = 0; ch < YM_CHANNELS; ++ch) {
      if (sounding_[ch]) write(YM_REG_KEY_ON, ch);
    }
  }

 private:
  static constexpr uint32_t VIBRATO_PERCENT = 70;
  static constexpr uint32_t ENVELOPE_PERCENT = 25;

  template <typename Write>
  void key(uint8_t ch, Write&& write) {
    uint8_t octave = static_cast<uint8_t>(r_.in(1, 6));
    write(YM_REG_KEY_CODE + ch,
          static_cast<uint8_t>(octave << YM_KEY_CODE_OCTAVE_SHIFT | YM_NOTES[r_.in(0, 11)]));
  }

  Random& r_;
  uint32_t next_[YM_CHANNELS] = {};
  bool sounding_[YM_CHANNELS] = {};
  uint8_t level_[YM_CHANNELS] = {};
};

// Eight PSG voices playing notes with short rests between, each sounding
// one moving its pitch or its volume now and then.
class DensePsg {
 public:
  explicit DensePsg(Random& r) : r_(r) {}

  template <typename Write>
  void step(uint32_t t, Write&& write) {
    for (uint8_t k = 0; k < DENSE_PSG_VOICES; ++k) {
      VoiceState& w = v_[k];
      // The beat's tick is the FM channels' alone: what falls on it waits.
      if (t % DENSE_BEAT == 0) {
        if (t == w.next) ++w.next;
        continue;
      }
      const uint8_t reg = static_cast<uint8_t>(PSG_REGS_PER_VOICE * k);
      if (t == w.next) {
        if (w.sounding) {
          write(reg + PSG_VOLUME, BOTH_SIDES);
          w.next = t + r_.in(1, 8);
        } else {
          w.word = static_cast<uint16_t>(r_.in(300, 6000));
          w.volume = static_cast<uint8_t>(r_.in(30, PSG_VOLUME_MAX));
          write(reg, static_cast<uint8_t>(w.word));
          write(reg + PSG_FREQ_HIGH, static_cast<uint8_t>(w.word >> 8));
          write(reg + PSG_WAVE, r_.in(0, 9) == 0 ? NOISE : r_.in(0, 1) ? PULSE_HALF : SAWTOOTH);
          write(reg + PSG_VOLUME, static_cast<uint8_t>(BOTH_SIDES | w.volume));
          w.next = t + r_.in(6, 48);
        }
        w.sounding = !w.sounding;
        continue;
      }
      if (!w.sounding) continue;
      uint32_t move = r_.in(0, 99);
      if (move < SLIDE_PERCENT) {
        w.word = static_cast<uint16_t>(w.word + (r_.in(0, 1) ? 3 : -3));
        write(reg, static_cast<uint8_t>(w.word));
      } else if (move < SLIDE_PERCENT + DECAY_PERCENT && w.volume > 1) {
        --w.volume;
        write(reg + PSG_VOLUME, static_cast<uint8_t>(BOTH_SIDES | w.volume));
      }
    }
  }

  template <typename Write>
  void finish(Write&& write) {
    for (uint8_t k = 0; k < DENSE_PSG_VOICES; ++k) {
      if (v_[k].sounding)
        write(static_cast<uint8_t>(PSG_REGS_PER_VOICE * k + PSG_VOLUME), BOTH_SIDES);
    }
  }

 private:
  static constexpr uint32_t SLIDE_PERCENT = 32;
  static constexpr uint32_t DECAY_PERCENT = 20;

  Random& r_;
  VoiceState v_[DENSE_PSG_VOICES];
};

}  // namespace

std::vector<uint8_t> dense_file() {
  Stream s;
  DelayedWriter out{s};
  auto psg = [&](uint8_t reg, uint8_t value) {
    out.flush();
    s.psg(reg, value);
  };
  auto ym = [&](uint8_t reg, uint8_t value) {
    out.flush();
    s.ym(reg, value);
  };
  Random r{DENSE_SEED};
  DenseFm fm(r);
  DensePsg voices(r);
  for (uint32_t t = 0; t < DENSE_TICKS; ++t) {
    fm.step(t, ym);
    voices.step(t, psg);
    ++out.owed;
  }
  fm.finish(ym);
  voices.finish(psg);
  out.owed = 1;
  out.flush();
  s.end();
  Header h;
  h.fm_channel_mask = 0xFF;
  h.psg_channel_mask = static_cast<uint16_t>((1u << DENSE_PSG_VOICES) - 1);
  h.tick_rate = DENSE_RATE;
  return build(h, s);
}

std::vector<uint8_t> crowd_file(const Crowd& c) {
  Header h;
  h.psg_channel_mask = 0xFFFF;
  return build(h, crowd_stream(c));
}

Stream all_sixteen(uint8_t ticks) {
  Stream s;
  for (uint8_t v = 0; v < PSG_VOICES; ++v) {
    uint8_t r = static_cast<uint8_t>(PSG_REGS_PER_VOICE * v);
    s.psg(r, static_cast<uint8_t>(0x80 + 9 * v))
        .psg(r + PSG_FREQ_HIGH, 0x04)
        .psg(r + PSG_WAVE, PULSE_HALF);
    s.psg(r + PSG_VOLUME, 0xFF);
  }
  s.delay(ticks);
  for (uint8_t v = 0; v < PSG_VOICES; ++v)
    s.psg(static_cast<uint8_t>(PSG_REGS_PER_VOICE * v + 2), BOTH_SIDES);
  s.end();
  return s;
}

const std::vector<Crowd>& crowds() {
  static const std::vector<Crowd> shapes = {
      // Long notes, short rests: near all the voices at once.
      {"13 voices, dense", 13, 11, 3600, {20, 90, 1, 6}, {20, 90, 1, 6}, 10, 5},
      {"14 voices, dense", 14, 12, 3600, {20, 90, 1, 6}, {20, 90, 1, 6}, 10, 5},
      {"15 voices, dense", 15, 13, 3600, {20, 90, 1, 6}, {20, 90, 1, 6}, 10, 5},
      {"16 voices, dense", 16, 14, 3600, {20, 90, 1, 6}, {20, 90, 1, 6}, 10, 5},
      // Voices 0-11 staccato, their rests short; 12-15 long notes: the
      // others lean on the owners' rests.
      {"16 voices, owners staccato", 16, 15, 3600, {2, 8, 1, 4}, {40, 200, 2, 10}, 15, 0},
      {"15 voices, owners staccato", 15, 16, 3600, {3, 12, 1, 3}, {30, 120, 1, 8}, 5, 0},
      // Voices 0-11 long, rare rests; 12-15 short notes.
      {"16 voices, others staccato", 16, 17, 3600, {60, 240, 1, 20}, {2, 10, 1, 6}, 20, 10},
      // Sparse: seldom more than twelve at once.
      {"16 voices, sparse", 16, 18, 3600, {5, 40, 10, 80}, {5, 40, 10, 80}, 10, 5},
  };
  return shapes;
}

}  // namespace zsm
