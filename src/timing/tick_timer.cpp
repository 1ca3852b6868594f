#include "timing/tick_timer.h"

#include "card/ym2151.h"
#include "pc_ports.h"
#include "platform.h"

namespace {

constexpr uint8_t SYSTEM_TIMER_VECTOR = PIC1_VECTOR_BASE;
constexpr uint8_t PIC_CASCADE_BIT = 1u << PIC_CASCADE_LINE;
// The BIOS clock should see 18.2065 ticks a second: 1,193,181 / 65,536.
// With the threshold rate x 14065 / 1000 and 256 added per tick, it is
// passed on rate x 256 / threshold = 18.2 times a second.
constexpr uint32_t CHAIN_STEP = 256;
constexpr uint32_t CHAIN_FACTOR = 14065;
constexpr uint16_t MIN_PIT_RATE = 19;  // below, the divisor does not fit 16 bits
// The most interrupts a second either source is asked for. Above it, the
// source interrupts at about this rate and each interrupt serves the ticks
// then due, so the tempo holds. Entering and leaving an interrupt costs a
// slow PC much (TALLOP32's DPMI host reflecting one that came in real mode
// most of all): at tens of thousands a second nothing is left for the
// foreground, which then never reads Esc nor ends. This is the clock
// measurement's rate, which every PC the program runs on has to take
// anyway, and well above the rates music is written at.
constexpr uint16_t MAX_INTERRUPT_HZ = 1000;
constexpr uint16_t STOP_ACK_READS = 256;
// The foreground looks at timer B's flag on every 16th pass: a lost
// interrupt is still found within a fraction of a millisecond (a pass is a
// few microseconds), and the other passes cost no bus cycle. On the
// simulated PC a status read on every pass made a run twice as slow.
constexpr uint8_t FLAG_CHECK_PASSES = 16;

struct TickTimer {
  TickHandler volatile tick_handler;
  TickBatchHandler batch_handler;  // none: the TickHandler once per tick
  uint8_t tick_vector;
  IsrAddr saved_handler;
  volatile uint32_t chain_accumulator;
  volatile uint32_t chain_threshold;
  // Above MAX_INTERRUPT_HZ: what each interrupt adds to ticks_owed, and what
  // each tick takes from it, in ticks x the source's input clocks (the
  // 8254's for the system timer, the YM2151's for timer B), so that the
  // tempo is the rate asked to the input clock's precision. 0 in
  // units_per_tick: one tick per interrupt.
  uint32_t owed_per_interrupt;
  uint32_t units_per_tick;
  uint32_t ticks_owed;
  volatile uint8_t stop_request;
  volatile uint8_t stop_ack;
  // Set by every tick_timer_poll, cleared by every system-timer handler call:
  // the foreground has run since the handler was last called.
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
  timer.ticks_owed = 0;
  interrupts_on();
}

void pit_set_rate(uint16_t rate_hz) {
  uint16_t interrupt_hz = rate_hz > MAX_INTERRUPT_HZ ? MAX_INTERRUPT_HZ : rate_hz;
  uint16_t divisor = static_cast<uint16_t>(PIT_INPUT_HZ / interrupt_hz);
  if (rate_hz > MAX_INTERRUPT_HZ) {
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

// Calls the handler for every tick due at this interrupt: one, or above
// MAX_INTERRUPT_HZ as many as have come due since the last.
void serve_ticks(TickHandler handler) {
  uint32_t per_tick = timer.units_per_tick;
  if (per_tick == 0) {
    handler();
    return;
  }
  uint32_t owed = timer.ticks_owed + timer.owed_per_interrupt;
  uint16_t due = static_cast<uint16_t>(owed / per_tick);
  timer.ticks_owed = owed % per_tick;
  if (timer.batch_handler) {
    if (due != 0) timer.batch_handler(due);
    return;
  }
  for (; due != 0; --due) handler();
}

void tick_isr_system() {
  TickHandler handler = timer.tick_handler;
  // A handler that takes longer than a tick finds the next one already
  // waiting at the controller and is called again the moment it returns, for
  // as long as its ticks stay that long: the foreground, and with it the Esc
  // key, would never run again. Once the foreground polls, a tick that comes
  // before it has run again is passed over, as timer B's ticks are while its
  // flag is still set; the BIOS clock still counts it.
  if (handler && (timer.foreground_ran || !timer.foreground_polls)) {
    timer.foreground_ran = 0;
    serve_ticks(handler);
  }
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

// Timer B has overflowed on a chip that answers. A status with the busy bit
// set is no chip at all (a port where nothing answers reads 0xFF): a chip
// that has overflowed has long finished its last write.
bool timer_b_due(uint8_t status) {
  return (status & (YM_STATUS_BUSY | YM_STATUS_TIMER_B)) == YM_STATUS_TIMER_B;
}

void card_line_tick(bool second_controller) {
  TickHandler handler = timer.tick_handler;
  // Anything but timer B (another device on the line, a stray edge) is no
  // tick, but it is still acknowledged, or the line would stay in service and
  // no tick would come again.
  bool tick = timer_b_due(ym_read_status()) && handler;
  if (tick) serve_ticks(handler);
  port_out(PIC1_COMMAND, PIC_EOI);
  if (second_controller) port_out(PIC2_COMMAND, PIC_EOI);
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
  card_line_tick(true);
}
void tick_isr_card() {
  card_line_tick(false);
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
// within STOP_WAIT_MS.
bool wait_stop_ack() {
  uint16_t seen = 0;
  uint16_t waited_ms = 0;
  while (seen < STOP_ACK_READS) {
    if (timer.stop_ack) {
      ++seen;
      spin_hint();
    } else if (waited_ms >= STOP_WAIT_MS) {
      return false;
    } else {
      delay_ms(1);
      ++waited_ms;
    }
  }
  return true;
}

}  // namespace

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
  timer.ticks_owed = 0;
  timer.stop_request = 0;
  timer.stop_ack = 0;
  timer.foreground_ran = 1;
  timer.foreground_polls = 0;
  timer.flag_seen = 0;
  timer.passes_unchecked = 0;
  timer.cascade_bit_before = 0;
  timer.pic2_line_bit_before = 0;
  timer.tick_handler = handler;
  bool card_line = source != TICK_SOURCE_SYSTEM_TIMER;
  interrupts_off();
  vector_set(timer.tick_vector, isr_address(isr));
  interrupts_on();
  if (!card_line) {
    if (rate_hz < MIN_PIT_RATE) {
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
  if (rate_hz > MAX_INTERRUPT_HZ) {
    // The fewest steps that keep timer B at or below MAX_INTERRUPT_HZ; timer
    // B is still stopped, so no interrupt sees the share half set.
    uint32_t step_hz_times_max = static_cast<uint32_t>(YM_TIMER_B_STEP_CLOCKS) * MAX_INTERRUPT_HZ;
    uint32_t clock = ym_clock_hz();
    uint16_t steps = static_cast<uint16_t>((clock + step_hz_times_max - 1) / step_hz_times_max);
    share_ticks(static_cast<uint32_t>(rate_hz) * steps * YM_TIMER_B_STEP_CLOCKS, clock);
    ym_timer_b_set_steps(steps);
  } else {
    ym_timer_b_set_rate(rate_hz);
  }
  ym_timer_b_start();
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
  if (!timer_b_due(ym_read_status())) {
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
  if (timer_b_due(ym_read_status())) {
    serve_ticks(timer.tick_handler);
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
  }
  interrupts_off();
  vector_set(timer.tick_vector, timer.saved_handler);
  interrupts_on();
  timer.tick_handler = nullptr;
}
