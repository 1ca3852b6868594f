#include "timing/tick_timer.h"

#include "card/ym2151.h"
#include "hw/pc.h"
#include "platform.h"

namespace {

constexpr uint8_t SYSTEM_TIMER_VECTOR = PIC1_VECTOR_BASE;
constexpr uint8_t PIC_CASCADE_BIT = 1u << PIC_CASCADE_LINE;
// The BIOS clock should see 18.2065 ticks a second: 1,193,181 / 65,536.
// With the threshold rate x 14065 / 1000 and 256 added per tick, it is
// passed on rate x 256 / threshold = 18.2 times a second.
constexpr uint32_t CHAIN_STEP = 256;
constexpr uint32_t CHAIN_FACTOR = 14065;
constexpr uint16_t STOP_ACK_READS = 256;
// Ticks owed are caught up at most this many interrupt periods' worth at a
// time: a slow PC that falls behind keeps its interrupts short (the BIOS
// clock, the keyboard and other devices still get theirs) and the music
// comes back on time within a few periods.
constexpr uint32_t CATCH_UP_PERIODS = 4;
// The foreground looks at timer B's flag on every 16th pass: a lost
// interrupt is still found within a fraction of a millisecond (a pass is a
// few microseconds), and the other passes cost no bus cycle. On the
// simulated PC a status read on every pass made a run twice as slow.
constexpr uint8_t FLAG_CHECK_PASSES = 16;
// Timer B's periods are measured on the system timer's counter in
// sixteenths of its input clock. A timer-B step (1024 chip clocks) is
// STEP_SIXTEENTHS_KHZ / (the chip clock in kHz) of them: to 0.02 %, enough
// to tell one period from two, in 32 bits.
constexpr uint32_t SIXTEENTHS = 16;
constexpr uint32_t HZ_PER_KHZ = 1000;
constexpr uint32_t STEP_SIXTEENTHS_KHZ =
    YM_TIMER_B_STEP_CLOCKS * PIT_INPUT_HZ / HZ_PER_KHZ * SIXTEENTHS;

struct TickTimer {
  TickHandler volatile tick_handler;
  TickBatchHandler batch_handler;  // none: the TickHandler once per tick
  uint8_t tick_vector;
  IsrAddr saved_handler;
  volatile uint32_t chain_accumulator;
  volatile uint32_t chain_threshold;
  // Above TICK_MAX_INTERRUPT_HZ: what each interrupt period adds to
  // units_owed, and what each tick takes from it, in ticks x the source's
  // input clocks (the 8254's for the system timer, the YM2151's for timer
  // B), so that the tempo is the rate asked to the input clock's precision.
  // 0 in units_per_tick: one tick per period.
  uint32_t owed_per_interrupt;
  uint32_t units_per_tick;
  uint32_t units_owed;
  // The most ticks one interrupt serves: CATCH_UP_PERIODS periods' worth.
  uint32_t most_per_interrupt;
  // Ticks come due and not yet served: their interrupt came before the
  // foreground had run again, or the interrupt's bytes ran out first. A
  // later interrupt serves them, so a slow moment delays the music and
  // loses none of it.
  uint32_t ticks_owed;
  // Timer B: its interrupts' period on the system timer's counter, in
  // sixteenths of an input clock, and the most periods one look at the
  // counter can tell apart (1: it is not looked at); where the counter
  // stood at the last interrupt.
  uint32_t period_sixteenths;
  uint16_t max_periods;
  uint16_t last_pit_position;
  volatile uint8_t stop_request;
  volatile uint8_t stop_ack;
  // Set by every tick_timer_poll, cleared by every call that served ticks:
  // the foreground has run since ticks were last served.
  volatile uint8_t foreground_ran;
  // The foreground calls tick_timer_poll: the rule above applies.
  volatile uint8_t foreground_polls;
  // Looks at timer B's flag that found it set, in a row (tick_timer_poll).
  uint8_t flag_seen;
  // Passes of the foreground since it last looked at the flag.
  uint8_t passes_unchecked;
  // IRQ 2 shares its mask bit with the second controller's cascade; its
  // state before the start is put back, so lines 8-15 are never left blocked.
  uint8_t cascade_bit_before;
  // The second controller's input of bus line 2 (IRQ 9), as it was.
  uint8_t pic2_line_bit_before;
};

TickTimer timer = {};

void pic_unmask_irq(uint8_t line) {
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~(1u << line)));
}

