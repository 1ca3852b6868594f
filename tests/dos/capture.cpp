/*
 * Turns a VGM file into a list of timed register writes and measures how two such lists compare.
 * The reader walks the command stream once, adding the waits to a running sample time that it
 * stamps on each write. first_difference ignores those times; once it returns -1, the two lists
 * match index by index. tick_times relies on that: it finds playback and the tick limits in the
 * host's list alone, then looks up the same indices in the DOS list.
 */
#include "capture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/vgm.h"

namespace capture {

namespace {

constexpr uint8_t YM = 0;
constexpr uint8_t TIMER_B_VALUE = 0x12;
constexpr uint8_t TIMER_CONTROL = 0x14;
// Timer B's flag reset, its interrupt enabled, the timer running: a tick's
// last write, and the start of playback.
constexpr uint8_t TIMER_B_RUN = 0x2A;
// Detection's loads: the shortest period (the search) and the longest (the
// clock measurement).
constexpr uint8_t SEARCH_LOAD = 255;
constexpr uint8_t MEASURE_LOAD = 0;
// Quiet before a burst of writes that makes it a tick of its own, on the
// system timer: no tick's writes are spread that far apart.
constexpr uint64_t TICK_GAP_SAMPLES = 44;

// Low byte first. Nothing is checked here, so the caller must make sure that at + 3 lies inside b.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                               static_cast<uint32_t>(b[at + 3]) << 24);
}

bool is(const Write& w, uint8_t reg, uint8_t value) {
  return w.chip == YM && w.reg == reg && w.value == value;
}

}  // namespace

Vgm read(const std::string& path) {
  Vgm v;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < sim::VGM_DATA_START || b[0] != 'V' || b[1] != 'g' || b[2] != 'm' || b[3] != ' ') {
    v.error = path + " is no VGM file (" + std::to_string(b.size()) + " bytes)";
    return v;
  }
  v.ym_hz = get32(b, sim::VGM_YM2151_CLOCK);
  v.saa_hz = get32(b, sim::VGM_SAA1099_CLOCK) & ~sim::VGM_DUAL_CHIP;
  // The stored offset counts from its own field, not from the start of the file: a stored 12 means
  // 12 bytes past VGM_DATA_OFFSET.
  size_t i = sim::VGM_DATA_OFFSET + get32(b, sim::VGM_DATA_OFFSET);
  uint64_t t = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    // A write or long wait cut off by the end of the file fails its size test and ends in the last
    // branch as an error.
    if ((c == sim::VGM_CMD_YM2151 || c == sim::VGM_CMD_SAA1099) && i + 2 < b.size()) {
      Write w;
      w.sample = t;
      if (c == sim::VGM_CMD_YM2151) {
        w.reg = b[i + 1];
      } else {
        // The register byte also carries the bit that selects the second SAA1099, so it is split
        // into chip and bare register number.
        w.chip = b[i + 1] & sim::VGM_SECOND_CHIP ? 2 : 1;
        w.reg = static_cast<uint8_t>(b[i + 1] & ~sim::VGM_SECOND_CHIP);
      }
      w.value = b[i + 2];
      v.writes.push_back(w);
      i += 3;
    } else if (c == sim::VGM_CMD_WAIT && i + 2 < b.size()) {
      // Low byte first: 0x10 0x27 is a wait of 10000 samples.
      t += b[i + 1] | b[i + 2] << 8;
      i += 3;
    } else if (c == sim::VGM_CMD_WAIT_735) {
      t += 735;
      ++i;
    } else if (c == sim::VGM_CMD_WAIT_882) {
      t += 882;
      ++i;
    } else if ((c & 0xF0) == sim::VGM_CMD_WAIT_SHORT) {
      // The low four bits hold the wait less one: 3 waits 4 samples, and the range is 1 to 16.
      t += (c & 0x0F) + 1u;
      ++i;
    } else if (c == sim::VGM_CMD_END) {
      return v;
    } else {
      char what[64];
      std::snprintf(what, sizeof what, "command 0x%02X at 0x%zX", c, i);
      // The length of an unknown command is not known, so reading cannot go on. The writes before
      // it stay in the result; only error tells that the list is incomplete.
      v.error = path + ": " + what;
      return v;
    }
  }
  v.error = path + " has no end command";
  return v;
}

