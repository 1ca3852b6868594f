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

// A long song, for the report page's figures (scripts/page-timing.sh) and
// its size bound: a crowd's PSG voices at the header's tick rate (the
// crowd's lengths in its ticks), the YM2151's first fm_channels channels
// playing notes of their own beside them, and where pcm_every is not 0 a
// PCM start every so many ticks, two short instruments taking turns.
struct Song {
  const char* name;  // a file name, without .zsm
  Crowd psg;
  uint16_t tick_rate;
  uint8_t fm_channels;
  uint32_t pcm_every;
};

std::vector<uint8_t> song_file(const Song& song);

// The longest and densest the page is held to: six minutes of sixteen PSG
// voices; four minutes of eight FM channels, sixteen PSG voices and PCM at
// 240 Hz; every PSG voice playing short notes, many of them findings.
const std::vector<Song>& page_songs();

// A song as dense as the densest real ones, for the benchmark's speed
// figures: four minutes at 240 Hz of eight FM channels and eight PSG voices
// (each on a channel of the card's own), every sounding channel's pitch or
// level moving on most ticks, and on every beat all eight FM channels taking
// a whole new instrument at once (184 writes in that tick): about 776,000
// chip writes, 2 MB.
constexpr const char* DENSE_FILE_NAME = "fm8-psg8-240hz-4min.zsm";
std::vector<uint8_t> dense_file();

}  // namespace zsm
