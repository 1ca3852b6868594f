/*
 * Reads two VGM captures into lists of timed register writes and measures, tick by tick, how far
 * the DOS list lags the host's. Reading adds up the wait commands into a running sample count that
 * stamps each chip write. The comparison then splits the host's list into ticks and applies the
 * same indices to the DOS list, so the two must first be known to hold the same writes;
 * first_difference tells that. Every lag is taken from playback's start in its own capture, which
 * cancels any difference in the time taken before it.
 */
#include "capture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "hw/ym2151.h"
#include "sim/vgm.h"

namespace capture {

namespace {

constexpr uint8_t YM = 0;
// Timer B's flag reset, its interrupt enabled, the timer running: a tick's
// last write, and the start of playback.
constexpr uint8_t TIMER_B_RUN = YM_TIMER_RESET_B | YM_TIMER_ENABLE_B | YM_TIMER_LOAD_B;
// Detection's loads: the shortest period (the search) and the longest (the
// clock measurement).
constexpr uint8_t SEARCH_LOAD = 255;
constexpr uint8_t MEASURE_LOAD = 0;
// Quiet before a burst of writes that makes it a tick of its own, on the
// system timer: no tick's writes are spread that far apart.
constexpr uint64_t TICK_GAP_SAMPLES = 44;

// Least significant byte first. The top byte is widened before its shift so that a set high bit
// does not land in a signed int. The caller must make sure that four bytes are there.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                               static_cast<uint32_t>(b[at + 3]) << 24);
}

bool is(const Write& w, uint8_t reg, uint8_t value) {
  return w.chip == YM && w.reg == reg && w.value == value;
}

// The ticks of playback (TickTimes says where it starts and how the ticks
// are told apart), for two captures whose writes are the same; none when no
// playback is found.
std::vector<Tick> playback_ticks(const std::vector<Write>& host, const std::vector<Write>& dos,
                                 bool* timer_b) {
  std::vector<Tick> r;
  bool on_b = false;
  *timer_b = false;
  // Only the lengths are compared here; that the contents match is the caller's part.
  if (host.size() != dos.size() || host.empty()) return r;
  // Playback's start.
  size_t start = 0;
  // Starts at 1 because each write is judged with the one just before it. The first match ends the
  // search, so the restarts that end later ticks cannot move the start.
  for (size_t i = 1; i < host.size(); ++i) {
    const Write& before = host[i - 1];
    if (is(host[i], YM_REG_TIMER_CONTROL, TIMER_B_RUN) && before.chip == YM &&
        before.reg == YM_REG_TIMER_B && before.value != SEARCH_LOAD &&
        before.value != MEASURE_LOAD) {
      start = i;
      on_b = true;
      break;
    }
  }
  if (!on_b) {
    // After the chip's attach (its last 0x14 write), and after the burst of
    // writes it is part of: the SAA1099s' attach, and in DOSBox the
    // information block, come before the timer starts.
    for (size_t i = 0; i < host.size(); ++i) {
      if (host[i].chip == YM && host[i].reg == YM_REG_TIMER_CONTROL) start = i + 1;
    }
    // With the last attach write at sample 100 and others at 110, 150 and 200, the gaps are 10, 40
    // and 50: the first two are within 44 and skipped, and playback starts at the write at 200.
    while (start > 0 && start < host.size() &&
           host[start].sample - host[start - 1].sample <= TICK_GAP_SAMPLES) {
      ++start;
    }
    if (start >= host.size()) return r;
  }
  *timer_b = on_b;
  // Positive when DOS is later: 130 samples after the start there against 100 on the host gives
  // 30.
  auto offset = [&](size_t i) {
    int64_t d = static_cast<int64_t>(dos[i].sample - dos[start].sample);
    int64_t h = static_cast<int64_t>(host[i].sample - host[start].sample);
    return d - h;
  };
  auto add = [&](size_t first, size_t last) {
    Tick t;
    t.first = first;
    t.last = last;
    for (size_t i = first; i <= last; ++i) ++(host[i].chip == YM ? t.ym_writes : t.saa_writes);
    t.start_lag = offset(first);
    t.end_lag = offset(last);
    r.push_back(t);
  };
  if (on_b) {
    // The write that starts the timer is the zero point and belongs to no tick. Writes after the
    // last restart are left out, as no restart closes them.
    size_t first = start + 1;
    for (size_t i = start + 1; i < host.size(); ++i) {
      if (is(host[i], YM_REG_TIMER_CONTROL, TIMER_B_RUN)) {
        add(first, i);
        first = i + 1;
      }
    }
  } else {
    size_t first = start;
    // Runs one past the last write so that the final burst is closed too; the end test comes first
    // and keeps the gap test from reading beyond the list.
    for (size_t i = start + 1; i <= host.size(); ++i) {
      if (i == host.size() || host[i].sample - host[i - 1].sample > TICK_GAP_SAMPLES) {
        add(first, i - 1);
        first = i;
      }
    }
  }
  return r;
}

}  // namespace

