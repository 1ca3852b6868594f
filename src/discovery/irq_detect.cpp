#include "discovery/irq_detect.h"

#include "hw/pc.h"
#include "hw/saaym.h"
#include "platform.h"
#include "timing/tick_timer.h"

// Only the card's timer B is believed. Another device on a candidate line
// (a network card, a serial or printer port) or the 8259's own spurious
// IRQ 7 interrupts at times of its own, and must not be taken for the card:
//
// - In the quiet window any interrupt but a spurious one marks its line,
//   which then cannot be the card's.
// - In the provoked window timer B's flag, once set by the first overflow,
//   stays set (nothing resets it), so whatever interrupts later finds it set.
//   The card's line is the one whose interrupt found the flag set first: the
//   card raises its line at that very overflow.
// - The clock measurement ends only on an interrupt that finds the flag set,
//   and the line is taken only when that interrupt came on it: this confirms
//   the line. An overflow whose edge another device's pulse swallowed (the
//   flag set and no interrupt) is seen by the 1 ms ticks; the measurement is
//   then made again, as it is when the overflow reached another line. Where
//   something else interrupted on the line during it, the line must then
//   stay quiet a while with timer B stopped: a device that keeps
//   interrupting there is not the card, though one of its interrupts came
//   right after the overflow.
//
// On a quiet machine the chip gets only the windows' and the measurement's
// timer writes: every look beyond them is a read (the status, the
// controller's in-service register). The retries and the watch happen only
// where something else interrupts.