void pic_mask_irq(uint8_t line) {
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) | (1u << line)));
}

// Sets bit of the mask at port back to what before holds of it.
void mask_bit_put_back(uint16_t port, uint8_t bit, uint8_t before) {
  port_out(port, static_cast<uint8_t>((port_in(port) & ~bit) | (before & bit)));
}

void pit_program(uint8_t control, uint16_t divisor) {
  interrupts_off();
  port_out(PIT_CONTROL, control);
  port_out(PIT_CHANNEL0, static_cast<uint8_t>(divisor & 0xFF));
  port_out(PIT_CHANNEL0, static_cast<uint8_t>(divisor >> 8));
  interrupts_on();
}

// Set with interrupts off: a handler already installed must not serve the
// ticks of one share and the other's clocks.
void share_ticks(uint32_t owed_per_interrupt, uint32_t units_per_tick) {
  interrupts_off();
  timer.owed_per_interrupt = owed_per_interrupt;
  timer.units_per_tick = units_per_tick;
  timer.units_owed = 0;
  timer.most_per_interrupt = CATCH_UP_PERIODS * (owed_per_interrupt / units_per_tick + 1);
  interrupts_on();
}

void pit_set_rate(uint16_t rate_hz) {
  uint16_t interrupt_hz = rate_hz > TICK_MAX_INTERRUPT_HZ ? TICK_MAX_INTERRUPT_HZ : rate_hz;
  uint16_t divisor = static_cast<uint16_t>(PIT_INPUT_HZ / interrupt_hz);
  if (rate_hz > TICK_MAX_INTERRUPT_HZ) {
    // rate_hz ticks in every PIT_INPUT_HZ input clocks, divisor at a time.
    share_ticks(static_cast<uint32_t>(rate_hz) * divisor, PIT_INPUT_HZ);
  }
  timer.chain_threshold = static_cast<uint32_t>(interrupt_hz) * CHAIN_FACTOR / 1000u;
  timer.chain_accumulator = timer.chain_threshold;
  pit_program(PIT_CHANNEL0_RATE, divisor);
}

// Divisor 0 stands for 65,536: the BIOS rate, in the BIOS's mode.
void pit_restore() {
  pit_program(PIT_CHANNEL0_BIOS, 0);
}

// Where the system timer's counter stands in its cycle of 65,536 input
// clocks: while timer B ticks, it runs at the BIOS's rate as a rate
// generator, whose count runs down by one through the whole cycle, so one
// latched count says where it is (in the BIOS's square wave the count runs
// down twice a cycle, and which half it is in comes from the OUT bit, which
// an emulated 8254 can give a clock away from the count, at the halves'
// edges: half a cycle wrong).
uint16_t pit_cycle_position() {
  port_out(PIT_CONTROL, PIT_LATCH_CHANNEL0);
  uint8_t low = port_in(PIT_CHANNEL0);
  uint8_t high = port_in(PIT_CHANNEL0);
  // A count of 0 is 65,536: the start of the cycle, as 65,536 - 0 is.
  return static_cast<uint16_t>(0u - static_cast<uint16_t>(low | (high << 8)));
}

// The timer-B periods since the last interrupt that served ticks: one, or
// where a handler took longer than a period, the overflows it hid (the flag
// was set already, so they made no edge), as the system timer's counter
// measured the time between.
uint16_t timer_b_periods() {
  if (timer.max_periods <= 1) return 1;
  uint16_t position = pit_cycle_position();
  uint16_t elapsed = static_cast<uint16_t>(position - timer.last_pit_position);
  timer.last_pit_position = position;
  uint32_t periods = (static_cast<uint32_t>(elapsed) * SIXTEENTHS + timer.period_sixteenths / 2) /
                     timer.period_sixteenths;
  if (periods < 1) periods = 1;
  if (periods > timer.max_periods) periods = timer.max_periods;
  return static_cast<uint16_t>(periods);
}

