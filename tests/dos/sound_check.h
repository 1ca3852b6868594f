// What the DOSBox tests read off a recording of DOSBox's SAA1099s (the left
// channel, dosbox::Run::left_channel): where the sound is, how long it is
// loud, and the pitch of a square wave.
#pragma once

#include <cstdint>
#include <vector>

namespace dosbox {

// The VERA PSG's pitch for a frequency word: word x 48,828.125 / 2^17 Hz.
double psg_hz(uint16_t word);

struct Sound {
  double start_s = 0;
  double end_s = 0;
};

// From the first to the last sample louder than a quarter of the peak.
Sound find_sound(const std::vector<double>& left);

// The fundamental of a square wave between two times: rising crossings of
// its mean, with hysteresis, over the time between the first and the last;
// 0 when there are fewer than two.
double square_wave_hz(const std::vector<double>& left, double from_s, double to_s);

// How long the recording is louder than a quarter of its peak, in 10 ms
// windows.
double sounding_s(const std::vector<double>& left);

}  // namespace dosbox
