// Card detection beside another device, over every period from 2 to 300 ms
// and several phases, on each candidate line and on the card's own, and
// beside spurious interrupts: the whole program plays a looping file on the
// simulated PC until Esc, and what it says and plays is judged against what
// the machine is.
//
// The judge: the card's line and clock are found wherever no other device
// raised the card's line during the quiet window (from the write that opens
// the four lines to the start of timer B for the provoked window, both read
// from the bus and the capture); where one did, the system timer. Either
// way the information block names the source that ticks, every tick comes
// from that source's interrupt at the rate it gives, and Esc ends the run
// within a tick. TALLOP_SWEEP_LIST=1 prints every case that is wrong.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "frontend/tallop.h"
#include "hw/pc.h"
#include "hw/saaym.h"
#include "hw/ym2151.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "zsm_writer.h"

namespace {

using sim::Picos;
using sim::PS_PER_MS;

constexpr uint16_t CARD = 0x240;
// Written every tick, by nothing but the file: channel 0's PMS/AMS.
constexpr uint8_t MARK_REG = YM_REG_PMS_AMS;
constexpr uint8_t MARK_VALUE = 0x5A;
constexpr uint16_t RATE_HZ = 60;
// Timer B's value for 60 Hz at each clock: 256 - clock / (1024 x 60).
constexpr uint8_t TIMER_B_60HZ_358 = 0xC6;
constexpr uint8_t TIMER_B_60HZ_4 = 0xBF;
constexpr Picos ESC_AT = 2000 * PS_PER_MS;
// Esc is read within a pass of the poll loop once the tick it came in has
// ended: far less than a tick at 60 Hz.
constexpr Picos ESC_BOUND = 20 * PS_PER_MS;

enum class Outcome {
  card_found,          // right: the card's line and clock
  system_timer_quiet,  // right: a device in the quiet window, the system timer
  system_timer_wrong,  // the card lost although its line was quiet then
  card_despite_quiet,  // the card's line taken although a device used it then
  wrong_line,          // ticks from another line than the card's, or none
  wrong_clock,         // timer B set for the other clock
  wrong_text,          // the information block names another source
  wrong_tempo,         // ticks at another rate than the source gives
  esc_late,
};

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::card_found:
      return "card's line and clock";
    case Outcome::system_timer_quiet:
      return "system timer (a device in the quiet window)";
    case Outcome::system_timer_wrong:
      return "WRONG: system timer, the line was quiet";
    case Outcome::card_despite_quiet:
      return "WRONG: the card's line, though busy in the quiet window";
    case Outcome::wrong_line:
      return "WRONG: ticks not from the card's line";
    case Outcome::wrong_clock:
      return "WRONG: timer B for the other clock";
    case Outcome::wrong_text:
      return "WRONG: the text names another source";
    case Outcome::wrong_tempo:
      return "WRONG: ticks at another rate";
    case Outcome::esc_late:
      return "WRONG: Esc not within a tick";
  }
  return "?";
}

bool right(Outcome o) {
  return o == Outcome::card_found || o == Outcome::system_timer_quiet;
}

struct Case {
  uint8_t card_irq;
  uint32_t ym_hz;
  uint8_t line;  // the other device's
  Picos period;
  Picos phase;
  bool glitch;  // its requests vanish before the acknowledge
};

std::string looping_file() {
  zsm::Stream s;
  s.ym(0x20, 0xC7).delay(1);
  zsm::Header h;
  h.tick_rate = RATE_HZ;
  h.loop_offset = s.offset();
  s.ym(MARK_REG, MARK_VALUE).delay(1).end();
  return zsm::write_temp_file(zsm::build(h, s));
}

// The vector of the top-level interrupt span t falls in, or -1.
int span_vector(const std::vector<sim::InterruptSpan>& spans, Picos t) {
  int v = -1;
  for (const sim::InterruptSpan& s : spans) {
    if (s.entry > t) break;
    if (s.depth == 0 && t <= s.exit) v = s.vector;
  }
  return v;
}

// Whether the timer B start of the provoked window (the first 0x14 write
// after timer B was loaded with 0xFF) has reached the chip.
bool provoked_window_begun() {
  bool loaded = false;
  for (const sim::ChipWrite& w : sim::card_writes()) {
    if (w.chip != sim::Chip::ym2151) continue;
    if (w.reg == 0x12 && w.value == 0xFF) loaded = true;
    if (loaded && w.reg == 0x14) return true;
  }
  return false;
}

