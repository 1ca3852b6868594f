// Channel 0 of the 8254: the control word, the count written and read back
// in the access mode it selects, the counter latch, and the pulse on IRQ 0
// at the end of every count.
#include "machine_internal.h"

namespace sim {

Pit pit;

// The status byte's null count is never set here: a count written is loaded
// at once.

void Pit::reset() {
  // Every field from its initialiser, so none added later is left out.
  *this = Pit{};
  // The BIOS loads a count of 0 at power-on; time 0 is that moment.
  running = true;
  next = period_end(1);
}

Picos Pit::period_end(uint64_t n) const {
  return start + muldiv(n * clocks(), PS_PER_S, PIT_INPUT_HZ);
}

void Pit::fire(Picos) {
  ++periods;
  next = period_end(periods + 1);
  // The output drops for one input clock and rises again: the rising edge
  // is the request, and the output stays high until the next count ends.
  irq_level(0, false);
  irq_level(0, true);
}

void Pit::load(uint16_t value, Picos now) {
  divisor = value;
  running = true;
  start = now;
  periods = 0;
  next = period_end(1);
  reschedule();
}

void Pit::stop() {
  running = false;
  next = NEVER;
  reschedule();
}

uint16_t Pit::count_now(Picos now) const {
  if (!running) return divisor;
  uint64_t elapsed = muldiv(now - start, PIT_INPUT_HZ, PS_PER_S);
  uint64_t into = elapsed % clocks();
  if (mode == PIT_BIOS_MODE) {
    // The square wave counts down by two, through each half of the period.
    uint64_t half = (clocks() + 1) / 2;
    return static_cast<uint16_t>((clocks() - 2 * (into % half)) & ~1ull);
  }
  return static_cast<uint16_t>(clocks() - into);
}

uint8_t Pit::status_now(Picos now) const {
  bool out = true;
  if (running && mode == PIT_BIOS_MODE) {
    uint64_t into = muldiv(now - start, PIT_INPUT_HZ, PS_PER_S) % clocks();
    out = into < (clocks() + 1) / 2;  // high through the first half
  }
  return static_cast<uint8_t>((out ? PIT_STATUS_OUT : 0) | access << PIT_CONTROL_ACCESS_SHIFT |
                              mode << PIT_CONTROL_MODE_SHIFT | (bcd ? PIT_CONTROL_BCD : 0));
}

uint8_t pit_port_read(void* ctx, uint16_t port) {
  Pit& t = *static_cast<Pit*>(ctx);
  if (port != PIT_CHANNEL0) return 0xFF;
  if (t.status_latched) {
    t.status_latched = false;
    return t.status;
  }
  uint16_t value = t.latched ? t.latch : t.count_now(now());
  uint8_t out;
  if (t.access == PIT_ACCESS_LOW) {
    out = static_cast<uint8_t>(value);
    t.latched = false;
  } else if (t.access == PIT_ACCESS_HIGH) {
    out = static_cast<uint8_t>(value >> 8);
    t.latched = false;
  } else {
    out = t.read_msb ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    if (t.read_msb) t.latched = false;
    t.read_msb = !t.read_msb;
  }
  return out;
}

void pit_port_write(void* ctx, uint16_t port, uint8_t v) {
  Pit& t = *static_cast<Pit*>(ctx);
  if (port == PIT_CONTROL) {
    uint8_t counter = v >> PIT_CONTROL_COUNTER_SHIFT;
    if (counter == PIT_CONTROL_READ_BACK) {
      if ((v & PIT_READ_BACK_COUNTER0) == 0) return;
      // A count or status already latched stays until it is read.
      if ((v & PIT_READ_BACK_NO_COUNT) == 0 && !t.latched) {
        t.latch = t.count_now(now());
        t.latched = true;
        t.read_msb = false;
      }
      if ((v & PIT_READ_BACK_NO_STATUS) == 0 && !t.status_latched) {
        t.status = t.status_now(now());
        t.status_latched = true;
      }
      return;
    }
    if (counter != 0) return;  // only channel 0 is modelled
    uint8_t access = (v >> PIT_CONTROL_ACCESS_SHIFT) & PIT_CONTROL_ACCESS_MASK;
    if (access == 0) {
      t.latch = t.count_now(now());
      t.latched = true;
      t.read_msb = false;
      return;
    }
    // A control word stops the count until the new one is written.
    uint8_t mode = (v >> PIT_CONTROL_MODE_SHIFT) & PIT_CONTROL_MODE_MASK;
    t.mode = mode > PIT_LAST_MODE ? static_cast<uint8_t>(mode - PIT_MODE_ALIAS_OFFSET) : mode;
    t.bcd = (v & PIT_CONTROL_BCD) != 0;
    t.status_latched = false;
    t.access = access;
    t.want_msb = false;
    t.stop();
    t.read_msb = false;
    return;
  }
  if (port != PIT_CHANNEL0) return;
  if (t.access == PIT_ACCESS_LOW) {
    t.load(v, now());
  } else if (t.access == PIT_ACCESS_HIGH) {
    t.load(static_cast<uint16_t>(v << 8), now());
  } else if (!t.want_msb) {
    t.lsb = v;
    t.want_msb = true;
  } else {
    t.want_msb = false;
    t.load(static_cast<uint16_t>(t.lsb | (v << 8)), now());
  }
}

uint16_t pit_divisor() {
  return pit.divisor;
}

uint8_t pit_mode() {
  return pit.mode;
}

}  // namespace sim
