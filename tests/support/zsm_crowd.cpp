#include "zsm_crowd.h"

namespace zsm {

namespace {

constexpr uint8_t PULSE_HALF = 0x3F;
constexpr uint8_t SAWTOOTH = 0x40 | 0x3F;
constexpr uint8_t NOISE = 0xC0 | 0x3F;
constexpr uint8_t BOTH_SIDES = 0xC0;
constexpr uint8_t LONGEST_DELAY = 127;
constexpr uint8_t PSG_VOICES = 16;
constexpr uint8_t OWNERS = 12;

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

}  // namespace

Stream crowd_stream(const Crowd& c) {
  Stream s;
  Random r{c.seed ? c.seed : 1};
  VoiceState v[PSG_VOICES];
  for (uint8_t k = 0; k < c.voices; ++k) {
    const CrowdPart& p = k < OWNERS ? c.owners : c.others;
    v[k].next = r.in(0, p.rest_max);
  }
  uint32_t owed = 0;  // ticks of delay not yet written
  auto flush = [&] {
    while (owed > 0) {
      uint8_t d = static_cast<uint8_t>(owed > LONGEST_DELAY ? LONGEST_DELAY : owed);
      s.delay(d);
      owed -= d;
    }
  };
  auto write = [&](uint8_t reg, uint8_t value) {
    flush();
    s.psg(reg, value);
  };
  for (uint32_t t = 0; t < c.ticks; ++t) {
    for (uint8_t k = 0; k < c.voices; ++k) {
      VoiceState& w = v[k];
      const CrowdPart& p = k < OWNERS ? c.owners : c.others;
      const uint8_t reg = static_cast<uint8_t>(4 * k);
      if (t == w.next) {
        if (w.sounding) {
          write(reg + 2, BOTH_SIDES);
          w.sounding = false;
          w.next = t + r.in(p.rest_min, p.rest_max);
          continue;
        }
        w.word = static_cast<uint16_t>(r.in(300, 6000));
        uint32_t kind = r.in(0, 99);
        uint8_t wave = kind < c.noise_percent ? NOISE : kind < 90 ? PULSE_HALF : SAWTOOTH;
        w.volume = static_cast<uint8_t>(r.in(0, 99) < c.soft_percent ? r.in(1, 15) : r.in(20, 63));
        // Now and then one side only.
        uint8_t sides = r.in(0, 9) == 0 ? 0x80 : BOTH_SIDES;
        w.value = static_cast<uint8_t>(sides | w.volume);
        write(reg, static_cast<uint8_t>(w.word));
        write(reg + 1, static_cast<uint8_t>(w.word >> 8));
        write(reg + 3, wave);
        write(reg + 2, w.value);
        w.sounding = true;
        w.next = t + r.in(p.note_min, p.note_max);
        continue;
      }
      if (!w.sounding) continue;
      uint32_t move = r.in(0, 15);
      if (move == 0 && w.volume > 20) {
        // A decay step.
        w.volume = static_cast<uint8_t>(w.volume - 4);
        w.value = static_cast<uint8_t>((w.value & BOTH_SIDES) | w.volume);
        write(reg + 2, w.value);
      } else if (move == 1) {
        // A slide: less than a semitone, as a vibrato moves.
        w.word = static_cast<uint16_t>(w.word + w.word / 40);
        write(reg, static_cast<uint8_t>(w.word));
        write(reg + 1, static_cast<uint8_t>(w.word >> 8));
      }
    }
    ++owed;
  }
  for (uint8_t k = 0; k < c.voices; ++k) {
    if (v[k].sounding) write(static_cast<uint8_t>(4 * k + 2), BOTH_SIDES);
  }
  owed = 1;
  flush();
  s.end();
  return s;
}

std::vector<uint8_t> crowd_file(const Crowd& c) {
  Header h;
  h.psg_channel_mask = 0xFFFF;
  return build(h, crowd_stream(c));
}

Stream all_sixteen(uint8_t ticks) {
  Stream s;
  for (uint8_t v = 0; v < PSG_VOICES; ++v) {
    uint8_t r = static_cast<uint8_t>(4 * v);
    s.psg(r, static_cast<uint8_t>(0x80 + 9 * v)).psg(r + 1, 0x04).psg(r + 3, PULSE_HALF);
    s.psg(r + 2, 0xFF);
  }
  s.delay(ticks);
  for (uint8_t v = 0; v < PSG_VOICES; ++v) s.psg(static_cast<uint8_t>(4 * v + 2), BOTH_SIDES);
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
