#include "card/irq_detect.h"

#include "card/ym2151.h"
#include "platform.h"
#include "timing/tick_timer.h"

volatile uint8_t found_vector = 0;
volatile uint8_t measured_ym_mode = 0;

namespace {

constexpr uint16_t WINDOW_MS = 100;
constexpr uint32_t MEASURE_MAX_TICKS = 1000;
// Mask bits 2, 3, 5 and 7 cleared: the four candidate lines enabled.
constexpr uint8_t CANDIDATES_UNMASKED = 0x53;
constexpr uint8_t VECTOR_IRQ2 = 0x0A;

struct ProbeCandidate {
  IsrFunction handler;
  uint8_t vector;
  IsrAddr previous;
  volatile uint8_t fired;
  uint8_t spontaneous;
};

void probe_isr_irq2();
void probe_isr_irq3();
void probe_isr_irq5();
void probe_isr_irq7();

// In search order.
ProbeCandidate candidates[4] = {
    {probe_isr_irq2, 0x0A, {}, 0, 0},
    {probe_isr_irq3, 0x0B, {}, 0, 0},
    {probe_isr_irq5, 0x0D, {}, 0, 0},
    {probe_isr_irq7, 0x0F, {}, 0, 0},
};

uint8_t saved_pic_mask = 0;

enum : uint8_t { CLOCK_WAITING = 0, CLOCK_COUNTING = 1, CLOCK_DONE = 2 };
volatile uint8_t clock_state = CLOCK_WAITING;
volatile uint32_t clock_count = 0;
volatile uint32_t clock_ticks = 0;
volatile uint32_t clock_measured = 0;

void probe_fired(uint8_t row) {
  candidates[row].fired = 1;
  port_out(PIC1_COMMAND, PIC_EOI);
  if (candidates[row].vector == VECTOR_IRQ2) port_out(PIC2_COMMAND, PIC_EOI);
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

void hook_probe_handlers() {
  saved_pic_mask = port_in(PIC1_MASK);
  interrupts_off();
  for (ProbeCandidate& c : candidates) {
    c.fired = 0;
    c.previous = vector_get(c.vector);
    vector_set(c.vector, isr_address(c.handler));
  }
  interrupts_on();
  port_out(PIC1_MASK, static_cast<uint8_t>(saved_pic_mask & CANDIDATES_UNMASKED));
  // Quiet window: the YM2151's timers are stopped, so whatever interrupts
  // now is some other device.
  delay_ms(WINDOW_MS);
  for (ProbeCandidate& c : candidates) {
    c.spontaneous = c.fired ? 1 : 0;
    c.fired = 0;
  }
}

uint8_t find_probe_vector() {
  for (const ProbeCandidate& c : candidates) {
    if (c.fired && !c.spontaneous) return c.vector;
  }
  return 0;
}

void unhook_probe_handlers() {
  interrupts_off();
  for (const ProbeCandidate& c : candidates) {
    if (!isr_is_null(c.previous)) vector_set(c.vector, c.previous);
  }
  interrupts_on();
  port_out(PIC1_MASK, saved_pic_mask);
}

void clock_count_tick() {
  if (clock_state == CLOCK_COUNTING) {
    clock_count = clock_count + 1;
  } else if (clock_state == CLOCK_WAITING) {
    clock_count = 0;
    clock_state = CLOCK_COUNTING;
    ym_timer_b_run(1);
  }
  clock_ticks = clock_ticks + 1;
}

void clock_measure_isr() {
  if (clock_state == CLOCK_COUNTING) {
    clock_state = CLOCK_DONE;
    clock_measured = clock_count;
    ym_timer_b_run(0);
  }
  port_out(PIC1_COMMAND, PIC_EOI);
  if (found_vector == VECTOR_IRQ2) port_out(PIC2_COMMAND, PIC_EOI);
}

}  // namespace

uint8_t detect_irq_and_clock() {
  // Nothing of an earlier call counts: a second call measures afresh.
  clock_state = CLOCK_WAITING;
  clock_count = 0;
  clock_ticks = 0;
  clock_measured = 0;
  hook_probe_handlers();
  // Provoked window: the shortest timer-B period, under 0.3 ms.
  ym_timer_b_load(255);
  ym_timer_b_run(1);
  delay_ms(WINDOW_MS);
  ym_timer_b_run(0);
  found_vector = find_probe_vector();
  if (found_vector) {
    interrupts_off();
    vector_set(found_vector, isr_address(clock_measure_isr));
    interrupts_on();
    ym_timer_b_load(0);  // the longest period: 262,144 chip clocks
    start_tick_timer(0, 1000, clock_count_tick);
    while (clock_ticks < MEASURE_MAX_TICKS && clock_state != CLOCK_DONE) spin_hint();
    stop_tick_timer();
  }
  unhook_probe_handlers();
  bool measured = clock_state == CLOCK_DONE;
  // Timer B was started for the measurement and no interrupt stopped it;
  // with the vectors given back, no handler can cut into this write.
  if (found_vector && !measured) ym_timer_b_run(0);
  // A measurement that saw no interrupt says nothing about the clock: keep
  // the standard one.
  measured_ym_mode = measured && clock_measured < CLOCK_4MHZ_BELOW_TICKS ? 1 : 0;
  return measured_ym_mode;
}
