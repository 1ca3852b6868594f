#include "measure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "discovery/card_discovery.h"
#include "frontend/tallop.h"
#include "hw/pc.h"
#include "hw/saaym.h"
#include "hw/ym2151.h"
#include "music/file_image.h"
#include "music/zsm_player.h"
#include "sim/card.h"
#include "sim/vgm.h"

namespace bench {

namespace {

using sim::Picos;

// The tick handler's looks besides the chip's status: the 8259's in-service
// register on line 7 (OCW3, read, OCW3 back), and the 8254's counter 0
// (the latch command, then its low and high byte), which timer B's ticks
// read where two of their periods fit in the counter's cycle of 54.9 ms
// with half a period to spare.
constexpr Picos IN_SERVICE_CHECK_ACCESSES = 3;
constexpr Picos PIT_READ_BACK_ACCESSES = 3;
constexpr Picos PERIODS_COUNTED_BELOW =
    uint64_t{PIT_FULL_COUNT} * sim::PS_PER_S / PIT_INPUT_HZ * 2 / 5;
constexpr uint8_t SYSTEM_TIMER_VECTOR = PIC1_VECTOR_BASE;

// Runs body(result) in a forked child and copies the record back.
template <typename Result, typename Body>
bool run_in_child(Body body, Result& out) {
  // The record crosses the pipe as raw bytes, so it may hold no strings, vectors or pointers to
  // the child's memory.
  static_assert(std::is_trivially_copyable<Result>::value, "a plain record");
  int fd[2];
  if (pipe(fd) != 0) return false;
  // Text still in the buffers would be copied by the fork and could come out twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fd[0]);
    close(fd[1]);
    return false;
  }
  if (pid == 0) {
    close(fd[0]);
    // Starts as all zeros, so a body that returns early sends a record whose ok or played is
    // false.
    Result r{};
    body(r);
    const char* p = reinterpret_cast<const char*>(&r);
    size_t left = sizeof r;
    // A write may take only part of the bytes, so it goes on until all are sent. On an error the
    // child's exit status tells the parent.
    while (left > 0) {
      ssize_t n = write(fd[1], p, left);
      if (n <= 0) _exit(1);
      p += n;
      left -= static_cast<size_t>(n);
    }
    // Leaves without the exit handlers and buffer flushes that belong to the parent.
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or the read below would wait for ever when
  // the child dies without writing.
  close(fd[1]);
  Result r{};
  char* p = reinterpret_cast<char*>(&r);
  size_t got = 0;
  while (got < sizeof r) {
    ssize_t n = read(fd[0], p + got, sizeof r - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A short record, a signal or a nonzero status all count as failure, and out is then left as it
  // was.
  if (got != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  out = r;
  return true;
}

// What the program printed since the last boot. It is filled in the child, so the parent's copy
// stays empty.
std::string console;

// A fresh machine as the host program would build it from TALLOP_SIM, with
// the program's output kept off the benchmark's tables.
void boot(uint8_t irq, uint32_t ym_hz, const std::string& vgm) {
  sim::Config cfg;
  cfg.speed = sim::Speed::max;
  cfg.card_irq = irq;
  cfg.ym_clock_hz = ym_hz;
  cfg.vgm_path = vgm;
  sim::reset(cfg);
  console.clear();
  sim::console_capture(&console);
}

// Looks for the program's exact wording, so a changed message there needs the same change in the
// callers here.
bool printed(const char* text) {
  return console.find(text) != std::string::npos;
}

// The arguments are built as main would get them: writable strings and a null pointer at the end.
int run_program(const std::string& zsm) {
  std::string name = zsm;
  char prog[] = "tallop";
  char* argv[] = {prog, &name[0], nullptr};
  return tallop_main(2, argv);
}

// The start and end are virtual times taken directly around run_playback, without discovery or
// loading.
struct Playback {
  CardConfig card;
  Picos start;
  Picos end;
};

// load_and_play's steps, with the interrupt log on around the playback.
bool play_logged(const std::string& zsm, Playback& p) {
  p.card = discover_card(true);
  if (p.card.base_port == 0) return false;
  FileImage* image = nullptr;
  if (ram_load_file(image, zsm.c_str()) != LoadResult::loaded) {
    // The image is released on each way out after the load was tried, the failed load included.
    free_file_image(image);
    return false;
  }
  // A chip that discovery marks as not used gets a null handler.
  RegisterWriteHandler ym = p.card.ym_clock != YmClock::not_used ? ym_stream_write : nullptr;
  RegisterWriteHandler psg = p.card.saa_clock != SaaClock::not_used ? psg_write : nullptr;
  if (player_init(image, ym, psg) != PlayerInit::ready) {
    free_file_image(image);
    return false;
  }
  p.start = sim::now();
  sim::interrupt_log_start();
  run_playback(p.card, zsm.c_str(), 0);
  sim::interrupt_log_stop();
  p.end = sim::now();
  free_file_image(image);
  return sim::end_of_run_problems().empty();
}

// The vector the CPU takes: the card's line 2 arrives as IRQ 9.
uint8_t tick_vector(const CardConfig& card) {
  if (card.irq == 0) return SYSTEM_TIMER_VECTOR;
  uint8_t irq = sim::irq_of_bus_line(card.irq);
  return static_cast<uint8_t>(irq >= PIC_LINES ? PIC2_VECTOR_BASE + irq - PIC_LINES
                                               : PIC1_VECTOR_BASE + irq);
}

// The tick interrupts taken during playback (not the BIOS clock's).
std::vector<sim::InterruptSpan> tick_spans(const CardConfig& card) {
  std::vector<sim::InterruptSpan> out;
  for (const sim::InterruptSpan& s : sim::interrupt_log()) {
    // Only interrupts at depth 0 count, so one taken inside another does not add a tick.
    if (s.depth == 0 && s.vector == tick_vector(card)) out.push_back(s);
  }
  return out;
}

double rate_hz(Picos first, Picos last, size_t count) {
  if (count < 2 || last <= first) return 0;
  // There is one interval fewer than there are interrupts: 301 of them over 2 s are 150 Hz. Fewer
  // than two, or no time between them, gives 0, which callers take as not measured.
  return static_cast<double>(count - 1) * 1e12 / static_cast<double>(last - first);
}

double to_us(Picos t) {
  return static_cast<double>(t) / 1e6;
}

// The first moment the YM2151 reads ready after a data write at t: the
// 64th clock edge after it, as the chip counts them.
Picos ym_ready_at(Picos t, uint32_t hz) {
  // Counts in chip clocks, not in plain time, because the chip becomes ready on an edge: 64 clocks
  // at 3.579545 MHz are about 17.88 us. The last step moves on by 1 ps when the converted time
  // still falls before that edge.
  uint64_t clock = sim::muldiv(t, hz, sim::PS_PER_S) + YM_BUSY_CLOCKS;
  Picos at = sim::muldiv(clock, sim::PS_PER_S, hz);
  if (sim::muldiv(at, hz, sim::PS_PER_S) < clock) ++at;
  return at;
}

// The least time a tick with these chip writes can take on the bus (see
// TickStats). last_ym: when the YM2151 last took a data byte before the
// tick, for the busy time that is left of it.
Picos tick_floor(Picos entry, const std::vector<sim::ChipWrite>& writes, size_t first, size_t end,
                 Picos last_ym, bool have_last_ym, bool card_line, bool via_irq9, Picos eoi,
                 Picos card_checks, uint32_t ym_hz) {
  const Picos access = sim::PORT_ACCESS_COST;
  Picos t = entry;
  if (via_irq9) t += access;   // the BIOS ends IRQ 9 at the second controller first
  if (card_line) t += access;  // the status read that finds the timer-B flag
  t += card_checks;
  bool restart_last = card_line && end > first && writes[end - 1].chip == sim::Chip::ym2151 &&
                      writes[end - 1].reg == YM_REG_TIMER_CONTROL;
  for (size_t k = first; k < end; ++k) {
    if (restart_last && k == end - 1) t += eoi;  // the EOI comes before the restart
    if (writes[k].chip != sim::Chip::ym2151) {
      t += 2 * access;
      continue;
    }
    if (have_last_ym) t = std::max(t, ym_ready_at(last_ym, ym_hz));
    t += 3 * access;  // ready read, address write, status read
    last_ym = t;
    have_last_ym = true;
    t += access;  // the data write
  }
  if (!restart_last) t += eoi;
  return t - entry;
}

}  // namespace

bool measure_speed(const std::string& zsm, const std::string& vgm_out, SpeedResult& out) {
  return run_in_child(
      [&](SpeedResult& r) {
        // A new file, as a first run makes it: rewriting an old one costs the
        // file system a flush at close that has nothing to do with us.
        std::remove(vgm_out.c_str());
        auto t0 = std::chrono::steady_clock::now();
        boot(5, CARD_YM_CLOCK_3_58MHZ_HZ, vgm_out);
        run_program(zsm);
        sim::card_finish();
        bool clean = sim::end_of_run_problems().empty();
        auto t1 = std::chrono::steady_clock::now();
        r.wall_s = std::chrono::duration<double>(t1 - t0).count();
        r.virtual_ps = sim::now();
        r.capture_samples = static_cast<uint32_t>(sim::vgm_sample_at(sim::now()));
        r.played = clean && printed("Playing");
      },
      out);
}

bool measure_ticks(const std::string& zsm, uint8_t irq, uint32_t ym_hz, TickStats& out) {
  return run_in_child(
      [&](TickStats& r) {
        boot(irq, ym_hz, "");
        Playback p{};
        if (!play_logged(zsm, p)) return;
        r.irq_found = p.card.irq;
        const bool card_line = p.card.irq != 0;
        const Picos eoi = (p.card.irq == 2 ? 2 : 1) * sim::PORT_ACCESS_COST;
        const std::vector<sim::ChipWrite>& writes = sim::card_writes();
        std::vector<sim::InterruptSpan> ticks = tick_spans(p.card);
        if (ticks.size() < 2) return;
        // What a timer-B tick reads besides: on line 7 whether its line is
        // in service (a spurious IRQ 7 is not), and where the system timer's
        // counter can tell two of its periods apart, the counter.
        Picos card_checks = 0;
        if (card_line) {
          if (p.card.irq == PIC_SPURIOUS_LINE) card_checks += IN_SERVICE_CHECK_ACCESSES;
          if (ticks[1].entry - ticks[0].entry < PERIODS_COUNTED_BELOW) {
            card_checks += PIT_READ_BACK_ACCESSES;
          }
          card_checks *= sim::PORT_ACCESS_COST;
        }

        size_t w = 0;
        Picos last_ym = 0;
        bool have_last_ym = false;
        Picos sum = 0, sum_floor = 0, worst = 0, worst_floor = 0;
        for (const sim::InterruptSpan& s : ticks) {
          for (; w < writes.size() && writes[w].at < s.entry; ++w) {
            if (writes[w].chip == sim::Chip::ym2151) {
              last_ym = writes[w].at;
              have_last_ym = true;
            }
          }
          size_t first = w;
          size_t end = w;
          while (end < writes.size() && writes[end].at < s.exit) ++end;
          Picos floor = tick_floor(s.entry, writes, first, end, last_ym, have_last_ym, card_line,
                                   p.card.irq == 2, eoi, card_checks, ym_hz);
          Picos took = s.exit - s.entry;
          sum += took;
          sum_floor += floor;
          if (took > worst) {
            worst = took;
            worst_floor = floor;
          }
          double ratio = static_cast<double>(took) / static_cast<double>(floor);
          if (ratio > r.max_ratio) {
            r.max_ratio = ratio;
            r.max_ratio_us = to_us(took);
          }
          for (size_t k = first; k < end; ++k) {
            if (writes[k].chip == sim::Chip::ym2151) {
              ++r.ym_writes;
            } else {
              ++r.saa_writes;
            }
          }
        }
        r.ticks = static_cast<uint32_t>(ticks.size());
        r.period_us = 1e6 / rate_hz(ticks.front().entry, ticks.back().entry, ticks.size());
        r.mean_us = to_us(sum) / static_cast<double>(ticks.size());
        r.mean_floor_us = to_us(sum_floor) / static_cast<double>(ticks.size());
        r.worst_us = to_us(worst);
        r.worst_floor_us = to_us(worst_floor);
        r.ok = true;
      },
      out);
}

namespace {

// The sample position of every mark write in a capture.
std::vector<uint64_t> mark_samples(const std::vector<uint8_t>& vgm) {
  // Adds up the wait commands to get the sample position at which each write lies.
  std::vector<uint64_t> out;
  uint64_t sample = 0;
  size_t at = sim::VGM_DATA_START;
  while (at < vgm.size()) {
    uint8_t cmd = vgm[at];
    if (cmd == sim::VGM_CMD_END) break;
    if ((cmd == sim::VGM_CMD_YM2151 || cmd == sim::VGM_CMD_SAA1099) && at + 2 < vgm.size()) {
      // Zeros written to this register are not marks; accuracy_file writes 1 to 255 only.
      if (cmd == sim::VGM_CMD_YM2151 && vgm[at + 1] == MARK_REGISTER && vgm[at + 2] != 0) {
        out.push_back(sample);
      }
      at += 3;
    } else if (cmd == sim::VGM_CMD_WAIT && at + 2 < vgm.size()) {
      // The wait is 16 bits, low byte first: 10 27 is 10,000 samples.
      sample += static_cast<uint64_t>(vgm[at + 1] | (vgm[at + 2] << 8));
      at += 3;
    } else if (cmd == sim::VGM_CMD_WAIT_735) {
      sample += 735;
      ++at;
    } else if (cmd == sim::VGM_CMD_WAIT_882) {
      sample += 882;
      ++at;
    } else if ((cmd & 0xF0) == sim::VGM_CMD_WAIT_SHORT) {
      // The low four bits hold the wait less one, so a single byte covers 1 to 16 samples.
      sample += (cmd & 0x0F) + 1u;
      ++at;
    } else {
      // A command cut off by the end of the data lands here as well. With no marks the capture's
      // rate stays 0 and the measurement fails.
      out.clear();  // not a command of this capture: say nothing rather than guess
      break;
    }
  }
  return out;
}

}  // namespace

bool measure_accuracy(const std::string& zsm, uint8_t irq, uint32_t ym_hz, AccuracyResult& out) {
  return run_in_child(
      [&](AccuracyResult& r) {
        boot(irq, ym_hz, "");
        // Read before playback, while the vector still holds the BIOS's own handler. On the system
        // timer the player's handler sits on the same vector, so BIOS ticks are told apart by
        // handler and not by vector.
        const sim::Handler bios_clock = sim::vector(SYSTEM_TIMER_VECTOR);
        Playback p{};
        if (!play_logged(zsm, p)) return;
        r.irq_found = p.card.irq;
        r.ym_mode_found = static_cast<uint8_t>(p.card.ym_clock);
        std::vector<sim::InterruptSpan> ticks = tick_spans(p.card);
        r.ticks = static_cast<uint32_t>(ticks.size());
        if (ticks.size() >= 2)
          r.tick_hz = rate_hz(ticks.front().entry, ticks.back().entry, ticks.size());

        std::vector<Picos> bios;
        for (const sim::InterruptSpan& s : sim::interrupt_log()) {
          if (s.handler == bios_clock && s.entry >= p.start && s.entry <= p.end) {
            bios.push_back(s.entry);
          }
        }
        r.bios_ticks = static_cast<uint32_t>(bios.size());
        if (bios.size() >= 2) r.bios_hz = rate_hz(bios.front(), bios.back(), bios.size());

        std::vector<uint64_t> marks = mark_samples(sim::card_vgm());
        r.marks = static_cast<uint32_t>(marks.size());
        if (marks.size() >= 2 && marks.back() > marks.front()) {
          r.capture_hz = static_cast<double>(marks.size() - 1) * sim::VGM_SAMPLE_RATE /
                         static_cast<double>(marks.back() - marks.front());
        }
        // All three rates must be there, so the file has to play long enough for at least two BIOS
        // interrupts, which come about 55 ms apart.
        r.ok = r.tick_hz > 0 && r.capture_hz > 0 && r.bios_hz > 0;
      },
      out);
}

bool measure_memory(const std::string& zsm, MemoryResult& out) {
  return run_in_child(
      [&](MemoryResult& r) {
        boot(5, CARD_YM_CLOCK_3_58MHZ_HZ, "");
        run_program(zsm);
        r.peak_bytes = sim::dos_peak_bytes();
        r.played = printed("Playing");
        r.refused = printed("Insufficient memory to load file!");
        r.clean = sim::dos_blocks_in_use() == 0;
      },
      out);
}

}  // namespace bench
