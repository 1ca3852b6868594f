// The run's ticks, from the tick handlers' calls (record.h): the song's
// ticks are those the player took while it played, whatever else
// interrupted on the line, less the tick of the timer that finishes one
// the last call ran out of bytes in. A call is served by a tick interrupt
// (the top-level interrupt span it falls in) or by the foreground itself,
// where it found timer B's flag set with no interrupt to serve it. Set
// beside what the file should have had: the source the card's wiring gives
// it (timer B on the card's line, the system timer where the card's timer B
// is wired to none) and timer B at the card's own clock. The source's rate
// and period follow the hardware and the tick timer's rules:
//
//   timer B       1024 x (256 - register 0x12) chip clocks a period; above
//                 TICK_MAX_INTERRUPT_HZ each interrupt brings the file's
//                 rate x that period, reckoned at the clock the timer was
//                 set for, of ticks due
//   system timer  PIT_INPUT_HZ / (PIT_INPUT_HZ / rate) (integer division),
//                 the rate itself above TICK_MAX_INTERRUPT_HZ, the BIOS's
//                 18.2 Hz below TICK_MIN_SYSTEM_TIMER_HZ
//
// A serving's work is its time in interrupt context (a foreground serving's
// call runs with interrupts off); one that outlasts the source's period
// delays the next. Ticks are owed, not lost, so a delay made up later is
// none; one that lasts to the end makes the song play longer than at the
// source's rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"

namespace report {

TickFigures tick_figures(const RunFacts& facts, const std::vector<TickCall>& calls,
                         const std::vector<sim::ChipWrite>& card,
                         const std::vector<sim::InterruptSpan>& spans);

// The tick a moment falls in, counted from the song's first (0); -1 before
// the first, or without ticks.
int64_t tick_at(const TickFigures& t, sim::Picos at);

// tick_at, for moments asked in order of time (or mostly so): each search
// starts where the last one ended, so that the moments of a long song's
// notes cost a step or two each. The same answers as tick_at.
class TickCursor {
 public:
  explicit TickCursor(const TickFigures& t) : t_(&t) {}
  int64_t at(sim::Picos at);

 private:
  const TickFigures* t_;
  size_t next_ = 0;  // the servings that began at or before the last moment asked
};

// The song's tick in the file's own clock (tick_at's count).
FileTime file_time(const TickFigures& t, int64_t tick);
// A moment's file time as the JSON keys "file_s" and "pass" (without
// braces), null where it has no tick.
std::string file_time_json(int64_t tick, const FileTime& f);
// The song as the file's clock has it: every tick played, at its rate.
double file_length_s(const TickFigures& t);

// SAAYM's Y for a YM2151 clock: 0 (3.579545 MHz) or 1 (4 MHz), the nearer.
int y_of_clock(uint32_t hz);

// The steps the tick timer loads timer B with for rate at a clock (as the
// driver computes them), and the rate timer B then ticks at.
uint32_t timer_b_steps_for(uint32_t clock_hz, uint16_t rate);

// The summary's line: "Ticks: ...".
std::string tick_line(const TickFigures& t);
// The source's own rate, for people: "timer B's 249.68 Hz".
std::string source_rate_text(const TickFigures& t);
// The figures as a JSON object.
std::string ticks_json(const TickFigures& t);

}  // namespace report
