#include "ticks.h"

#include <algorithm>
#include <cmath>

#include "card/ym2151.h"
#include "hw/pc.h"
#include "hw/saaym.h"
#include "hw/ym2151.h"
#include "timing/tick_timer.h"
#include "words.h"

namespace report {

namespace {

using sim::Picos;

// The clocks SAAYM's Y0 and Y1 name, the two a card's YM2151 has.
constexpr uint8_t SYSTEM_TIMER_LINE = 0;
constexpr Picos NEVER = UINT64_MAX;
constexpr uint32_t HZ_PER_MHZ = 1000000;

double seconds(Picos t) {
  return static_cast<double>(t) / static_cast<double>(sim::PS_PER_S);
}

double micros(Picos t) {
  return static_cast<double>(t) / static_cast<double>(sim::PS_PER_US);
}

// The IRQ line a vector serves, the card's bus line 2 for IRQ 9.
int line_of_vector(int16_t vector) {
  int line = vector >= PIC2_VECTOR_BASE ? vector - PIC2_VECTOR_BASE + PIC_LINES
                                        : vector - PIC1_VECTOR_BASE;
  return line == sim::BUS_LINE2_IRQ ? PIC_CASCADE_LINE : line;
}

std::string irq(int line) {
  return "IRQ " + std::to_string(line);
}

// The Y clock nearest the card's: the one the program should have taken.
uint32_t nearest_y_clock(uint32_t hz) {
  double to0 = std::fabs(static_cast<double>(hz) - CARD_YM_CLOCK_3_58MHZ_HZ);
  double to1 = std::fabs(static_cast<double>(hz) - CARD_YM_CLOCK_4MHZ_HZ);
  return to1 < to0 ? CARD_YM_CLOCK_4MHZ_HZ : CARD_YM_CLOCK_3_58MHZ_HZ;
}

std::string mhz(uint32_t hz) {
  if (hz % HZ_PER_MHZ == 0) return std::to_string(hz / HZ_PER_MHZ) + " MHz";
  return format("%.6f MHz", static_cast<double>(hz) / HZ_PER_MHZ);
}

// The machine's speed in words, and whether it is the default one.
std::string machine_words(const RunFacts& f, bool& is_default) {
  is_default =
      f.interrupt_cost == 0 && f.interrupt_port_cost == sim::PORT_ACCESS_COST && f.pass_cost == 0;
  if (is_default) {
    return "a PC where a port access takes a bus cycle (" +
           format("%g us", micros(sim::PORT_ACCESS_COST)) + ") and an interrupt costs nothing else";
  }
  std::string words, parts;
  // Only a port access cheaper than a bus cycle makes the PC faster.
  bool slower =
      f.interrupt_cost != 0 || f.pass_cost != 0 || f.interrupt_port_cost > sim::PORT_ACCESS_COST;
  bool faster = f.interrupt_port_cost < sim::PORT_ACCESS_COST;
  auto add = [&](const std::string& word, const std::string& part) {
    words += (words.empty() ? "" : " ") + word;
    parts += (parts.empty() ? "" : ", ") + part;
  };
  auto us = [](Picos t) { return format("%g", micros(t)); };
  if (f.interrupt_cost != 0) {
    add("isr=" + us(f.interrupt_cost), "each interrupt costs the CPU " + us(f.interrupt_cost) +
                                           " us besides its handler's port accesses");
  }
  if (f.interrupt_port_cost != sim::PORT_ACCESS_COST) {
    add("isrio=" + us(f.interrupt_port_cost),
        "each port access in an interrupt handler takes " + us(f.interrupt_port_cost) + " us");
  }
  if (f.pass_cost != 0) {
    add("pass=" + us(f.pass_cost),
        "each pass of the poll loop takes " + us(f.pass_cost) + " us with interrupts held off");
  }
  size_t last = parts.rfind(", ");
  if (last != std::string::npos) parts.replace(last, 2, ", and ");
  const char* pc = slower == faster ? "a PC" : slower ? "a slower PC" : "a faster PC";
  return std::string(pc) + " (TALLOP_SIM " + words + "): " + parts;
}

// The top-level interrupt span a time falls in, or nullptr.
const sim::InterruptSpan* span_at(const std::vector<sim::InterruptSpan>& top, Picos t, Picos end) {
  auto it = std::upper_bound(top.begin(), top.end(), t,
                             [](Picos v, const sim::InterruptSpan& s) { return v < s.entry; });
  if (it == top.begin()) return nullptr;
  --it;
  Picos exit = it->exit == NEVER ? end : it->exit;
  return t <= exit ? &*it : nullptr;
}

// The source's period and rate, and for timer B the clock it was set for
// and what went wrong with it.
void source_rate(const RunFacts& f, TickFigures& t) {
  uint16_t rate = t.asked_hz;
  if (rate == 0) return;
  if (!t.timer_b) {
    uint32_t divisor;
    if (rate < TICK_MIN_SYSTEM_TIMER_HZ) {
      divisor = PIT_FULL_COUNT;
    } else {
      divisor = PIT_INPUT_HZ / std::min<uint32_t>(rate, TICK_MAX_INTERRUPT_HZ);
    }
    t.period_s = static_cast<double>(divisor) / PIT_INPUT_HZ;
    t.source_hz = rate > TICK_MAX_INTERRUPT_HZ ? rate : 1 / t.period_s;
    return;
  }
  if (t.timer_b_value < 0) return;
  uint32_t steps = YM_TIMER_B_STEPS - static_cast<uint32_t>(t.timer_b_value);
  uint32_t real = f.ym_clock_hz;
  uint32_t right = nearest_y_clock(real);
  uint32_t other =
      right == CARD_YM_CLOCK_3_58MHZ_HZ ? CARD_YM_CLOCK_4MHZ_HZ : CARD_YM_CLOCK_3_58MHZ_HZ;
  uint32_t taken = right;
  if (rate > TICK_MAX_INTERRUPT_HZ) {
    // Both clocks load the same steps; the share of ticks each interrupt
    // brings is the clock's.
    if (!f.detected) taken = f.saaym_y == 1 ? CARD_YM_CLOCK_4MHZ_HZ : CARD_YM_CLOCK_3_58MHZ_HZ;
  } else if (timer_b_steps_for(right, rate) != steps && timer_b_steps_for(other, rate) == steps) {
    taken = other;
  }
  t.clock_taken_hz = taken;
  t.period_s = static_cast<double>(steps) * YM_TIMER_B_STEP_CLOCKS / real;
  t.source_hz =
      rate > TICK_MAX_INTERRUPT_HZ ? static_cast<double>(rate) * real / taken : 1 / t.period_s;
  if (taken == right) return;
  t.right_hz =
      rate > TICK_MAX_INTERRUPT_HZ
          ? static_cast<double>(rate) * real / right
          : real / (static_cast<double>(YM_TIMER_B_STEP_CLOCKS) * timer_b_steps_for(right, rate));
  std::string from = f.detected       ? "the clock the detection measured"
                     : f.saaym_y >= 0 ? "SAAYM's Y" + std::to_string(f.saaym_y)
                                      : "SAAYM gives no Y";
  double off = t.source_hz / rate - 1;
  std::string tempo = format("%.2f %% ", std::fabs(100 * off)) + (off > 0 ? "fast" : "slow");
  std::string text;
  if (rate > TICK_MAX_INTERRUPT_HZ) {
    text = "Timer B's ticks are shared out for a " + mhz(taken) + " YM2151 (" + from +
           "), but the card's runs at " + mhz(real) + ": they come at " +
           format("%.2f Hz", t.source_hz) + ", " + tempo +
           " (at its clock: " + format("%.2f Hz", t.right_hz) + ")";
  } else {
    uint32_t right_steps = timer_b_steps_for(right, rate);
    text = "Timer B loaded with " + hex2(static_cast<unsigned>(t.timer_b_value)) + " (" +
           std::to_string(steps) + " steps), the value for a " + mhz(taken) + " YM2151 (" + from +
           "), but the card's runs at " + mhz(real) + ": it ticks at " +
           format("%.2f Hz", t.source_hz) + ", " + tempo + " (" +
           hex2(YM_TIMER_B_STEPS - right_steps) + " would tick at " +
           format("%.2f Hz", t.right_hz) + ")";
  }
  t.missed.push_back(TickMissed{TickMiss::clock, text});
}

// The source the card's wiring gives the file, against the one that ticked.
void line_misses(const RunFacts& f, int line, TickFigures& t) {
  int card = f.card_irq;
  if (!t.timer_b) {
    if (card == 0) return;
    std::string not_card = "Not the card's timer B on " + irq(card) + ": ";
    if (f.detected) {
      t.missed.push_back(
          TickMissed{TickMiss::line_not_found,
                     "Not the card's timer B: the card's line, " + irq(card) + ", was not found"});
    } else if (f.saaym_irq == 0) {
      t.missed.push_back(TickMissed{TickMiss::no_line_named, not_card + "SAAYM names no line (I)"});
    } else {
      t.missed.push_back(TickMissed{
          TickMiss::line_not_served,
          not_card + "SAAYM names " + irq(f.saaym_irq) +
              ", a line the program takes no ticks on (it takes them on 2, 3, 5 and 7)"});
    }
    return;
  }
  if (line < 0 || line == card) return;
  std::string wired = card == 0 ? "no line" : irq(card);
  std::string who = f.detected ? "The ticks came on " : "SAAYM names ";
  t.missed.push_back(TickMissed{TickMiss::wrong_line,
                                who + irq(line) + ", but the card's timer B is wired to " + wired});
}

}  // namespace

// The steps the tick timer loads timer B with for rate at a clock: the
// whole steps in one tick's period (up to TICK_MAX_INTERRUPT_HZ), or the
// fewest that keep the interrupts at or below it.
uint32_t timer_b_steps_for(uint32_t clock_hz, uint16_t rate) {
  uint32_t step_hz = clock_hz / YM_TIMER_B_STEP_CLOCKS;
  uint32_t steps;
  if (rate > TICK_MAX_INTERRUPT_HZ) {
    uint32_t per = static_cast<uint32_t>(YM_TIMER_B_STEP_CLOCKS) * TICK_MAX_INTERRUPT_HZ;
    steps = (clock_hz + per - 1) / per;
  } else {
    steps = step_hz / rate;
  }
  return std::clamp<uint32_t>(steps, 1, YM_TIMER_B_STEPS);
}

TickFigures tick_figures(const RunFacts& facts, const std::vector<TickCall>& calls,
                         const std::vector<sim::ChipWrite>& card,
                         const std::vector<sim::InterruptSpan>& spans) {
  TickFigures t;
  t.asked_hz = facts.tick_rate;
  t.machine = machine_words(facts, t.default_machine);
  // The song's calls: those a stopped player takes are none of its ticks.
  std::vector<TickCall> song;
  for (const TickCall& c : calls) {
    if (c.playing) song.push_back(c);
  }
  if (song.empty()) return t;
  t.known = true;
  std::vector<sim::InterruptSpan> top;
  for (const sim::InterruptSpan& s : spans) {
    if (s.depth == 0) top.push_back(s);
  }
  // The calls, one serving for each interrupt that made any (a handler
  // without a batch handler calls once a tick). The song's ticks: those the
  // player took, but the first of a call after one that ran out of bytes in
  // the middle of a tick (it finishes that tick), and of the call in which
  // the player stopped only the one it began in (a stopped player takes
  // all it is given).
  const sim::InterruptSpan* last_span = nullptr;
  uint32_t started = 0;
  bool cut = false;
  uint32_t last_first = 0;
  for (const TickCall& c : song) {
    uint32_t first = cut && started > 0 ? started - 1 : started;
    uint32_t played = c.playing_after ? c.taken : 1;
    // A call of several ticks says where the stream stood after the last:
    // its loop, or its reading of the loop point, is put at its first.
    if (c.looped) t.pass_starts.push_back(first);
    if (t.pass_starts.empty() && t.loop_tick < 0 && facts.loop_offset != 0 &&
        c.position_after > facts.loop_offset) {
      t.loop_tick = first;
    }
    uint32_t fresh = cut && played > 0 ? played - 1 : played;
    const sim::InterruptSpan* s = span_at(top, c.at, facts.end);
    if (s && s == last_span) {
      t.serves.back().taken += played;
    } else if (s) {
      if (t.vector < 0) t.vector = s->vector;
      t.serves.push_back(
          TickServe{s->entry, s->exit == NEVER ? facts.end : s->exit, first, played, false});
    } else {
      t.serves.push_back(TickServe{c.at, c.end, first, played, true});
      t.foreground_ticks += fresh;
    }
    last_span = s;
    last_first = first;
    started += fresh;
    cut = c.cut;
  }
  t.ticks = started;
  t.first_tick = t.serves.front().at;
  t.last_tick_end = t.serves.back().end;
  const TickCall& first = song.front();
  const TickCall& last = song.back();
  // The song's ticks from the first call's start to the last's.
  if (last.at > first.at) t.measured_hz = last_first / seconds(last.at - first.at);
  if (t.asked_hz != 0 && t.measured_hz != 0) t.error = t.measured_hz / t.asked_hz - 1;

  // The source: the tick interrupts' line, or where the foreground served
  // every tick, timer B (the system timer's ticks have no flag to look at)
  // on the line SAAYM names, if it names one.
  int line = t.vector >= 0 ? line_of_vector(t.vector) : -1;
  if (line < 0 && !facts.detected && tick_source_served(facts.saaym_irq)) line = facts.saaym_irq;
  t.timer_b = t.vector < 0 || line != SYSTEM_TIMER_LINE;
  if (!t.timer_b) {
    t.source = "system timer (IRQ 0)";
  } else {
    t.source = "YM2151 timer B" + (line > 0 ? " on " + irq(line) : std::string());
  }
  if (t.timer_b) {
    for (const sim::ChipWrite& w : card) {
      if (w.at >= first.at) break;
      if (w.chip == sim::Chip::ym2151 && w.reg == YM_REG_TIMER_B) t.timer_b_value = w.value;
    }
  }
  line_misses(facts, line, t);
  source_rate(facts, t);

  double period = t.period_s != 0 ? t.period_s : (t.measured_hz != 0 ? 1 / t.measured_hz : 0);
  if (t.period_s == 0) t.period_s = period;
  double total = 0;
  for (const TickServe& s : t.serves) {
    double work = seconds(s.end - s.at);
    total += work;
    t.longest_work_s = std::max(t.longest_work_s, work);
    if (period != 0 && work > period) t.over.push_back(s);
  }
  t.over_period = static_cast<uint32_t>(t.over.size());
  t.mean_work_s = total / static_cast<double>(t.serves.size());

  // The last call's start against where the source's rate puts the ticks
  // before it; a delay under a period is the jitter of one interrupt.
  if (t.source_hz != 0 && last.at > first.at) {
    double at_rate = last_first / t.source_hz;
    double delay = seconds(last.at - first.at) - at_rate;
    if (delay > period && at_rate > 0) {
      t.delay_s = delay;
      t.delay_fraction = delay / at_rate;
    }
  }
  return t;
}

int y_of_clock(uint32_t hz) {
  return nearest_y_clock(hz) == CARD_YM_CLOCK_4MHZ_HZ ? 1 : 0;
}

FileTime file_time(const TickFigures& t, int64_t tick) {
  FileTime f;
  if (tick < 0 || t.asked_hz == 0) return f;
  int64_t in_file = tick;
  for (uint32_t start : t.pass_starts) {
    if (tick < start) break;
    ++f.pass;
    in_file = std::max<int64_t>(t.loop_tick, 0) + (tick - start);
  }
  f.s = static_cast<double>(in_file) / t.asked_hz;
  return f;
}

std::string file_time_json(int64_t tick, const FileTime& f) {
  if (tick < 0) return "\"file_s\":null,\"pass\":null";
  return "\"file_s\":" + json_number(f.s) + ",\"pass\":" + std::to_string(f.pass);
}

double file_length_s(const TickFigures& t) {
  return t.asked_hz ? static_cast<double>(t.ticks) / t.asked_hz : 0;
}

int64_t tick_at(const TickFigures& t, Picos at) {
  if (t.serves.empty() || at < t.serves.front().at) return -1;
  auto it = std::upper_bound(t.serves.begin(), t.serves.end(), at,
                             [](Picos v, const TickServe& s) { return v < s.at; });
  return (it - 1)->first;
}

std::string source_rate_text(const TickFigures& t) {
  return std::string(t.timer_b ? "timer B's " : "the system timer's ") +
         format("%.2f Hz", t.source_hz);
}

std::string tick_line(const TickFigures& t) {
  if (!t.known) return "Ticks: none came.";
  std::string s = "Ticks: " + t.source;
  if (t.foreground_ticks == t.ticks) {
    s += ", every tick served by the foreground's look at timer B's flag";
  } else if (t.foreground_ticks > 0) {
    s += " (" + count(t.foreground_ticks) + " of its " + count(t.ticks) +
         " ticks served by the foreground's look at timer B's flag, their interrupt lost)";
  }
  if (t.measured_hz > 0) s += format(", %.2f Hz", t.measured_hz);
  if (t.asked_hz > 0) {
    s += " for the file's " + std::to_string(t.asked_hz) + " Hz";
    if (t.measured_hz > 0) {
      double pct = 100 * t.error;
      if (std::fabs(pct) < 0.005) {
        s += " (on tempo)";
      } else {
        s += format(" (%.2f %% ", std::fabs(pct)) + (pct > 0 ? "fast" : "slow") + ": a minute of " +
             "music lasts " + format("%.1f s)", 60 / (1 + t.error));
      }
    }
  }
  bool interrupts = t.asked_hz > TICK_MAX_INTERRUPT_HZ;
  s += std::string("; longest ") + (interrupts ? "interrupt " : "tick ") +
       format("%.2f ms", 1000 * t.longest_work_s);
  if (t.period_s > 0) s += " of its " + format("%.1f ms", 1000 * t.period_s);
  if (t.over.empty()) {
    s += ", none outlasted its period";
  } else {
    // The longest is the worst: every serving has the source's period.
    const TickServe* worst = &t.over.front();
    for (const TickServe& o : t.over) {
      if (o.end - o.at > worst->end - worst->at) worst = &o;
    }
    s += " (" + count(static_cast<uint64_t>(std::llround(100 * t.longest_work_s / t.period_s))) +
         " %) at " + format("%.2f s", seconds(worst->at)) + " (tick " + count(worst->first) +
         "); " + count(t.over_period) + " of its " + count(t.serves.size()) +
         " tick interrupts outlasted their period";
  }
  if (t.delay_s > 0) {
    s += "; the music is delayed: the song plays " + format("%.2f s", t.delay_s) + " (" +
         format("%.1f %%", 100 * t.delay_fraction) + ") longer than at " + source_rate_text(t);
  }
  s += ".";
  for (const TickMissed& m : t.missed) s += " " + m.text + ".";
  s += " Tick times are for " + t.machine + ".";
  return s;
}

std::string ticks_json(const TickFigures& t) {
  auto kind = [](TickMiss m) {
    switch (m) {
      case TickMiss::none:
        return "none";
      case TickMiss::line_not_found:
        return "line-not-found";
      case TickMiss::no_line_named:
        return "no-line-named";
      case TickMiss::line_not_served:
        return "line-not-served";
      case TickMiss::wrong_line:
        return "wrong-line";
      case TickMiss::clock:
        return "clock";
    }
    return "";
  };
  std::string j =
      "{\"known\":" + std::string(t.known ? "true" : "false") +
      ",\"source\":" + json_string(t.source) +
      ",\"asked_hz\":" + json_integer_or_null(t.asked_hz != 0, t.asked_hz) +
      ",\"measured_hz\":" + json_number(t.measured_hz) + ",\"error\":" + json_number(t.error) +
      ",\"ticks\":" + std::to_string(t.ticks) +
      ",\"foreground_ticks\":" + std::to_string(t.foreground_ticks) +
      ",\"source_hz\":" + json_number(t.source_hz) + ",\"period_s\":" + json_number(t.period_s) +
      ",\"longest_work_s\":" + json_number(t.longest_work_s) +
      ",\"mean_work_s\":" + json_number(t.mean_work_s) +
      ",\"over_period\":" + std::to_string(t.over_period) +
      ",\"delay_s\":" + json_number(t.delay_s) +
      ",\"delay_fraction\":" + json_number(t.delay_fraction) +
      ",\"timer_b_value\":" + json_integer_or_null(t.timer_b_value >= 0, t.timer_b_value) +
      ",\"clock_taken_hz\":" + json_integer_or_null(t.clock_taken_hz != 0, t.clock_taken_hz) +
      ",\"machine\":{\"default\":" + (t.default_machine ? "true" : "false") +
      ",\"text\":" + json_string(t.machine) + "},\"missed\":[";
  for (size_t i = 0; i < t.missed.size(); ++i) {
    j += std::string(i ? "," : "") + "{\"kind\":\"" + kind(t.missed[i].kind) +
         "\",\"text\":" + json_string(t.missed[i].text) + "}";
  }
  j += "],\"text\":" + json_string(tick_line(t)) + ",\"over\":[";
  for (size_t i = 0; i < t.over.size(); ++i) {
    const TickServe& o = t.over[i];
    j += std::string(i ? "," : "") + "\n{\"start_s\":" + json_number(seconds(o.at)) +
         ",\"tick\":" + std::to_string(o.first) + ",\"ticks\":" + std::to_string(o.taken) +
         ",\"work_s\":" + json_number(seconds(o.end - o.at)) +
         ",\"period_s\":" + json_number(t.period_s) +
         ",\"foreground\":" + (o.foreground ? "true" : "false") + "}";
  }
  return j + "]}";
}

}  // namespace report
