#include "analysis.h"

#include <algorithm>
#include <cmath>

#include "card/psg_choices.h"
#include "hw/saa1099.h"
#include "hw/vera.h"
#include "hw/ym2151.h"
#include "hw/zsm.h"
#include "pcm.h"
#include "sim/card.h"
#include "ticks.h"

namespace report {

namespace {

using sim::Picos;

// Writes outside any tick this close together are one moment (the chips
// brought up or silenced, a register at a time).
constexpr Picos FOREGROUND_GROUP = 200 * sim::PS_PER_US;
// A pitch moved this far between two ticks is a new note.
constexpr double NOTE_JUMP_CENTS = 100;
// A pitch this far from the asked one is another note: a quarter tone. The
// SAA1099's own steps are under 7 cents apart.
constexpr double CHANGED_CENTS = 50;
// Pieces of sound closer in pitch than this are drawn as one.
constexpr double SAME_PITCH_CENTS = 1;

double seconds(Picos t) {
  return static_cast<double>(t) / static_cast<double>(sim::PS_PER_S);
}

// What one voice sounds at a moment.
struct Sound {
  bool audible = false;
  double hz = 0;
  Level level;
  bool noise = false;
  uint8_t shape = NO_SHAPE;
};

struct PsgRegs {
  uint8_t r[PSG_REGS_PER_VOICE] = {};
  uint16_t word() const { return static_cast<uint16_t>(r[PSG_FREQ_LOW] | (r[PSG_FREQ_HIGH] << 8)); }
  uint8_t volume() const { return r[PSG_VOLUME] & PSG_VOLUME_MASK; }
  uint8_t sides() const { return r[PSG_VOLUME] >> PSG_SIDES_SHIFT; }
  uint8_t wave() const { return r[PSG_WAVE] >> PSG_WAVE_SHIFT; }
  uint8_t width() const { return r[PSG_WAVE] & PSG_WIDTH_MASK; }
  bool audible() const { return volume() != 0 && sides() != 0 && word() != 0; }
};

Sound asked_psg(const PsgRegs& v) {
  Sound s;
  s.audible = v.audible();
  s.hz = psg_hz(v.word());
  s.level = Level{v.volume(), PSG_VOLUME_MAX};
  s.noise = v.wave() == PSG_WAVE_NOISE;
  s.shape = v.r[PSG_WAVE];
  return s;
}

// The octave register's field for a channel.
uint8_t saa_octave(const uint8_t* regs, uint8_t channel) {
  return static_cast<uint8_t>((regs[saa_octave_reg(channel)] >> saa_octave_shift(channel)) &
                              SAA_OCTAVE_MASK);
}

// The operators a key on/off write keys on.
uint8_t key_on_operators(uint8_t value) {
  return (value >> YM_KEY_ON_OPERATORS_SHIFT) & YM_KEY_ON_OPERATORS_MASK;
}

// The channel's amplitude as one number: the louder side.
uint8_t saa_amplitude(const uint8_t* regs, int channel) {
  uint8_t a = regs[SAA_REG_AMPLITUDE + channel];
  return static_cast<uint8_t>(
      std::max(a & SAA_AMPLITUDE_LEFT_MASK, a >> SAA_AMPLITUDE_RIGHT_SHIFT));
}

bool saa_sound_on(const uint8_t* regs) {
  // The reset bit holds the generators in reset.
  return (regs[SAA_REG_CONTROL] & (SAA_CONTROL_SOUND_ON | SAA_CONTROL_RESET)) ==
         SAA_CONTROL_SOUND_ON;
}

Sound played_saa(const uint8_t* regs, int channel, uint32_t clock_hz) {
  Sound s;
  bool tone = (regs[SAA_REG_TONE_ENABLE] >> channel) & 1;
  bool noise = (regs[SAA_REG_NOISE_ENABLE] >> channel) & 1;
  uint8_t amplitude = saa_amplitude(regs, channel);
  s.audible = saa_sound_on(regs) && amplitude != 0 && (tone || noise);
  s.hz = saa_hz(regs[SAA_REG_TONE + channel], saa_octave(regs, channel), clock_hz);
  s.level = Level{amplitude, SAA_AMPLITUDE_MAX};
  s.noise = noise;
  return s;
}

// The rate of the noise generator that serves the channel: 0-2 divide the
// clock by 256, 512 or 1024; 3 follows the frequency generator of channel 0
// (generator 0) or 3 (generator 1).
double saa_noise_hz(const uint8_t* regs, int channel, uint32_t clock_hz) {
  int generator = channel / SAA_NOISE_GROUP_CHANNELS;
  uint8_t rate = static_cast<uint8_t>(
      (regs[SAA_REG_NOISE_RATE] >> (SAA_NOISE_RATE_GENERATOR_SHIFT * generator)) &
      SAA_NOISE_RATE_MASK);
  if (rate != SAA_NOISE_RATE_FROM_TONE)
    return clock_hz / static_cast<double>(SAA_NOISE_CLOCK_DIVIDER) / static_cast<double>(1 << rate);
  uint8_t source = static_cast<uint8_t>(SAA_NOISE_GROUP_CHANNELS * generator);
  return saa_hz(regs[SAA_REG_TONE + source], saa_octave(regs, source), clock_hz);
}

// ym_hz of the last key code and fraction a channel's side had: they stay
// for many moments, and the law takes a power of two.
struct YmPitch {
  bool known = false;
  uint8_t key_code = 0, key_fraction = 0;
  double hz = 0;
  double of(uint8_t code, uint8_t fraction, uint32_t clock_hz) {
    if (!known || code != key_code || fraction != key_fraction) {
      known = true;
      key_code = code;
      key_fraction = fraction;
      hz = ym_hz(code, fraction, clock_hz);
    }
    return hz;
  }
};

Sound fm_sound(uint8_t operators, const uint8_t* regs, int channel, uint32_t clock_hz,
               YmPitch& pitch) {
  Sound s;
  s.audible = operators != 0;
  s.hz = pitch.of(regs[YM_REG_KEY_CODE + channel], regs[YM_REG_KEY_FRACTION + channel], clock_hz);
  s.level = Level{1, 1};
  return s;
}

// The channel a YM2151 register belongs to, or -1 for the chip's own.
int ym_channel(uint8_t reg, uint8_t value) {
  if (reg == YM_REG_KEY_ON) return value & YM_KEY_ON_CHANNEL_MASK;
  if (reg >= YM_REG_CHANNELS) return reg & YM_REG_CHANNEL_MASK;
  return -1;
}

// One side of a voice (what the file asks, or what the card plays): where
// its notes start, and its pieces.
struct Side {
  bool was_audible = false;
  double last_hz = 0;