namespace {

constexpr uint16_t WINDOW_MS = 100;
constexpr uint32_t MEASURE_MAX_TICKS = 1000;
// Mask bits 2, 3, 5 and 7 cleared: the four candidate lines enabled.
constexpr uint8_t CANDIDATES_UNMASKED =
    static_cast<uint8_t>(~(1u << CARD_IRQ_LINES[0] | 1u << CARD_IRQ_LINES[1] |
                           1u << CARD_IRQ_LINES[2] | 1u << CARD_IRQ_LINES[3]));
constexpr uint8_t VECTOR_IRQ2 = PIC1_VECTOR_BASE + PIC_CASCADE_LINE;
// A device whose pulse hides the card's edge comes again only after the
// quiet window's 100 ms: a second try of each window is not hidden by the
// same device, a third covers one more.
constexpr uint8_t PROVOKE_TRIES = 3;
constexpr uint8_t MEASURE_TRIES = 3;
// After a measurement in which something else interrupted on the line, the
// line is watched this long with timer B stopped: a device that interrupts
// that often (one that began after the quiet window) is not the card, and
// its interrupt after the overflow may have been taken for the card's. A
// device rarer than the quiet window, which came once in the measurement,
// cannot come again this soon.
constexpr uint16_t RECHECK_MS = 20;

constexpr uint8_t CANDIDATE_COUNT = sizeof CARD_IRQ_LINES;
// In search order: the card's lines, on the master's vectors.
constexpr uint8_t CANDIDATE_VECTORS[CANDIDATE_COUNT] = {
    PIC1_VECTOR_BASE + CARD_IRQ_LINES[0], PIC1_VECTOR_BASE + CARD_IRQ_LINES[1],
    PIC1_VECTOR_BASE + CARD_IRQ_LINES[2], PIC1_VECTOR_BASE + CARD_IRQ_LINES[3]};
constexpr uint8_t NO_ROW = 0xFF;

struct ProbeCandidate {
  IsrAddr previous;
  volatile uint8_t fired;
  uint8_t spontaneous;
};

enum : uint8_t { QUIET = 0, PROVOKED = 1, MEASURING = 2 };
enum : uint8_t { CLOCK_WAITING = 0, CLOCK_COUNTING = 1, CLOCK_DONE = 2 };

// Everything one detection and its interrupt handlers share; set whole at the
// start of every call.
struct Detection {
  ProbeCandidate candidates[CANDIDATE_COUNT];
  uint8_t saved_pic_mask;
  // The second controller's, for line 2 (IRQ 9).
  uint8_t saved_pic2_mask;
  volatile uint8_t window;
  // The row whose interrupt first found timer B's flag set, in the
  // provoked window or, on a line other than the measured one, in the
  // measurement; NO_ROW when none did.
  volatile uint8_t flagged_row;
  // The row being measured, and its vector (for the measuring handler's end
  // of interrupt).
  uint8_t measured_row;
  uint8_t found_vector;
  volatile uint8_t clock_state;
  volatile uint32_t clock_count;
  volatile uint32_t clock_ticks;
  volatile uint32_t clock_measured;
  // The measurement ended on the measured line's interrupt; else a tick
  // found the overflow without one.
  volatile uint8_t measured_on_line;
  // A tick found the flag set before any interrupt: the count then.
  volatile uint8_t flag_seen_by_tick;
  volatile uint32_t count_at_flag;
  // Something else interrupted on the measured line, its flag clear.
  volatile uint8_t line_noise;
};

Detection detection = {};

// A spurious IRQ 7 is a request that went away before the CPU acknowledged
// it: the controller gives line 7's vector but sets nothing in service, and
// it must neither count nor be ended (an end of interrupt would end another
// line's).
bool spurious(uint8_t row) {
  return CANDIDATE_VECTORS[row] - PIC1_VECTOR_BASE == PIC_SPURIOUS_LINE &&
         !pic_master_in_service(PIC_SPURIOUS_LINE);
}

void end_of_interrupt(uint8_t vector) {
  port_out(PIC1_COMMAND, PIC_EOI);
  if (vector == VECTOR_IRQ2) port_out(PIC2_COMMAND, PIC_EOI);
}

void probe_fired(uint8_t row) {
  if (spurious(row)) return;
  detection.candidates[row].fired = 1;
  if (detection.window != QUIET && detection.flagged_row == NO_ROW &&
      ym_timer_b_overflowed(ym_read_status())) {
    detection.flagged_row = row;
  }
  end_of_interrupt(CANDIDATE_VECTORS[row]);
}

void probe_isr_irq2() {
  probe_fired(0);
}
void probe_isr_irq3() {
  probe_fired(1);
}
void probe_isr_irq5() {
  probe_fired(2);
}
void probe_isr_irq7() {
  probe_fired(3);
}

// In the order of CANDIDATE_VECTORS.
constexpr IsrFunction PROBE_HANDLERS[CANDIDATE_COUNT] = {probe_isr_irq2, probe_isr_irq3,
                                                         probe_isr_irq5, probe_isr_irq7};

void clear_fired() {
  for (ProbeCandidate& c : detection.candidates) c.fired = 0;
}

void hook_probe_handlers() {
  detection.saved_pic_mask = port_in(PIC1_MASK);
  detection.saved_pic2_mask = port_in(PIC2_MASK);
  interrupts_off();
  for (uint8_t row = 0; row < CANDIDATE_COUNT; ++row) {
    detection.candidates[row].previous = vector_get(CANDIDATE_VECTORS[row]);
    vector_set(CANDIDATE_VECTORS[row], isr_address(PROBE_HANDLERS[row]));
  }
  interrupts_on();
  // A card on line 2 interrupts through the second controller: without its
  // input open the line is never found where the BIOS leaves it masked.
  port_out(PIC2_MASK, static_cast<uint8_t>(detection.saved_pic2_mask & ~PIC2_BUS_LINE2_BIT));
  port_out(PIC1_MASK, static_cast<uint8_t>(detection.saved_pic_mask & CANDIDATES_UNMASKED));
  // Quiet window: the YM2151's timers are stopped, so whatever interrupts
  // now is some other device.
  delay_ms(WINDOW_MS);
  for (ProbeCandidate& c : detection.candidates) c.spontaneous = c.fired ? 1 : 0;
  clear_fired();
}

void unhook_probe_handlers() {
  interrupts_off();
  for (uint8_t row = 0; row < CANDIDATE_COUNT; ++row) {
    const ProbeCandidate& c = detection.candidates[row];
    if (!isr_is_null(c.previous)) vector_set(CANDIDATE_VECTORS[row], c.previous);
  }
  interrupts_on();
  port_out(PIC1_MASK, detection.saved_pic_mask);
  port_out(PIC2_MASK, detection.saved_pic2_mask);
}

bool any_fired() {
  for (const ProbeCandidate& c : detection.candidates) {
    if (c.fired) return true;
  }
  return false;
}

// The provoked window: the shortest timer-B period, under 0.3 ms. The row
// whose interrupt first found the flag set, or NO_ROW. Tried again when the
// flag was set, some line interrupted and none of its interrupts found the
// flag: another device on the card's line held it high at the first
// overflow, so the card made no edge. (A card on no candidate line sets the
// flag too, but then nothing interrupts.)
uint8_t provoke() {
  ym_timer_b_load(255);
  for (uint8_t tries = 0; tries < PROVOKE_TRIES; ++tries) {
    detection.flagged_row = NO_ROW;
    detection.window = PROVOKED;
    ym_timer_b_start();
    delay_ms(WINDOW_MS);
    // No handler writes to the chip: the status and the stop are the main
    // flow's alone.
    bool overflowed = ym_timer_b_overflowed(ym_read_status());
    ym_timer_b_stop();
    detection.window = MEASURING;
    if (detection.flagged_row != NO_ROW || !overflowed || !any_fired()) break;
    clear_fired();
  }
  return detection.flagged_row;
}

void clock_count_tick() {
  if (detection.clock_state == CLOCK_COUNTING) {
    if (ym_timer_b_overflowed(ym_read_status())) {
      // The overflow came and no interrupt has taken it yet. On a second
      // tick in a row it never will: its edge was lost (another device held
      // the line) or it went to another line. The count is the first
      // tick's, as the interrupt would have had it.
      if (detection.flag_seen_by_tick) {
        detection.clock_state = CLOCK_DONE;
        detection.clock_measured = detection.count_at_flag;
        ym_timer_b_stop();
      } else {
        detection.flag_seen_by_tick = 1;
        detection.count_at_flag = detection.clock_count;
      }
    }
    detection.clock_count = detection.clock_count + 1;
  } else if (detection.clock_state == CLOCK_WAITING) {
    detection.clock_count = 0;
    detection.clock_state = CLOCK_COUNTING;
    ym_timer_b_start();
  }
  detection.clock_ticks = detection.clock_ticks + 1;
}

void clock_measure_isr() {
  if (spurious(detection.measured_row)) return;
  // Only the overflow ends the count: another device on the line finds the
  // flag clear. The card's own interrupt comes at the overflow; one that
  // comes after a tick has seen the flag set is another device's, finding
  // it set: the tick that sees it again ends the count, the line unproved.
  bool overflowed = ym_timer_b_overflowed(ym_read_status());
  if (!overflowed) {
    detection.line_noise = 1;
  } else if (detection.clock_state == CLOCK_COUNTING && !detection.flag_seen_by_tick) {
    detection.clock_state = CLOCK_DONE;
    detection.clock_measured = detection.clock_count;
    detection.measured_on_line = 1;
    ym_timer_b_stop();
  }
  end_of_interrupt(detection.found_vector);
}

// Whether row's line stays quiet for RECHECK_MS, timer B stopped.
bool line_stays_quiet(uint8_t row) {
  detection.candidates[row].fired = 0;
  delay_ms(RECHECK_MS);
  return detection.candidates[row].fired == 0;
}

// One measurement of the longest timer-B period on row's line.
void measure(uint8_t row) {
  detection.measured_row = row;
  detection.found_vector = CANDIDATE_VECTORS[row];
  detection.clock_state = CLOCK_WAITING;
  detection.clock_count = 0;
  detection.clock_ticks = 0;
  detection.clock_measured = 0;
  detection.measured_on_line = 0;
  detection.flag_seen_by_tick = 0;
  detection.count_at_flag = 0;
  detection.line_noise = 0;
  detection.flagged_row = NO_ROW;
  interrupts_off();
  vector_set(detection.found_vector, isr_address(clock_measure_isr));
  interrupts_on();
  start_tick_timer(TICK_SOURCE_SYSTEM_TIMER, 1000, clock_count_tick);
  while (detection.clock_ticks < MEASURE_MAX_TICKS && detection.clock_state != CLOCK_DONE) {
    spin_hint();
  }
  stop_tick_timer();
  interrupts_off();
  vector_set(detection.found_vector, isr_address(PROBE_HANDLERS[row]));
  interrupts_on();
  // Timer B was started for the measurement and nothing stopped it; with
  // the tick source gone, no handler can cut into this write.
  if (detection.clock_state != CLOCK_DONE) ym_timer_b_stop();
}

}  // namespace