Vgm read(const std::string& path) {
  Vgm v;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves no bytes and is refused here, the size being tested before
  // any byte is read.
  if (b.size() < sim::VGM_DATA_START || b[0] != 'V' || b[1] != 'g' || b[2] != 'm' || b[3] != ' ') {
    v.error = path + " is no VGM file (" + std::to_string(b.size()) + " bytes)";
    return v;
  }
  v.ym_hz = get32(b, sim::VGM_YM2151_CLOCK);
  v.saa_hz = get32(b, sim::VGM_SAA1099_CLOCK) & ~sim::VGM_DUAL_CHIP;
  // The stored offset counts from its own field's position, hence the addition.
  size_t i = sim::VGM_DATA_OFFSET + get32(b, sim::VGM_DATA_OFFSET);
  uint64_t t = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    // A command cut off by the end of the file fails the length test and falls through to the
    // error branch below.
    if ((c == sim::VGM_CMD_YM2151 || c == sim::VGM_CMD_SAA1099) && i + 2 < b.size()) {
      Write w;
      w.sample = t;
      if (c == sim::VGM_CMD_YM2151) {
        w.reg = b[i + 1];
      } else {
        w.chip = b[i + 1] & sim::VGM_SECOND_CHIP ? 2 : 1;
        w.reg = static_cast<uint8_t>(b[i + 1] & ~sim::VGM_SECOND_CHIP);
      }
      w.value = b[i + 2];
      v.writes.push_back(w);
      i += 3;
    } else if (c == sim::VGM_CMD_WAIT && i + 2 < b.size()) {
      t += b[i + 1] | b[i + 2] << 8;
      i += 3;
    } else if (c == sim::VGM_CMD_WAIT_735) {
      t += 735;
      ++i;
    } else if (c == sim::VGM_CMD_WAIT_882) {
      t += 882;
      ++i;
    } else if ((c & 0xF0) == sim::VGM_CMD_WAIT_SHORT) {
      // The low four bits hold the wait less one, so 0 to 15 mean 1 to 16 samples.
      t += (c & 0x0F) + 1u;
      ++i;
    } else if (c == sim::VGM_CMD_END) {
      return v;
    } else {
      char what[64];
      std::snprintf(what, sizeof what, "command 0x%02X at 0x%zX", c, i);
      v.error = path + ": " + what;
      return v;
    }
  }
  v.error = path + " has no end command";
  return v;
}

// Times play no part, since Write's equality ignores them. Where one list is the beginning of the
// other, the shorter length is returned: 5 for lists of 5 and 7.
long first_difference(const std::vector<Write>& host, const std::vector<Write>& dos) {
  size_t n = std::min(host.size(), dos.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(host[i] == dos[i])) return static_cast<long>(i);
  }
  return host.size() == dos.size() ? -1 : static_cast<long>(n);
}

