// ZSM files that sound more PSG voices at once than the card has channels
// (13-16), for the tests, the benchmark and the V1 figures: each voice
// plays notes of random length at random pitches with rests between, its
// volume moving and its pitch sliding now and then while it sounds, some
// notes on noise and some too soft for the SAA1099. The same shape always
// gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zsm_bytes.h"

namespace zsm {

// Lengths in ticks of one group of voices' notes and of the rests between.
struct CrowdPart {
  uint16_t note_min, note_max;
  uint16_t rest_min, rest_max;
};

struct Crowd {
  const char* name;  // for the figures and the tests' traces
  uint8_t voices;    // voices 0 .. voices - 1 play
  uint32_t seed;
  uint32_t ticks;         // the file's length
  CrowdPart owners;       // voices 0-11
  CrowdPart others;       // voices 12-15
  uint8_t noise_percent;  // of the notes
  uint8_t soft_percent;   // notes at a PSG volume the SAA1099 sounds as silence
};

// The stream of a crowd, its end included, and the whole file (60 Hz, every
// PSG voice in the header's mask).
Stream crowd_stream(const Crowd& crowd);
std::vector<uint8_t> crowd_file(const Crowd& crowd);

// The shapes the tests and the figures share: 13-16 voices at once, owners
// (voices 0-11) with short rests and others with long notes, and the other
// way round.
const std::vector<Crowd>& crowds();

// All sixteen voices at once, each at its own pitch, for a number of ticks
// and then silenced, its end included: no mapping has a channel for four
// of them.
Stream all_sixteen(uint8_t ticks);

}  // namespace zsm
