/*
 * Measures times and pitch from a recording's samples by comparing them with limits. Each
 * measuring function derives its limits from the samples it is given, so overall volume doesn't
 * matter, and none keeps state between calls. find_sound returns seconds, the unit square_wave_hz
 * takes for its range.
 */
#include "sound_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dosbox_run.h"

namespace dosbox {

// Word 1000 gives about 372.5 Hz.
double psg_hz(uint16_t word) {
  return word * 48828.125 / 131072.0;
}

Sound find_sound(const std::vector<double>& left) {
  double peak = 0;
  for (double v : left) peak = std::max(peak, std::fabs(v));
  double threshold = peak / 4;
  Sound sound;
  size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) <= threshold) ++first;
  size_t last = left.size();
  while (last > first && std::fabs(left[last - 1]) <= threshold) --last;
  // In silence no sample exceeds the zero threshold, so both times equal the recording's length.
  sound.start_s = static_cast<double>(first) / AUDIO_RATE;
  sound.end_s = static_cast<double>(last) / AUDIO_RATE;
  return sound;
}

double square_wave_hz(const std::vector<double>& left, double from_s, double to_s) {
  size_t from = static_cast<size_t>(from_s * AUDIO_RATE);
  size_t to = std::min(left.size(), static_cast<size_t>(to_s * AUDIO_RATE));
  // Also keeps left[from] below in bounds, as to never exceeds the size.
  if (to <= from + 2) return 0;
  double mean = 0;
  double low = left[from];
  double high = left[from];
  for (size_t i = from; i < to; ++i) {
    mean += left[i];
    low = std::min(low, left[i]);
    high = std::max(high, left[i]);
  }
  mean /= static_cast<double>(to - from);
  double band = (high - low) / 4;
  // A range that begins in a high half must first fall before a rise counts.
  bool up = left[from] > mean;
  long rising = 0;
  size_t first = 0;
  size_t last = 0;
  for (size_t i = from; i < to; ++i) {
    if (!up && left[i] > mean + band) {
      up = true;
      if (rising == 0) first = i;
      last = i;
      ++rising;
    } else if (up && left[i] < mean - band) {
      up = false;
    }
  }
  if (rising < 2) return 0;
  // N rises span N - 1 periods: 101 rises over one second give 100 Hz.
  return static_cast<double>(rising - 1) * AUDIO_RATE / static_cast<double>(last - first);
}

double sounding_s(const std::vector<double>& left) {
  double peak = 0;
  for (double v : left) peak = std::max(peak, std::fabs(v));
  const size_t window = AUDIO_RATE / 100;
  size_t loud = 0;
  // A last window shorter than 10 ms is left out.
  for (size_t w = 0; w + window <= left.size(); w += window) {
    double high = 0;
    for (size_t i = w; i < w + window; ++i) high = std::max(high, std::fabs(left[i]));
    if (high > peak / 4) ++loud;
  }
  return static_cast<double>(loud) / 100.0;
}

}  // namespace dosbox