// Looks, at each moment the other device holds the card's line high (its
// rise and the last picosecond of its pulse), whether the line is open at
// the controllers before the provoked window: then its request reached the
// CPU in the quiet window.
class QuietWatch : public sim::Device {
 public:
  explicit QuietWatch(const Case& c)
      : c_(c), width_(std::min(c.period / 2, PS_PER_MS)), next_(c.phase ? c.phase : c.period) {}
  Picos next_event() const override {
    return done_ ? UINT64_MAX : next_ + (at_end_ ? width_ - 1 : 0);
  }
  void fire(Picos) override {
    if (provoked_window_begun()) {
      done_ = true;
      return;
    }
    uint8_t master = sim::pic_imr(0), slave = sim::pic_imr(1);
    bool open =
        c_.card_irq == 2 ? !(slave & 0x02) && !(master & 0x04) : !(master & (1u << c_.card_irq));
    if (open) busy = true;
    if (at_end_) next_ += c_.period;
    at_end_ = !at_end_;
  }
  bool busy = false;

 private:
  Case c_;
  Picos width_;
  Picos next_;
  bool at_end_ = false;
  bool done_ = false;
};

uint8_t card_vector(uint8_t irq) {
  return irq == 2 ? 0x71 : static_cast<uint8_t>(PIC1_VECTOR_BASE + irq);
}

Outcome run_case(const Case& c, const std::string& file) {
  sim::Config cfg;
  cfg.speed = sim::Speed::max;
  cfg.card_port = CARD;
  cfg.card_irq = c.card_irq;
  cfg.ym_clock_hz = c.ym_hz;
  cfg.keys = {{1, ESC_AT}};
  (c.glitch ? cfg.glitches : cfg.noise).push_back(sim::Noise{c.line, c.period, c.phase});
  sim::reset(cfg);
  QuietWatch quiet(c);
  if (!c.glitch && c.line == c.card_irq) sim::add_device(&quiet);
  sim::interrupt_log_start();
  std::string out;
  sim::console_capture(&out);
  std::string arg0 = "TALLOP", arg1 = "-r", arg2 = file;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  tallop_main(3, argv);
  sim::console_capture(nullptr);
  Picos ended = sim::now();
  for (const std::string& p : sim::end_of_run_problems()) ADD_FAILURE() << p;
  sim::remove_device(&quiet);
  const std::vector<sim::ChipWrite>& writes = sim::card_writes();

  bool busy_in_quiet = quiet.busy;
  bool timer_b_said = out.find("Tick Rate : YM2151 timer") != std::string::npos;
  bool system_said = out.find("Tick Rate : SYSTEM timer") != std::string::npos;
  if (!timer_b_said && !system_said) return Outcome::wrong_text;

  // Playback's timer B value: the last 0x12 write before the first tick.
  std::vector<Picos> ticks;
  for (const sim::ChipWrite& w : writes) {
    if (w.chip == sim::Chip::ym2151 && w.reg == MARK_REG && w.value == MARK_VALUE)
      ticks.push_back(w.at);
  }
  if (ticks.size() < 10) return Outcome::wrong_line;
  int timer_b_value = -1;
  for (const sim::ChipWrite& w : writes) {
    if (w.at >= ticks.front()) break;
    if (w.chip == sim::Chip::ym2151 && w.reg == 0x12) timer_b_value = w.value;
  }
  const std::vector<sim::InterruptSpan>& spans = sim::interrupt_log();
  std::map<int, size_t> by_vector;
  for (Picos t : ticks) ++by_vector[span_vector(spans, t)];
  // A tick whose edge another device's pulse swallowed is served by the
  // foreground, outside any interrupt: a few such are the card's all the same.
  size_t on_card = by_vector[card_vector(c.card_irq)];
  bool on_timer_b = on_card + by_vector[-1] == ticks.size() && 2 * on_card > ticks.size();
  bool on_system = by_vector[PIC1_VECTOR_BASE] == ticks.size();
  double hz = (ticks.size() - 1) * 1e12 / static_cast<double>(ticks.back() - ticks.front());
  uint8_t right_value = c.ym_hz == 4000000 ? TIMER_B_60HZ_4 : TIMER_B_60HZ_358;
  double timer_b_hz = c.ym_hz / (1024.0 * (256 - right_value));

  bool esc_late = ended > ESC_AT + ESC_BOUND;
  if (busy_in_quiet) {
    if (!on_system) return on_timer_b ? Outcome::card_despite_quiet : Outcome::wrong_line;
    if (!system_said) return Outcome::wrong_text;
    if (std::abs(hz / RATE_HZ - 1) > 0.002) return Outcome::wrong_tempo;
    return esc_late ? Outcome::esc_late : Outcome::system_timer_quiet;
  }
  if (on_system) return Outcome::system_timer_wrong;
  if (!on_timer_b) return Outcome::wrong_line;
  if (!timer_b_said) return Outcome::wrong_text;
  if (timer_b_value != right_value) return Outcome::wrong_clock;
  if (std::abs(hz / timer_b_hz - 1) > 0.002) return Outcome::wrong_tempo;
  return esc_late ? Outcome::esc_late : Outcome::card_found;
}