long first_difference(const std::vector<Write>& host, const std::vector<Write>& dos) {
  size_t n = std::min(host.size(), dos.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(host[i] == dos[i])) return static_cast<long>(i);
  }
  // When one list is the beginning of the other, the difference is where the shorter ends: 5 equal
  // writes against 7 give 5.
  return host.size() == dos.size() ? -1 : static_cast<long>(n);
}

TickTimes tick_times(const std::vector<Write>& host, const std::vector<Write>& dos) {
  TickTimes r;
  // Only the lengths are compared here; that the contents match is the caller's to check.
  if (host.size() != dos.size() || host.empty()) return r;
  // Playback's start.
  size_t start = 0;
  for (size_t i = 1; i < host.size(); ++i) {
    const Write& before = host[i - 1];
    if (is(host[i], TIMER_CONTROL, TIMER_B_RUN) && before.chip == YM &&
        before.reg == TIMER_B_VALUE && before.value != SEARCH_LOAD &&
        before.value != MEASURE_LOAD) {
      start = i;
      r.timer_b = true;
      break;
    }
  }
  if (!r.timer_b) {
    // After the chip's attach (its last 0x14 write), and after the burst of
    // writes it is part of: the SAA1099s' attach, and in DOSBox the
    // information block, come before the timer starts.
    for (size_t i = 0; i < host.size(); ++i) {
      if (host[i].chip == YM && host[i].reg == TIMER_CONTROL) start = i + 1;
    }
    while (start > 0 && start < host.size() &&
           host[start].sample - host[start - 1].sample <= TICK_GAP_SAMPLES) {
      ++start;
    }
    if (start >= host.size()) return r;
  }
  // Each tick as the first and last write's index.
  std::vector<std::pair<size_t, size_t>> ticks;
  if (r.timer_b) {
    // A tick runs from the write after one TIMER_B_RUN up to and including the next. Writes after
    // the last one belong to no tick.
    size_t first = start + 1;
    for (size_t i = start + 1; i < host.size(); ++i) {
      if (is(host[i], TIMER_CONTROL, TIMER_B_RUN)) {
        ticks.emplace_back(first, i);
        first = i + 1;
      }
    }
  } else {
    size_t first = start;
    // One step past the end closes the last tick, which has no gap after it.
    for (size_t i = start + 1; i <= host.size(); ++i) {
      if (i == host.size() || host[i].sample - host[i - 1].sample > TICK_GAP_SAMPLES) {
        ticks.emplace_back(first, i - 1);
        first = i;
      }
    }
  }
  if (ticks.empty()) return r;
  // Positive when DOS is late: 110 samples from start to write i on DOS against 100 on the host
  // give 10.
  auto offset = [&](size_t i) {
    int64_t d = static_cast<int64_t>(dos[i].sample - dos[start].sample);
    int64_t h = static_cast<int64_t>(host[i].sample - host[start].sample);
    return d - h;
  };
  r.found = true;
  r.ticks = ticks.size();
  r.start_min = r.end_min = INT64_MAX;
  r.start_max = r.end_max = INT64_MIN;
  for (const auto& t : ticks) {
    r.start_min = std::min(r.start_min, offset(t.first));
    r.start_max = std::max(r.start_max, offset(t.first));
    r.end_min = std::min(r.end_min, offset(t.second));
    r.end_max = std::max(r.end_max, offset(t.second));
  }
  return r;
}

std::string TickTimes::describe() const {
  if (!found) return "no playback found";
  char text[200];
  // The larger of -min and max is the greatest distance either way: -30..+12 gives 30 samples,
  // about 0.680 ms.
  std::snprintf(text, sizeof text,
                "%zu ticks on %s, DOS - host from playback's start: tick start %+lld..%+lld "
                "samples (%.3f ms at most), tick end %+lld..%+lld (%.3f ms)",
                ticks, timer_b ? "timer B" : "the system timer", static_cast<long long>(start_min),
                static_cast<long long>(start_max), std::max(-start_min, start_max) * SAMPLE_MS,
                static_cast<long long>(end_min), static_cast<long long>(end_max),
                std::max(-end_min, end_max) * SAMPLE_MS);
  return text;
}

}  // namespace capture