// The ticks that periods of the source's interrupt bring due: one each, or
// above TICK_MAX_INTERRUPT_HZ as many as the clocks between them hold.
uint32_t ticks_due(uint16_t periods) {
  uint32_t per_tick = timer.units_per_tick;
  if (per_tick == 0) return periods;
  uint32_t due = 0;
  for (; periods != 0; --periods) {
    uint32_t owed = timer.units_owed + timer.owed_per_interrupt;
    due += owed / per_tick;
    timer.units_owed = owed % per_tick;
  }
  return due;
}

// Adds the ticks periods bring due to those owed, and serves them. On the
// system timer, not while the foreground has not run since ticks were last
// served: a handler that takes longer than a tick finds the next interrupt
// already waiting and would be called again the moment it returns, for as
// long as its ticks stay that long, and the foreground, with it the Esc key,
// would never run again; those ticks are served by a later interrupt, with
// the new ones. Timer B makes no interrupt until the handler has reset its
// flag and it overflows again, which leaves the foreground its time.
void serve_ticks(TickHandler handler, uint16_t periods, bool wait_for_foreground) {
  uint32_t owed = timer.ticks_owed + ticks_due(periods);
  if (owed < timer.ticks_owed) owed = UINT32_MAX;  // a stream that never waits
  timer.ticks_owed = owed;
  if (owed == 0) return;
  if (wait_for_foreground) {
    if (!timer.foreground_ran && timer.foreground_polls) return;
    timer.foreground_ran = 0;
  }
  uint32_t now = owed < timer.most_per_interrupt ? owed : timer.most_per_interrupt;
  if (!timer.batch_handler) {
    for (uint32_t n = now; n != 0; --n) handler();
    timer.ticks_owed = owed - now;
    return;
  }
  // The batch handler takes what its byte bound lets one interrupt take.
  uint16_t asked =
      now > UINT16_MAX ? static_cast<uint16_t>(UINT16_MAX) : static_cast<uint16_t>(now);
  timer.ticks_owed = owed - timer.batch_handler(asked);
}

void tick_isr_system() {
  TickHandler handler = timer.tick_handler;
  if (handler) serve_ticks(handler, 1, true);
  uint32_t due = timer.chain_accumulator;
  if (!isr_is_null(timer.saved_handler) && due >= timer.chain_threshold) {
    // Counted before the call: a BIOS handler may let interrupts in after its
    // end of interrupt (and a DPMI host may reflect it so), and a tick that
    // comes in there must not find this one still due and chain again, and
    // again from within that chain.
    timer.chain_accumulator = due - timer.chain_threshold + CHAIN_STEP;
    // The BIOS handler acknowledges the interrupt itself.
    isr_chain(timer.saved_handler);
  } else {
    port_out(PIC1_COMMAND, PIC_EOI);
    timer.chain_accumulator = due + CHAIN_STEP;
  }
}

void card_line_tick(uint8_t line) {
  // A spurious IRQ 7 has nothing in service to end: an end of interrupt
  // would end another line's.
  if (line == PIC_SPURIOUS_LINE && !pic_master_in_service(PIC_SPURIOUS_LINE)) return;
  TickHandler handler = timer.tick_handler;
  // Anything but timer B (another device on the line, a stray edge) is no
  // tick, but it is still acknowledged, or the line would stay in service and
  // no tick would come again.
  bool tick = ym_timer_b_overflowed(ym_read_status()) && handler;
  if (tick) serve_ticks(handler, timer_b_periods(), false);
  port_out(PIC1_COMMAND, PIC_EOI);
  if (line == PIC_CASCADE_LINE) port_out(PIC2_COMMAND, PIC_EOI);
  if (!tick) return;
  uint8_t stopping = timer.stop_request;
  if (stopping) {
    ym_timer_b_stop();
  } else {
    ym_timer_b_start();
  }
  timer.stop_ack = stopping ? 1 : 0;
}

void tick_isr_irq2() {
  card_line_tick(2);
}
void tick_isr_card() {
  card_line_tick(static_cast<uint8_t>(timer.tick_vector - PIC1_VECTOR_BASE));
}

IsrFunction source_handler(uint8_t source) {
  switch (source) {
    case TICK_SOURCE_SYSTEM_TIMER:
      return tick_isr_system;
    case 2:
      return tick_isr_irq2;
    case 3:
    case 5:
    case 7:
      return tick_isr_card;
    default:
      return nullptr;
  }
}

