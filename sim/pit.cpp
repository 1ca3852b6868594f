// Channel 0 of the 8254: the control word, the count written and read back
// in the access mode it selects, the counter latch, and the pulse on IRQ 0
// at the end of every count.
#include "machine_internal.h"

namespace sim {

Pit pit;

namespace {
constexpr uint32_t PIT_HZ = 1193181;
}  // namespace

void Pit::reset() {
  // Every field from its initialiser, so none added later is left out.
  *this = Pit{};
  // The BIOS loads a count of 0 at power-on; time 0 is that moment.
  running = true;
  next = period_end(1);
}

Picos Pit::period_end(uint64_t n) const {
  return start + muldiv(n * clocks(), PS_PER_S, PIT_HZ);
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
  uint64_t elapsed = muldiv(now - start, PIT_HZ, PS_PER_S);
  uint64_t into = elapsed % clocks();
  return static_cast<uint16_t>(clocks() - into);
}

uint8_t pit_port_read(void* ctx, uint16_t port) {
  Pit& t = *static_cast<Pit*>(ctx);
  if (port != 0x40) return 0xFF;
  uint16_t value = t.latched ? t.latch : t.count_now(now());
  uint8_t out;
  if (t.access == 1) {
    out = static_cast<uint8_t>(value);
    t.latched = false;
  } else if (t.access == 2) {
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
  if (port == 0x43) {
    if ((v >> 6) != 0) return;  // only channel 0 is modelled
    uint8_t access = (v >> 4) & 3;
    if (access == 0) {
      t.latch = t.count_now(now());
      t.latched = true;
      t.read_msb = false;
      return;
    }
    // A control word stops the count until the new one is written.
    t.access = access;
    t.want_msb = false;
    t.stop();
    t.read_msb = false;
    return;
  }
  if (port != 0x40) return;
  if (t.access == 1) {
    t.load(v, now());
  } else if (t.access == 2) {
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

}  // namespace sim