  // Whether a note starts with this moment's sound.
  bool onset(const Sound& s) {
    bool starts =
        s.audible &&
        (!was_audible || (s.hz != last_hz && std::fabs(cents(last_hz, s.hz)) >= NOTE_JUMP_CENTS));
    was_audible = s.audible;
    if (s.audible) last_hz = s.hz;
    return starts;
  }
};

void add_piece(std::vector<Piece>& pieces, const Sound& s, Picos from, Picos to, uint16_t flags,
               bool onset) {
  if (!s.audible || to <= from) return;
  if (!onset && !pieces.empty()) {
    Piece& last = pieces.back();
    if (last.to == from && last.flags == flags && last.noise == s.noise &&
        last.loudness == s.level && last.shape == s.shape &&
        (last.hz == s.hz || std::fabs(cents(last.hz, s.hz)) < SAME_PITCH_CENTS)) {
      last.to = to;
      return;
    }
  }
  pieces.push_back(Piece{from, to, s.hz, s.level, s.noise, s.shape, flags});
}

// Where the asked notes of a voice stand while the moments go by.
struct NoteTrack {
  int open = -1;           // index of the sounding note, or -1
  bool sounded = false;    // the card sounded some of it
  double worst_cents = 0;  // of a clamped stretch
};

// The distinct values of a byte seen.
class ByteSet {
 public:
  void insert(uint8_t v) { bits_[v >> 6] |= uint64_t{1} << (v & 63); }
  uint32_t size() const {
    uint32_t n = 0;
    for (uint64_t b : bits_) n += static_cast<uint32_t>(__builtin_popcountll(b));
    return n;
  }