int64_t TickBound::end(const Tick& t) const {
  double us = t.ym_writes * ym_write_us + t.saa_writes * saa_write_us;
  return start + static_cast<int64_t>(us * SAMPLES_PER_US);
}

TickTimes tick_times(const std::vector<Write>& host, const std::vector<Write>& dos,
                     const TickBound& bound) {
  TickTimes r;
  r.bound = bound;
  std::vector<Tick> all = playback_ticks(host, dos, &r.timer_b);
  if (all.empty()) return r;
  r.found = true;
  r.ticks = all.size();
  r.start_min = INT64_MAX;
  r.start_max = INT64_MIN;
  int64_t least_room = INT64_MAX;
  for (size_t k = 0; k < all.size(); ++k) {
    const Tick& t = all[k];
    r.start_min = std::min(r.start_min, t.start_lag);
    r.start_max = std::max(r.start_max, t.start_lag);
    if (t.start_lag < -bound.start || t.start_lag > bound.start) ++r.starts_out;
    TickTimes::Held held = {k, t, bound.end(t)};
    // The distance to the closer edge, negative once outside. For edges -44 and 47, a lag of 40
    // leaves 7 and a lag of -50 gives -6.
    int64_t room = std::min(held.end_bound - t.end_lag, t.end_lag + bound.start);
    if (room < 0) ++r.ends_out;
    if (room < least_room) {
      least_room = room;
      r.nearest = held;
    }
    // The first tick is taken regardless, as every lag may be below the zero that latest begins
    // with.
    if (k == 0 || t.end_lag > r.latest.tick.end_lag) r.latest = held;
    double us = (t.end_lag - t.start_lag) / SAMPLES_PER_US;
    // Only ticks written almost wholly to one chip count, so that the lag gathered can be put down
    // to that chip's writes. A lag growing from 2 to 11 samples is about 204 us, or 6 us a write
    // over 34 writes.
    if (t.ym_writes >= 30 && t.saa_writes <= 2) {
      r.ym_write_us = std::max(r.ym_write_us, us / t.ym_writes);
    }
    if (t.saa_writes >= 10 && t.ym_writes <= 4) {
      r.saa_write_us = std::max(r.saa_write_us, us / t.saa_writes);
    }
  }
  return r;
}

std::string TickTimes::describe() const {
  if (!found) return "no playback found";
  auto per_write = [](double us) {
    if (us < 0) return std::string("-");
    char t[24];
    std::snprintf(t, sizeof t, "%.1f us", us);
    return std::string(t);
  };
  auto said = [this](const Held& h) {
    char t[200];
    // The casts match %lld whatever type int64_t is on the platform.
    std::snprintf(t, sizeof t,
                  "tick %zu (%u YM2151 and %u SAA1099 writes), its first write %+lld, its last "
                  "%+lld samples (%.3f ms), held to %lld..%+lld",
                  h.number, h.tick.ym_writes, h.tick.saa_writes,
                  static_cast<long long>(h.tick.start_lag), static_cast<long long>(h.tick.end_lag),
                  h.tick.end_lag * SAMPLE_MS, static_cast<long long>(-bound.start),
                  static_cast<long long>(h.end_bound));
    return std::string(t);
  };
  char text[300];
  std::snprintf(text, sizeof text,
                "%zu ticks on %s, DOS - host from playback's start: first writes %+lld..%+lld "
                "samples, %zu beyond %lld either way; last writes beyond their bounds: %zu",
                ticks, timer_b ? "timer B" : "the system timer", static_cast<long long>(start_min),
                static_cast<long long>(start_max), starts_out, static_cast<long long>(bound.start),
                ends_out);
  return std::string(text) + "; the latest: " + said(latest) +
         "; the nearest its bound: " + said(nearest) + "; a write took longer by at most " +
         per_write(ym_write_us) + " (YM2151), " + per_write(saa_write_us) + " (SAA1099)";
}

}  // namespace capture