std::string ms_text(Picos t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(t) / PS_PER_MS);
  return buf;
}

// Runs every case; prints, for each device line, how many cases ended how,
// and fails with the first few wrong ones.
void sweep(const std::vector<Case>& cases) {
  std::string file = looping_file();
  std::map<std::string, std::map<Outcome, int>> table;
  std::vector<std::string> wrong;
  for (const Case& c : cases) {
    Outcome o = run_case(c, file);
    std::string row = std::string(c.glitch ? "glitch on " : "device on ") + std::to_string(c.line) +
                      ", card on " + std::to_string(c.card_irq) + " at " +
                      (c.ym_hz == 4000000 ? "4 MHz" : "3.58 MHz");
    ++table[row][o];
    if (!right(o)) {
      wrong.push_back(row + ", every " + ms_text(c.period) + " ms from " + ms_text(c.phase) + ": " +
                      outcome_name(o));
    }
  }
  for (const auto& [row, outcomes] : table) {
    std::printf("%s:", row.c_str());
    for (const auto& [o, n] : outcomes) std::printf(" %d %s;", n, outcome_name(o));
    std::printf("\n");
  }
  EXPECT_EQ(wrong.size(), 0u) << wrong.size() << " of " << cases.size() << " cases wrong";
  for (size_t i = 0; i < wrong.size() && i < 20; ++i) ADD_FAILURE() << wrong[i];
  if (getenv("TALLOP_SWEEP_LIST")) {
    for (const std::string& w : wrong) std::printf("%s\n", w.c_str());
  }
}

// Phases across the period: where in the detection the device's requests
// fall moves with it.
std::vector<Picos> phases(Picos period, int n) {
  std::vector<Picos> out;
  for (int i = 0; i < n; ++i) out.push_back(period * i / n / PS_PER_MS * PS_PER_MS);
  return out;
}

class DetectionSweep : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("SAAYM"); }
};

TEST_F(DetectionSweep, ADeviceOnAnyCandidateLineAtAnyPeriodAndPhase) {
  std::vector<Case> cases;
  for (uint8_t line : {2, 3, 5, 7}) {
    for (Picos p = 2 * PS_PER_MS; p <= 300 * PS_PER_MS; p += PS_PER_MS) {
      for (Picos phase : phases(p, 4)) cases.push_back({5, 3579545, line, p, phase, false});
    }
  }
  sweep(cases);
}

TEST_F(DetectionSweep, ADeviceOnTheCardsOwnLineOnEveryLineAndClock) {
  std::vector<Case> cases;
  for (uint8_t irq : {2, 3, 7}) {
    for (Picos p = 2 * PS_PER_MS; p <= 300 * PS_PER_MS; p += PS_PER_MS) {
      for (Picos phase : phases(p, 2)) cases.push_back({irq, 3579545, irq, p, phase, false});
    }
  }
  for (Picos p = 2 * PS_PER_MS; p <= 300 * PS_PER_MS; p += PS_PER_MS) {
    for (Picos phase : phases(p, 2)) cases.push_back({5, 4000000, 5, p, phase, false});
  }
  sweep(cases);
}

TEST_F(DetectionSweep, SpuriousInterruptsOnLines7And15) {
  // Requests that vanish on the floppy's line give spurious IRQ 7s, on the
  // disk's (14) spurious IRQ 15s; the card on 7 hears the first kind on its
  // own vector.
  std::vector<Case> cases;
  for (uint8_t irq : {5, 7}) {
    for (uint8_t line : {6, 14}) {
      for (Picos p = 2 * PS_PER_MS; p <= 300 * PS_PER_MS; p += 2 * PS_PER_MS) {
        for (Picos phase : phases(p, 2)) cases.push_back({irq, 3579545, line, p, phase, true});
      }
    }
  }
  sweep(cases);
}

}  // namespace