 private:
  uint64_t bits_[4] = {};
};

struct VoiceWork {
  Side asked, played;
  bool silent = false;  // at the last moment, on both sides
  NoteTrack track;
  ByteSet asked_levels, played_levels;
  YmPitch asked_pitch, played_pitch;  // FM
  // cents() of the last asked and played pitch: a voice holds its pitches
  // for many moments.
  double cents_asked = 0, cents_played = 0, cents = 0;
  double cents_of(double asked, double played) {
    if (asked != cents_asked || played != cents_played) {
      cents_asked = asked;
      cents_played = played;
      cents = report::cents(asked, played);
    }
    return cents;
  }
};

void tally(Tally& t, double s) {
  t.seconds += s;
}

// The top-level interrupt spans, and the moment a write counts at.
class Moments {
 public:
  // Read where they are in the log (a long song's has hundreds of
  // thousands), through a list of the top-level ones' places where some are
  // nested.
  explicit Moments(const std::vector<sim::InterruptSpan>& spans, Picos end)
      : spans_(spans), end_(end) {
    bool nested = std::any_of(spans.begin(), spans.end(),
                              [](const sim::InterruptSpan& s) { return s.depth != 0; });
    if (nested) {
      for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].depth == 0) top_.push_back(static_cast<uint32_t>(i));
      }
    }
    count_ = nested ? top_.size() : spans.size();
  }
  // The span a time falls in, or nullptr. Asked in order of time (the
  // sweep's), each search goes on from where the last ended.
  const sim::InterruptSpan* span_at(Picos t) const {
    if (next_ > 0 && top(next_ - 1).entry > t) {
      next_ = first_after(0, t);
    } else {
      constexpr int STEPS = 8;
      int steps = 0;
      while (next_ < count_ && top(next_).entry <= t) {
        ++next_;
        if (++steps == STEPS) {
          next_ = first_after(next_, t);
          break;
        }
      }
    }
    if (next_ == 0) return nullptr;
    const sim::InterruptSpan& s = top(next_ - 1);
    Picos exit = s.exit == UINT64_MAX ? end_ : s.exit;
    return t <= exit ? &s : nullptr;
  }

 private:
  // The i-th top-level span.
  const sim::InterruptSpan& top(size_t i) const { return spans_[top_.empty() ? i : top_[i]]; }
  // The first top-level span from i on that begins after t.
  size_t first_after(size_t i, Picos t) const {
    size_t lo = i, hi = count_;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (t < top(mid).entry) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }

  const std::vector<sim::InterruptSpan>& spans_;
  std::vector<uint32_t> top_;  // empty: every span is top-level
  size_t count_ = 0;
  Picos end_;
  mutable size_t next_ = 0;  // the spans that begin at or before the last time asked
};

}  // namespace

