// The card's captures, read back: a VGM file as the chip writes it holds,
// timed in 44.1 kHz samples, and how a DOS program's capture in DOSBox
// compares with the host program's on the same card settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

struct Write {
  uint64_t sample = 0;  // the write's time, in samples of 1/44100 s
  uint8_t chip = 0;     // 0: YM2151, 1 and 2: the first and second SAA1099
  uint8_t reg = 0;
  uint8_t value = 0;
  bool operator==(const Write& o) const {
    return chip == o.chip && reg == o.reg && value == o.value;
  }
};

struct Vgm {
  uint32_t ym_hz = 0;
  uint32_t saa_hz = 0;  // without the two-chip bit
  std::vector<Write> writes;
  std::string error;  // not a VGM file this reader knows; empty when read
};
Vgm read(const std::string& path);

// One tick of playback: its writes (the host's indices, the same in the DOS
// capture), how many went to each chip, and where its first and last write
// lie, DOS - host, in samples from the start of playback in each.
struct Tick {
  size_t first = 0, last = 0;
  unsigned ym_writes = 0, saa_writes = 0;
  int64_t start_lag = 0, end_lag = 0;
};

// Where a tick's writes may lie against the host's: its first write within
// start samples either way; its last no earlier than -start and no later
// than end(), start and, for each of the tick's writes, what a write may take
// longer in DOSBox than in the host's cost model.
struct TickBound {
  int64_t start = 0;        // samples
  double ym_write_us = 0;   // per YM2151 write
  double saa_write_us = 0;  // per SAA1099 write
  int64_t end(const Tick& t) const;
};

// How the DOS run's ticks lie against the host's, each held to its own
// bound. Playback starts, on timer B, at the start of the timer for the
// file's rate (the 0x14 write after the rate's 0x12; detection loads only 0
// and 255), each tick ending with the timer's restart; on the system timer,
// at the first tick after the attach that the last 0x14 write is part of
// (the chip's attach, the SAA1099s' and, in DOSBox, the information block
// take their own time before the timer starts), each tick being a burst of
// writes with more than a millisecond of quiet before it in the host's
// capture.
struct TickTimes {
  bool found = false;
  bool timer_b = false;
  TickBound bound;
  size_t ticks = 0;  // all were checked
  int64_t start_min = 0, start_max = 0;
  size_t starts_out = 0, ends_out = 0;  // ticks whose first or last write is out of bounds
  // A tick, its number from playback's start, and the bound of its last
  // write: the one that came nearest that bound (or furthest past it), and
  // the one that came latest.
  struct Held {
    size_t number = 0;
    Tick tick;
    int64_t end_bound = 0;
  };
  Held nearest, latest;
  // What a write took longer in DOSBox, in microseconds, at most: the lag a
  // tick gathers from its first write to its last over its writes, in the
  // ticks of 30 or more YM2151 writes and 2 or fewer SAA1099 ones, and of 10
  // or more SAA1099 writes and 4 or fewer YM2151 ones (-1: no such tick).
  // The measure TickBound's per-write figures are chosen over.
  double ym_write_us = -1, saa_write_us = -1;
  bool within() const { return found && starts_out == 0 && ends_out == 0; }
  std::string describe() const;
};

// The first place where the two write sequences differ, or -1.
long first_difference(const std::vector<Write>& host, const std::vector<Write>& dos);
// For two captures whose writes are the same.
TickTimes tick_times(const std::vector<Write>& host, const std::vector<Write>& dos,
                     const TickBound& bound);

// A sample's length in milliseconds, and samples in a microsecond.
constexpr double SAMPLE_MS = 1000.0 / 44100;
constexpr double SAMPLES_PER_US = 44100 / 1e6;

}  // namespace capture