IrqClockDetection detect_irq_and_clock() {
  // Nothing of an earlier call counts: a second call measures afresh.
  detection = Detection{};
  detection.window = QUIET;
  detection.flagged_row = NO_ROW;
  hook_probe_handlers();
  uint8_t row = provoke();
  IrqClockDetection result = {0, YmClock::mhz3_58};
  for (uint8_t tries = 0; tries < MEASURE_TRIES; ++tries) {
    if (row == NO_ROW || detection.candidates[row].spontaneous) break;
    if (tries == 0) ym_timer_b_load(0);  // the longest period: 262,144 chip clocks
    measure(row);
    if (detection.clock_state == CLOCK_DONE && detection.measured_on_line) {
      if (detection.line_noise && !line_stays_quiet(row)) break;
      result.vector = CANDIDATE_VECTORS[row];
      result.ym_clock =
          detection.clock_measured < CLOCK_4MHZ_BELOW_TICKS ? YmClock::mhz4 : YmClock::mhz3_58;
      break;
    }
    // Not confirmed: the overflow reached another line (measure that one),
    // or its edge was lost (measure this one again). No overflow at all in
    // a second: the chip's timer does not reach the PC.
    if (detection.clock_state != CLOCK_DONE) break;
    if (detection.flagged_row != NO_ROW) row = detection.flagged_row;
  }
  unhook_probe_handlers();
  return result;
}
