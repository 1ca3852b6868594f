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

// How the DOS run's ticks lie against the host's, in samples from the start
// of playback in each: the start of each tick (its first write), and its
// end (its last). Playback starts, on timer B, at the start of the timer
// for the file's rate (the 0x14 write after the rate's 0x12; detection
// loads only 0 and 255); on the system timer, at the first tick after the
// attach that the last 0x14 write is part of (the chip's attach, the
// SAA1099s' and, in DOSBox, the information block take their own time
// before the timer starts), each tick being a burst of writes with more than
// a millisecond of quiet before it in the host's capture.
struct TickTimes {
  bool found = false;
  bool timer_b = false;
  size_t ticks = 0;
  int64_t start_min = 0, start_max = 0;  // DOS - host, samples
  int64_t end_min = 0, end_max = 0;
  std::string describe() const;
};

// The first place where the two write sequences differ, or -1.
long first_difference(const std::vector<Write>& host, const std::vector<Write>& dos);
// For two captures whose writes are the same.
TickTimes tick_times(const std::vector<Write>& host, const std::vector<Write>& dos);

// A sample's length in milliseconds.
constexpr double SAMPLE_MS = 1000.0 / 44100;

}  // namespace capture