void Range::add(double v) {
  if (empty()) {
    lo = hi = v;
    return;
  }
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

double psg_hz(uint16_t word) {
  return word * (static_cast<double>(VERA_CLOCK_HZ) / VERA_AUDIO_DIVIDER / (1u << PSG_PHASE_BITS));
}

double ym_hz(uint8_t key_code, uint8_t key_fraction, uint32_t clock_hz) {
  int octave = (key_code >> YM_KEY_CODE_OCTAVE_SHIFT) & YM_KEY_CODE_OCTAVE_MASK;
  int note = key_code & YM_KEY_CODE_NOTE_MASK;
  // The key code's notes run C#, D, D#, (unused), E, F, F#, (unused), G, ...:
  // every fourth code is left out. 0x4A (octave 4, A) is 440 Hz at the
  // files' clock.
  int semitone = octave * 12 + note - note / 4;
  double fraction = (key_fraction >> YM_KEY_FRACTION_SHIFT) / 64.0;
  return 440.0 * std::pow(2.0, (semitone + fraction - (4 * 12 + 8)) / 12.0) * clock_hz /
         ZSM_YM_CLOCK_HZ;
}

double saa_hz(uint8_t tone, uint8_t octave, uint32_t clock_hz) {
  return clock_hz * static_cast<double>(1u << (octave & SAA_OCTAVE_MASK)) /
         (static_cast<double>(SAA_TONE_DIVIDER) * (SAA_TONE_BASE - tone));
}

double cents(double a, double b) {
  if (a <= 0 || b <= 0) return 0;
  return 1200.0 * std::log2(b / a);
}

namespace {

// ---- The passes of analyse, in the order it makes them --------------------

// The voices, none of them heard yet: PSG 0-15 (0-11 with channels of their
// own), then FM 0-7.
std::vector<VoiceFigures> voices_at_start() {
  std::vector<VoiceFigures> voices;
  for (int v = 0; v < PSG_VOICES; ++v) {
    VoiceFigures f;
    f.name = "PSG " + std::to_string(v);
    f.psg = true;
    f.index = static_cast<uint8_t>(v);
    f.on_card = v < PSG_VOICES_DRIVEN;
    voices.push_back(f);
  }
  for (int c = 0; c < YM_CHANNELS; ++c) {
    VoiceFigures f;
    f.name = "FM " + std::to_string(c);
    f.psg = false;
    f.index = static_cast<uint8_t>(c);
    voices.push_back(f);
  }
  return voices;
}

// The PCM and the other extension channels: what the file asks that the
// card does not play at all.
void extension_pass(const Moments& moments, const std::vector<TickCall>& calls,
                    const std::vector<Extension>& extensions, const PcmFacts& pcm,
                    Picos playback_end, Analysis& out) {
  // The extension commands count at the moment of their tick, as the asks
  // do: its interrupt's entry, or where the foreground served it, the
  // start of its call (every command comes in one).
  std::vector<Picos> extension_moments;
  for (const Extension& x : extensions) {
    Picos at = x.at;
    if (const sim::InterruptSpan* s = moments.span_at(x.at)) {
      at = s->entry;
    } else {
      auto call = std::upper_bound(calls.begin(), calls.end(), x.at,
                                   [](Picos v, const TickCall& c) { return v < c.at; });
      if (call != calls.begin()) at = std::prev(call)->at;
    }
    extension_moments.push_back(at);
  }
  out.pcm = pcm_figures(pcm, extensions, extension_moments, playback_end);
  tally_extensions(extensions, out.extensions);
}

// Both records in one order of time, each write with the moment it counts
// at (its key), a write at a time: a long song has millions, and none is
// needed again once the sweep has taken it.
class Timeline {
 public:
  Timeline(const std::vector<Ask>& asks, const std::vector<sim::ChipWrite>& card,
           const Moments& moments)
      : asks_(asks), card_(card), moments_(moments) {
    load();
  }
  bool done() const { return !has_; }
  // The write at hand: an ask (asks[index()]) or the card's (card[index()]).
  bool ask() const { return ask_; }
  size_t index() const { return index_; }
  Picos key() const { return key_; }
  void next() { load(); }

 private:
  void load() {
    has_ = i_ < asks_.size() || j_ < card_.size();
    if (!has_) return;
    Picos at;
    if (j_ == card_.size() || (i_ < asks_.size() && asks_[i_].at <= card_[j_].at)) {
      ask_ = true;
      index_ = i_++;
      at = asks_[index_].at;
    } else {
      ask_ = false;
      index_ = j_++;
      at = card_[index_].at;
    }
    // key_ still holds the last write's.
    const sim::InterruptSpan* s = moments_.span_at(at);
    if (s) {
      key_ = s->entry;
      last_outside_ = false;
    } else {
      key_ = last_outside_ && at - last_at_ <= FOREGROUND_GROUP ? key_ : at;
      last_outside_ = true;
    }
    last_at_ = at;
  }

  const std::vector<Ask>& asks_;
  const std::vector<sim::ChipWrite>& card_;
  const Moments& moments_;
  size_t i_ = 0, j_ = 0;  // the next of each record
  bool has_ = false;
  bool ask_ = false;
  size_t index_ = 0;
  Picos key_ = 0;
  bool last_outside_ = false;
  Picos last_at_ = 0;
};

// What the file has asked and what the card's chips hold, as the sweep goes
// from moment to moment.
struct ChipState {
  PsgRegs psg[PSG_VOICES];
  uint8_t saa[CARD_SAA_CHIPS][SAA_REGS] = {};
  // The channel that carries each voice (chip x 6 + channel; NO_CHANNEL:
  // none): the fixed mapping's, until the driver says it moved one (shared
  // channels).
  uint8_t channel_of[PSG_VOICES];
  uint8_t ym_asked[YM_REGS] = {}, ym_card[YM_REGS] = {};
  uint8_t keys_asked[YM_CHANNELS] = {}, keys_card[YM_CHANNELS] = {};
  // What the moment's writes touched: a bit for each voice (PSG 0-15, then
  // FM 0-7) whose own registers were written, and for each SAA1099 a bit for
  // each channel whose sound may have changed.
  uint32_t voices_written = 0;
  uint8_t saa_written[CARD_SAA_CHIPS] = {};
  ChipState() {
    for (int v = 0; v < PSG_VOICES; ++v)
      channel_of[v] = v < PSG_VOICES_DRIVEN ? static_cast<uint8_t>(v) : NO_CHANNEL;
  }
  const uint8_t* regs_of(int v) const { return saa[channel_of[v] / SAA_CHANNELS]; }
};

// One voice at one moment, from now to next: what the file asks of it and
// what the card plays, side by side, into its notes, pieces and tallies.
// changed: some register the voice's sound is made of was written at this
// moment (or the playback ended); otherwise it sounds as it did, and a voice
// silent on both sides stays so: nothing starts, ends or adds up.
void judge_voice(int n, bool changed, const ChipState& st, const RunFacts& facts, Picos now,
                 Picos next, Picos playback_end, VoiceFigures& f, VoiceWork& w) {
  if (!changed && w.silent) return;
  double dur = seconds(next - now);
  Sound a, p;
  uint16_t flags = 0;
  double played_hz = 0;
  bool has_channel = !f.psg || st.channel_of[n] != NO_CHANNEL;
  if (f.psg) {
    a = asked_psg(st.psg[n]);
    if (has_channel)
      p = played_saa(st.regs_of(n), st.channel_of[n] % SAA_CHANNELS, facts.saa_clock_hz);
  } else {
    int c = n - PSG_VOICES;
    a = fm_sound(st.keys_asked[c], st.ym_asked, c, ZSM_YM_CLOCK_HZ, w.asked_pitch);
    p = fm_sound(st.keys_card[c], st.ym_card, c, facts.ym_clock_hz, w.played_pitch);
  }
  if (now >= playback_end) a.audible = false;
  if (a.audible) {
    if (!has_channel && (f.on_card || facts.shared) && saa_amplitude_for(st.psg[n].r[2]) == 0) {
      // Shared channels give none to a voice too soft for the SAA1099,
      // even before it first had one: it would be silent on one.
      flags = LOST_SILENT;
    } else if (!has_channel) {
      flags = LOST_DROPPED;
    } else if (!p.audible) {
      flags = LOST_SILENT;
    } else if (f.psg && a.noise != p.noise) {
      // Noise asked and a tone played, or the other way round.
      flags = CHANGED_WAVEFORM;
    } else if (f.psg && a.noise) {
      flags = CHANGED_NOISE;
      double rate =
          saa_noise_hz(st.regs_of(n), st.channel_of[n] % SAA_CHANNELS, facts.saa_clock_hz);
      if (std::find(f.noise_rates.begin(), f.noise_rates.end(), rate) == f.noise_rates.end())
        f.noise_rates.push_back(rate);
    } else {
      double c = w.cents_of(a.hz, p.hz);
      if (c > CHANGED_CENTS) flags |= CHANGED_LOW;
      if (c < -CHANGED_CENTS) flags |= CHANGED_HIGH;
      if (flags & (CHANGED_LOW | CHANGED_HIGH)) played_hz = p.hz;
      if (f.psg) {
        uint8_t wave = st.psg[n].wave();
        if (wave == PSG_WAVE_SAWTOOTH || wave == PSG_WAVE_TRIANGLE) flags |= CHANGED_WAVEFORM;
        if (wave == PSG_WAVE_PULSE && st.psg[n].width() != PSG_PULSE_HALF) flags |= CHANGED_PULSE;
      }
    }
  }

  bool asked_onset = w.asked.onset(a);
  bool played_onset = w.played.onset(p);
  NoteTrack& t = w.track;
  if ((asked_onset || !a.audible) && t.open >= 0) {
    Note& done = f.notes[static_cast<size_t>(t.open)];
    done.to = now;
    if (!t.sounded && !(done.flags & LOST_DROPPED)) done.flags |= LOST_SILENT;
    t.open = -1;
  }
  if (asked_onset) {
    f.notes.push_back(Note{now, now, a.hz, 0, 0});
    t = NoteTrack{static_cast<int>(f.notes.size() - 1), false, 0};
    ++f.asked_notes;
  }
  if (played_onset) ++f.played_notes;
  if (a.audible && t.open >= 0) {
    Note& note = f.notes[static_cast<size_t>(t.open)];
    note.to = next;
    note.flags |= static_cast<uint16_t>(flags & ~LOST_SILENT);
    if (!(flags & (LOST_SILENT | LOST_DROPPED))) t.sounded = true;
    if (played_hz != 0 && std::fabs(cents(a.hz, played_hz)) > std::fabs(t.worst_cents)) {
      t.worst_cents = cents(a.hz, played_hz);
      note.played_hz = played_hz;
    }
  }

  if (a.audible) {
    f.asked_seconds += dur;
    if (flags & LOST_DROPPED) tally(f.dropped, dur);
    if (flags & LOST_SILENT) {
      tally(f.silent, dur);
      if (f.psg) f.silent_volumes.add(st.psg[n].volume());
    }
    if (flags & CHANGED_LOW) {
      tally(f.low, dur);
      f.low_asked.add(a.hz);
      f.low_played.add(p.hz);
    }
    if (flags & CHANGED_HIGH) {
      tally(f.high, dur);
      f.high_asked.add(a.hz);
      f.high_played.add(p.hz);
    }
    if (flags & CHANGED_WAVEFORM) tally(f.waveform, dur);
    if (flags & CHANGED_PULSE) tally(f.pulse, dur);
    if (flags & CHANGED_NOISE) tally(f.noise, dur);
    if (f.psg && has_channel) w.asked_levels.insert(st.psg[n].volume());
  }
  if (p.audible) {
    f.played_seconds += dur;
    if (f.psg) f.channels = static_cast<uint16_t>(f.channels | (1u << st.channel_of[n]));
    if (f.psg)
      w.played_levels.insert(saa_amplitude(st.regs_of(n), st.channel_of[n] % SAA_CHANNELS));
  }
  add_piece(f.asked, a, now, next, flags, asked_onset);
  add_piece(f.played, p, now, next, 0, played_onset);
  w.silent = !a.audible && !p.audible;
}

// The FM voices whose sound a write to a YM2151 channel's register may
// change (c: ym_channel's; -1, the chip's own: all of them).
static_assert(PSG_VOICES + YM_CHANNELS <= 32, "a bit for each voice");
uint32_t fm_voices_of(int c) {
  uint32_t all = ((1u << YM_CHANNELS) - 1) << PSG_VOICES;
  return c < 0 ? all : 1u << (PSG_VOICES + c);
}

// The channels whose sound a write to an SAA1099 register may change: an
// amplitude its channel's; a tone the channels of its noise generator too
// (their noise may follow it); any other all six.
uint8_t saa_channels_of(uint8_t reg) {
  constexpr uint8_t all = (1u << SAA_CHANNELS) - 1;
  constexpr uint8_t group = (1u << SAA_NOISE_GROUP_CHANNELS) - 1;
  if (reg >= SAA_REG_AMPLITUDE && reg < SAA_REG_AMPLITUDE + SAA_CHANNELS)
    return static_cast<uint8_t>(1u << (reg - SAA_REG_AMPLITUDE));
  if (reg >= SAA_REG_TONE && reg < SAA_REG_TONE + SAA_CHANNELS) {
    int generator = (reg - SAA_REG_TONE) / SAA_NOISE_GROUP_CHANNELS;
    return static_cast<uint8_t>(group << (SAA_NOISE_GROUP_CHANNELS * generator));
  }
  return all;
}

// The voices whose sound the moment's writes may have changed: those
// written, and the PSG voices on an SAA1099 channel written. The record of
// them starts again.
uint32_t voices_changed(ChipState& st) {
  uint32_t changed = st.voices_written;
  for (int v = 0; v < PSG_VOICES; ++v) {
    uint8_t c = st.channel_of[v];
    if (c != NO_CHANNEL && ((st.saa_written[c / SAA_CHANNELS] >> (c % SAA_CHANNELS)) & 1))
      changed |= 1u << v;
  }
  st.voices_written = 0;
  for (uint8_t& w : st.saa_written) w = 0;
  return changed;
}

// A stream write to a YM2151 register that never reached the chip.
void hold_back(std::vector<HeldBack>& held, const Ask& a) {
  auto it =
      std::find_if(held.begin(), held.end(), [&](const HeldBack& h) { return h.reg == a.reg; });
  if (it == held.end()) {
    held.push_back(HeldBack{a.reg, 0, {}, a.at});
    it = held.end() - 1;
  }
  ++it->count;
  if (std::find(it->values.begin(), it->values.end(), a.value) == it->values.end())
    it->values.push_back(a.value);
}

// The PSG voices before a moment's writes: for the merged volume steps.
struct PsgBefore {
  uint8_t volume[PSG_VOICES];
  bool sounding[PSG_VOICES];
  uint8_t amplitude[PSG_VOICES];
  uint8_t channel[PSG_VOICES];
};

PsgBefore psg_before(const ChipState& st) {
  PsgBefore b;
  for (int v = 0; v < PSG_VOICES; ++v) {
    b.volume[v] = st.psg[v].volume();
    b.sounding[v] = st.psg[v].audible();
    b.channel[v] = st.channel_of[v];
    b.amplitude[v] = st.channel_of[v] == NO_CHANNEL
                         ? 0
                         : st.regs_of(v)[SAA_REG_AMPLITUDE + st.channel_of[v] % SAA_CHANNELS];
  }
  return b;
}

// The writes of the moment at hand in tl, asked and received, into the
// chips' state; tl is left at the next moment's first. pending: the YM2151
// ask that waits for its write to reach the chip.
void take_moment(Timeline& tl, const std::vector<Ask>& asks,
                 const std::vector<sim::ChipWrite>& card, ChipState& st,
                 std::vector<VoiceFigures>& voices, std::vector<HeldBack>& held,
                 const Ask*& pending) {
  const Picos now = tl.key();
  for (; !tl.done() && tl.key() == now; tl.next()) {
    if (tl.ask()) {
      const Ask& a = asks[tl.index()];
      if (a.target == Target::channel) {
        // The driver moved a voice (shared channels): no ask of the file.
        st.channel_of[a.reg % PSG_VOICES] = a.value;
        st.voices_written |= 1u << (a.reg % PSG_VOICES);
        if (a.value != NO_CHANNEL) voices[a.reg % PSG_VOICES].on_card = true;
        continue;
      }
      if (pending) hold_back(held, *pending);
      pending = nullptr;
      if (a.target == Target::psg) {
        int v = (a.reg >> PSG_VOICE_SHIFT) % PSG_VOICES;
        st.psg[v].r[a.reg & PSG_REG_MASK] = a.value;
        st.voices_written |= 1u << v;
        ++voices[v].writes;
        if ((a.reg & PSG_REG_MASK) == PSG_VOLUME && (a.value & PSG_VOLUME_MASK) != 0)
          ++voices[v].nonzero_volume_writes;
      } else {
        st.ym_asked[a.reg] = a.value;
        if (a.reg == YM_REG_KEY_ON)
          st.keys_asked[a.value & YM_KEY_ON_CHANNEL_MASK] = key_on_operators(a.value);
        int c = ym_channel(a.reg, a.value);
        if (c >= 0) ++voices[PSG_VOICES + c].writes;
        st.voices_written |= fm_voices_of(c);
        pending = &a;
      }
    } else {
      const sim::ChipWrite& w = card[tl.index()];
      if (w.chip == sim::Chip::ym2151) {
        if (pending && pending->reg == w.reg && pending->value == w.value) pending = nullptr;
        st.ym_card[w.reg] = w.value;
        st.voices_written |= fm_voices_of(ym_channel(w.reg, w.value));
        if (w.reg == YM_REG_KEY_ON)
          st.keys_card[w.value & YM_KEY_ON_CHANNEL_MASK] = key_on_operators(w.value);
      } else {
        int chip = w.chip == sim::Chip::saa0 ? 0 : 1;
        st.saa[chip][w.reg & SAA_ADDRESS_MASK] = w.value;
        st.saa_written[chip] |= saa_channels_of(w.reg & SAA_ADDRESS_MASK);
      }
    }
  }
}

// An asked volume change of a voice that sounds on the same channel before
// and after: a step, merged where the card's amplitude stays as it was.
void count_volume_steps(const PsgBefore& before, const ChipState& st,
                        std::vector<VoiceFigures>& voices) {
  for (int v = 0; v < PSG_VOICES; ++v) {
    if (st.channel_of[v] == NO_CHANNEL || st.channel_of[v] != before.channel[v]) continue;
    if (!before.sounding[v] || !st.psg[v].audible() || st.psg[v].volume() == before.volume[v])
      continue;
    ++voices[v].volume_steps;
    if (st.regs_of(v)[SAA_REG_AMPLITUDE + st.channel_of[v] % SAA_CHANNELS] == before.amplitude[v])
      ++voices[v].volume_steps_merged;
  }
}

// After the sweep: a note still open that the card never sounded is
// silent; the voices' levels and notes counted.
void close_voices(std::vector<VoiceFigures>& voices, const VoiceWork* work) {
  for (int n = 0; n < PSG_VOICES + YM_CHANNELS; ++n) {
    VoiceFigures& f = voices[n];
    const NoteTrack& t = work[n].track;
    if (t.open >= 0 && !t.sounded) {
      Note& last = f.notes[static_cast<size_t>(t.open)];
      if (!(last.flags & LOST_DROPPED)) last.flags |= LOST_SILENT;
    }
    // What is kept of the sweep, without the room its growth left.
    f.asked.shrink_to_fit();
    f.played.shrink_to_fit();
    f.notes.shrink_to_fit();
    f.asked_levels = static_cast<uint32_t>(work[n].asked_levels.size());
    f.played_levels = static_cast<uint32_t>(work[n].played_levels.size());
    for (const Note& note : f.notes) {
      if (note.flags & LOST_DROPPED) ++f.dropped.notes;
      if (note.flags & LOST_SILENT) ++f.silent.notes;
      if (note.flags & CHANGED_LOW) ++f.low.notes;
      if (note.flags & CHANGED_HIGH) ++f.high.notes;
      if (note.flags & CHANGED_WAVEFORM) ++f.waveform.notes;
      if (note.flags & CHANGED_PULSE) ++f.pulse.notes;
      if (note.flags & CHANGED_NOISE) ++f.noise.notes;
    }
  }
}

}  // namespace

// The passes, one after the other: the voices as they start; the ticks
// (ticks.cpp); the PCM and other extension data; both records in one order
// of time; then, moment by moment, the moment's writes into the chips'
// state, the volume steps and each voice judged; last, the notes closed and
// counted. The findings are worked out from the analysis afterwards, once
// (findings.h, verdict), and the run with V1 beside it (compare_v1).
Analysis analyse(const RunFacts& facts, const std::vector<Ask>& asks,
                 const std::vector<TickCall>& calls, const std::vector<sim::ChipWrite>& card,
                 const std::vector<sim::InterruptSpan>& spans,
                 const std::vector<Extension>& extensions, const PcmFacts& pcm) {
  Analysis out;
  out.facts = facts;
  out.duration_s = seconds(facts.end);
  out.saa_lowest_hz = saa_hz(0, 0, facts.saa_clock_hz);
  out.saa_highest_hz = saa_hz(SAA_TONE_MAX, SAA_OCTAVE_MAX, facts.saa_clock_hz);
  out.voices = voices_at_start();

  Moments moments(spans, facts.end);
  out.ticks = tick_figures(facts, calls, card, spans);
  // Once the ticks have stopped the program silences the chips: what the
  // stream last asked is not asked for ever after.
  Picos playback_end = facts.end;
  if (out.ticks.known) {
    out.start_s = seconds(out.ticks.first_tick);
    playback_end = out.ticks.last_tick_end;
  }
  extension_pass(moments, calls, extensions, pcm, playback_end, out);

  Timeline tl(asks, card, moments);

  ChipState st;
  VoiceWork work[PSG_VOICES + YM_CHANNELS];
  std::vector<HeldBack>& held = out.held_back;
  // The YM2151 ask that waits for its write to reach the chip.
  const Ask* pending = nullptr;

  // Every voice is judged at the first moment and where the playback ends;
  // in between, those whose registers were written and those that sound.
  bool first = true, ended = false;
  while (!tl.done()) {
    Picos now = tl.key();
    const PsgBefore before = psg_before(st);
    take_moment(tl, asks, card, st, out.voices, held, pending);
    Picos next = tl.done() ? facts.end : tl.key();
    if (next < now) next = now;
    count_volume_steps(before, st, out.voices);
    uint32_t changed = voices_changed(st);
    if (first || (!ended && now >= playback_end)) changed = ~0u;
    first = false;
    ended = now >= playback_end;
    for (int n = 0; n < PSG_VOICES + YM_CHANNELS; ++n) {
      bool written = (changed >> n) & 1;
      if (!written && work[n].silent) continue;  // as judge_voice would, without the call
      judge_voice(n, written, st, facts, now, next, playback_end, out.voices[n], work[n]);
    }
  }
  if (pending) hold_back(held, *pending);

  close_voices(out.voices, work);
  std::sort(held.begin(), held.end(),
            [](const HeldBack& a, const HeldBack& b) { return a.reg < b.reg; });
  return out;
}

Analysis analyse_run(const std::string& zsm_path) {
  RunFacts facts;
  size_t slash = zsm_path.find_last_of('/');
  facts.title = slash == std::string::npos ? zsm_path : zsm_path.substr(slash + 1);
  const RunRecord& run = run_record();
  facts.card_sought = run.card_noted;
  facts.card_found = run.card_port != 0;
  facts.song_ready = run.header_noted;
  facts.tick_rate = run.header.tick_rate;
  facts.loop_offset = run.header.loop_offset;
  const sim::Config& machine = sim::config();
  facts.ym_clock_hz = machine.ym_clock_hz;
  facts.saa_clock_hz = machine.saa_clock_hz;
  facts.end = sim::now();
  facts.card_port = machine.card_port;
  facts.card_irq = machine.card_irq;
  facts.interrupt_cost = machine.interrupt_cost;
  facts.interrupt_port_cost = machine.interrupt_port_cost;
  facts.pass_cost = machine.pass_cost;
  facts.detected = run.saaym.detected;
  facts.saaym_irq = run.saaym.irq;
  facts.saaym_y = run.saaym.y;
  facts.shared = run.saaym.shared;
  return analyse(facts, asks(), tick_calls(), sim::card_writes(), sim::interrupt_log(),
                 extensions(), pcm_facts());
}

uint32_t dropped_notes(const Analysis& a) {
  uint32_t n = 0;
  for (const VoiceFigures& f : a.voices) n += f.dropped.notes;
  return n;
}

namespace {

// Seconds that differ by less than this are the same: far below a tick.
constexpr double SAME_SECONDS = 1e-6;

// What a run leaves unheard of what the file asks: dropped, or silent on
// its channel (a note is one or the other, or neither).
Tally unheard(const VoiceFigures& f) {
  return Tally{f.dropped.notes + f.silent.notes, f.dropped.seconds + f.silent.seconds};
}

// What b leaves unheard beyond a.
Tally beyond(const Tally& a, const Tally& b) {
  Tally t;
  if (b.notes > a.notes) t.notes = b.notes - a.notes;
  if (b.seconds > a.seconds + SAME_SECONDS) t.seconds = b.seconds - a.seconds;
  return t;
}

void add(Tally& sum, const Tally& t) {
  sum.notes += t.notes;
  sum.seconds += t.seconds;
}

}  // namespace

V1Figures compare_v1(const Analysis& plain, const Analysis& v1) {
  V1Figures f;
  f.known = true;
  for (int v = 0; v < PSG_VOICES; ++v) {
    const VoiceFigures& p = plain.voices[static_cast<size_t>(v)];
    const VoiceFigures& s = v1.voices[static_cast<size_t>(v)];
    add(f.dropped, p.dropped);
    V1Voice d;
    d.index = static_cast<uint8_t>(v);
    d.kept = beyond(unheard(s), unheard(p));
    d.lost = beyond(unheard(p), unheard(s));
    if (d.kept.notes == 0 && d.kept.seconds == 0 && d.lost.notes == 0 && d.lost.seconds == 0)
      continue;
    add(f.kept, d.kept);
    add(f.lost, d.lost);
    f.voices.push_back(d);
  }
  return f;
}

bool v1_keeps_more(const V1Figures& f) {
  if (!f.known) return false;
  if (f.kept.notes != f.lost.notes) return f.kept.notes > f.lost.notes;
  return f.kept.seconds > f.lost.seconds + SAME_SECONDS;
}

}  // namespace report
