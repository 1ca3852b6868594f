#include "discovery/irq_detect.h"

#include "pc_ports.h"
#include "platform.h"
#include "timing/tick_timer.h"

namespace {

constexpr uint16_t WINDOW_MS = 100;
constexpr uint32_t MEASURE_MAX_TICKS = 1000;
// Mask bits 2, 3, 5 and 7 cleared: the four candidate lines enabled.
constexpr uint8_t CANDIDATES_UNMASKED = 0x53;
constexpr uint8_t VECTOR_IRQ2 = 0x0A;

constexpr uint8_t CANDIDATE_COUNT = 4;
// In search order.
constexpr uint8_t CANDIDATE_VECTORS[CANDIDATE_COUNT] = {0x0A, 0x0B, 0x0D, 0x0F};

struct ProbeCandidate {
  IsrAddr previous;
  volatile uint8_t fired;
  uint8_t spontaneous;
};

enum : uint8_t { CLOCK_WAITING = 0, CLOCK_COUNTING = 1, CLOCK_DONE = 2 };

// Everything one detection and its interrupt handlers share; set whole at the
// start of every call.
struct Detection {
  ProbeCandidate candidates[CANDIDATE_COUNT];
  uint8_t saved_pic_mask;
  // The second controller's, for line 2 (IRQ 9).
  uint8_t saved_pic2_mask;
  // The line found, for the measuring handler's end of interrupt.
  uint8_t found_vector;
  volatile uint8_t clock_state;
  volatile uint32_t clock_count;
  volatile uint32_t clock_ticks;
  volatile uint32_t clock_measured;
};

Detection detection = {};

void probe_fired(uint8_t row) {
  detection.candidates[row].fired = 1;
  port_out(PIC1_COMMAND, PIC_EOI);
  if (CANDIDATE_VECTORS[row] == VECTOR_IRQ2) port_out(PIC2_COMMAND, PIC_EOI);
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
  for (ProbeCandidate& c : detection.candidates) {
    c.spontaneous = c.fired ? 1 : 0;
    c.fired = 0;
  }
}

uint8_t find_probe_vector() {
  for (uint8_t row = 0; row < CANDIDATE_COUNT; ++row) {
    const ProbeCandidate& c = detection.candidates[row];
    if (c.fired && !c.spontaneous) return CANDIDATE_VECTORS[row];
  }
  return 0;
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

void clock_count_tick() {
  if (detection.clock_state == CLOCK_COUNTING) {
    detection.clock_count = detection.clock_count + 1;
  } else if (detection.clock_state == CLOCK_WAITING) {
    detection.clock_count = 0;
    detection.clock_state = CLOCK_COUNTING;
    ym_timer_b_start();
  }
  detection.clock_ticks = detection.clock_ticks + 1;
}

void clock_measure_isr() {
  if (detection.clock_state == CLOCK_COUNTING) {
    detection.clock_state = CLOCK_DONE;
    detection.clock_measured = detection.clock_count;
    ym_timer_b_stop();
  }
  port_out(PIC1_COMMAND, PIC_EOI);
  if (detection.found_vector == VECTOR_IRQ2) port_out(PIC2_COMMAND, PIC_EOI);
}

}  // namespace

IrqClockDetection detect_irq_and_clock() {
  // Nothing of an earlier call counts: a second call measures afresh.
  detection = Detection{};
  detection.clock_state = CLOCK_WAITING;
  hook_probe_handlers();
  // Provoked window: the shortest timer-B period, under 0.3 ms.
  ym_timer_b_load(255);
  ym_timer_b_start();
  delay_ms(WINDOW_MS);
  ym_timer_b_stop();
  detection.found_vector = find_probe_vector();
  if (detection.found_vector) {
    interrupts_off();
    vector_set(detection.found_vector, isr_address(clock_measure_isr));
    interrupts_on();
    ym_timer_b_load(0);  // the longest period: 262,144 chip clocks
    start_tick_timer(TICK_SOURCE_SYSTEM_TIMER, 1000, clock_count_tick);
    while (detection.clock_ticks < MEASURE_MAX_TICKS && detection.clock_state != CLOCK_DONE) {
      spin_hint();
    }
    stop_tick_timer();
  }
  unhook_probe_handlers();
  bool measured = detection.clock_state == CLOCK_DONE;
  // Timer B was started for the measurement and no interrupt stopped it;
  // with the vectors given back, no handler can cut into this write.
  if (detection.found_vector && !measured) ym_timer_b_stop();
  // A measurement that saw no interrupt says nothing about the clock: keep
  // the standard one.
  IrqClockDetection result;
  result.vector = detection.found_vector;
  result.ym_clock = measured && detection.clock_measured < CLOCK_4MHZ_BELOW_TICKS
                        ? YmClock::mhz4
                        : YmClock::mhz3_58;
  return result;
}