// Waits for the card handler to acknowledge the stop request: the wait ends
// at the 256th read that finds stop_ack set. False when no interrupt came
// within STOP_WAIT_MS, or when timer B's flag stayed set over a millisecond
// without one: its edge was lost (another device held the line high at the
// overflow), and no interrupt will come.
bool wait_stop_ack() {
  uint16_t seen = 0;
  uint16_t waited_ms = 0;
  bool flag_seen = false;
  while (seen < STOP_ACK_READS) {
    if (timer.stop_ack) {
      ++seen;
      spin_hint();
    } else if (waited_ms >= STOP_WAIT_MS) {
      return false;
    } else {
      bool flag = ym_timer_b_overflowed(ym_read_status());
      if (flag && flag_seen) return false;
      flag_seen = flag;
      delay_ms(1);
      ++waited_ms;
    }
  }
  return true;
}

// Where the system timer's counter can tell timer B's periods apart, the
// most it tells in one look: those that end before the counter's cycle,
// half a period short of it. 1 where not even two fit.
void measure_timer_b(uint16_t steps) {
  timer.max_periods = 1;
  timer.period_sixteenths = 0;
  if (steps == 0) return;
  timer.period_sixteenths = steps * (STEP_SIXTEENTHS_KHZ / (ym_clock_hz() / HZ_PER_KHZ));
  uint32_t cycle = PIT_FULL_COUNT * SIXTEENTHS;
  uint32_t fits = (cycle - timer.period_sixteenths / 2) / timer.period_sixteenths;
  if (fits >= 2) timer.max_periods = static_cast<uint16_t>(fits);
}

}  // namespace

bool pic_master_in_service(uint8_t line) {
  port_out(PIC1_COMMAND, PIC_OCW3 | PIC_OCW3_READ | PIC_OCW3_IN_SERVICE);
  uint8_t in_service = port_in(PIC1_COMMAND);
  // The request register again, which is what a BIOS reads there.
  port_out(PIC1_COMMAND, PIC_OCW3 | PIC_OCW3_READ);
  return (in_service & (1u << line)) != 0;
}

bool tick_source_served(uint8_t source) {
  return source_handler(source) != nullptr;
}

bool start_tick_timer(uint8_t source, uint16_t rate_hz, TickHandler handler,
                      TickBatchHandler batch) {
  IsrFunction isr = source_handler(source);
  if (!isr || !handler) return false;
  // Nothing of an earlier source is kept; no interrupt of ours can come
  // while the record is filled, since none of our handlers is installed.
  timer.tick_handler = nullptr;
  timer.batch_handler = batch;
  timer.tick_vector = static_cast<uint8_t>(PIC1_VECTOR_BASE + source);
  timer.saved_handler = vector_get(timer.tick_vector);
  timer.chain_accumulator = 0;
  timer.chain_threshold = 0;
  timer.owed_per_interrupt = 0;
  timer.units_per_tick = 0;
  timer.units_owed = 0;
  timer.most_per_interrupt = CATCH_UP_PERIODS;
  timer.ticks_owed = 0;
  timer.period_sixteenths = 0;
  timer.max_periods = 1;
  timer.last_pit_position = 0;
  timer.stop_request = 0;
  timer.stop_ack = 0;
  timer.foreground_ran = 1;
  timer.foreground_polls = 0;
  timer.flag_seen = 0;
  timer.passes_unchecked = 0;
  timer.cascade_bit_before = 0;
  timer.pic2_line_bit_before = 0;
  timer.tick_handler = handler;
  note_tick_source(source, rate_hz);
  bool card_line = source != TICK_SOURCE_SYSTEM_TIMER;
  interrupts_off();
  vector_set(timer.tick_vector, isr_address(isr));
  interrupts_on();
  if (!card_line) {
    if (rate_hz < TICK_MIN_SYSTEM_TIMER_HZ) {
      timer.chain_threshold = 0;  // every tick goes on to the BIOS
      pit_restore();
    } else {
      pit_set_rate(rate_hz);
    }
    return true;
  }
  interrupts_off();
  timer.cascade_bit_before = static_cast<uint8_t>(port_in(PIC1_MASK) & PIC_CASCADE_BIT);
  if (source == PIC_CASCADE_LINE) {
    // The card's line 2 comes through the second controller's IRQ 9.
    uint8_t pic2 = port_in(PIC2_MASK);
    timer.pic2_line_bit_before = static_cast<uint8_t>(pic2 & PIC2_BUS_LINE2_BIT);
    port_out(PIC2_MASK, static_cast<uint8_t>(pic2 & ~PIC2_BUS_LINE2_BIT));
  }
  pic_unmask_irq(source);
  interrupts_on();
  uint16_t steps;
  if (rate_hz > TICK_MAX_INTERRUPT_HZ) {
    // The fewest steps that keep timer B at or below TICK_MAX_INTERRUPT_HZ;
    // timer B is still stopped, so no interrupt sees the share half set.
    uint32_t step_hz_times_max =
        static_cast<uint32_t>(YM_TIMER_B_STEP_CLOCKS) * TICK_MAX_INTERRUPT_HZ;
    uint32_t clock = ym_clock_hz();
    steps = static_cast<uint16_t>((clock + step_hz_times_max - 1) / step_hz_times_max);
    share_ticks(static_cast<uint32_t>(rate_hz) * steps * YM_TIMER_B_STEP_CLOCKS, clock);
    ym_timer_b_set_steps(steps);
  } else {
    steps = ym_timer_b_set_rate(rate_hz);
  }
  measure_timer_b(steps);
  // The system timer at the BIOS's rate, as the rate generator the periods
  // are counted on; stop_tick_timer gives it back in the BIOS's mode.
  if (timer.max_periods > 1) pit_program(PIT_CHANNEL0_RATE, 0);
  // Timer B's first period starts with this write, where the counter's
  // first look starts from.
  interrupts_off();
  ym_timer_b_start();
  timer.last_pit_position = timer.max_periods > 1 ? pit_cycle_position() : 0;
  interrupts_on();
  return true;
}

void tick_timer_poll() {
  // Stored once: on the simulated PC, where the loop does little else, a
  // store on every pass is a good part of what a pass costs.
  if (!timer.foreground_polls) timer.foreground_polls = 1;
  timer.foreground_ran = 1;
  if (!timer.tick_handler || timer.tick_vector == SYSTEM_TIMER_VECTOR) return;
  if (++timer.passes_unchecked < FLAG_CHECK_PASSES) return;
  timer.passes_unchecked = 0;
  // In the foreground a timer-B interrupt that can come has come, and its
  // handler has reset the flag. A flag still set on two looks in a row
  // means the interrupt was lost: the overflow came while another device
  // held the line high, so it made no edge (and the line then stays high for
  // good), or the card is not on the line asked for.
  if (!ym_timer_b_overflowed(ym_read_status())) {
    timer.flag_seen = 0;
    return;
  }
  if (timer.flag_seen == 0) {
    timer.flag_seen = 1;
    return;
  }
  timer.flag_seen = 0;
  // As the card's handler does it, with no interrupt in service to end; the
  // flag is looked at once more with interrupts off, so that a handler that
  // came after all does not see its tick served twice.
  interrupts_off();
  if (ym_timer_b_overflowed(ym_read_status())) {
    serve_ticks(timer.tick_handler, timer_b_periods(), false);
    ym_timer_b_start();
  }
  interrupts_on();
}

void stop_tick_timer() {
  if (!timer.tick_handler) return;
  if (timer.tick_vector == SYSTEM_TIMER_VECTOR) {
    pit_restore();
  } else {
    uint8_t line = static_cast<uint8_t>(timer.tick_vector - PIC1_VECTOR_BASE);
    timer.stop_request = 1;
    bool acked = wait_stop_ack();
    interrupts_off();
    // No interrupt came to stop timer B: stop it here, where no handler can
    // cut in between the register and the data write.
    if (!acked) ym_timer_b_stop();
    if (line == PIC_CASCADE_LINE) {
      mask_bit_put_back(PIC1_MASK, PIC_CASCADE_BIT, timer.cascade_bit_before);
      mask_bit_put_back(PIC2_MASK, PIC2_BUS_LINE2_BIT, timer.pic2_line_bit_before);
    } else {
      pic_mask_irq(line);
    }
    interrupts_on();
    if (timer.max_periods > 1) pit_restore();
  }
  interrupts_off();
  vector_set(timer.tick_vector, timer.saved_handler);
  interrupts_on();
  timer.tick_handler = nullptr;
}
