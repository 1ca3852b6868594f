// The machine that runs the PC's devices: the virtual clock and the device
// events it passes through, the port bus, the CPU interrupt flag and vector
// table with the delivery of interrupts, the bus and interrupt logs, pacing
// against the wall clock, and the check at the end of a run.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>

#include "card.h"
#include "machine_internal.h"

namespace sim {

namespace detail {
Clock the_clock;
}  // namespace detail

using detail::the_clock;

Machine machine;

void Machine::reset(const Config& c) {
  // Rebuilt in place rather than assigned from a fresh one: a temporary
  // would be one more 64 KiB port map to clear and copy.
  this->~Machine();
  new (this) Machine();
  cfg = c;
  fast_forward = c.speed == Speed::max;
  wall_start = std::chrono::steady_clock::now();
  the_clock = detail::Clock{};
  the_clock.rounds_watched = fast_forward;
  the_clock.pass_cost = c.pass_cost;
  slots[0].pure_reads = true;  // the empty bus
}

Picos PulseEnds::next_event() const {
  Picos t = NEVER;
  for (const auto& e : ends) t = std::min(t, e.first);
  return t;
}

void PulseEnds::fire(Picos now) {
  for (size_t i = 0; i < ends.size();) {
    if (ends[i].first <= now) {
      uint8_t line = ends[i].second;
      ends.erase(ends.begin() + static_cast<long>(i));
      irq_level(line, false);
    } else {
      ++i;
    }
  }
}

void NoiseSource::fire(Picos) {
  ++count;
  if (glitch) {
    irq_glitch(irq_of_bus_line(noise.line));
    return;
  }
  irq_pulse(irq_of_bus_line(noise.line), std::min(noise.period / 2, PS_PER_MS));
}

namespace {

void run_interrupt(Handler h, int vector);

__attribute__((noinline)) void deliver_pending() {
  while (machine.iflag && machine.irq_check) {
    int v = pics.acknowledge();
    if (v < 0) {
      machine.irq_check = false;
      return;
    }
    run_interrupt(machine.ivt[v] ? machine.ivt[v] : bios_no_op, v);
  }
}

// Most calls find nothing to deliver: that test alone is inline.
inline void deliver() {
  if (machine.irq_check && machine.iflag) deliver_pending();
}

// The device whose event comes first; ties go to the one added last.
void find_next_event() {
  Picos t = NEVER;
  Device* due = nullptr;
  for (Device* d : machine.devices) {
    Picos e = d->next_event();
    if (e <= t) {
      t = e;
      due = d;
    }
  }
  machine.next_event_at = t;
  machine.next_device = due;
  machine.events_stale = false;
}

void run_interrupt(Handler h, int vector) {
  effect();
  bool saved = machine.iflag;
  set_iflag(false);
  size_t span = SIZE_MAX;
  if (machine.interrupt_logging) {
    span = machine.interrupt_log.size();
    machine.interrupt_log.push_back(InterruptSpan{
        the_clock.now, NEVER, h, static_cast<int16_t>(vector), machine.interrupt_depth});
  }
  ++machine.interrupt_depth;
  // The CPU's own time for a hardware interrupt; a handler chained to by
  // another (vector -1) is a far call, and costs nothing more.
  if (vector >= 0 && machine.cfg.interrupt_cost != 0) advance(machine.cfg.interrupt_cost);
  h();
  --machine.interrupt_depth;
  // A held answer's cost was the handler's.
  machine.held.until = 0;
  if (span < machine.interrupt_log.size()) machine.interrupt_log[span].exit = the_clock.now;
  set_iflag(saved);  // the interrupt return restores the flags
}

void pace() {
  machine.next_pace = the_clock.now + PS_PER_MS;
  poll_terminal_keys();
  auto wall = std::chrono::steady_clock::now() - machine.wall_start;
  auto virt = std::chrono::nanoseconds(the_clock.now / 1000);
  if (virt > wall + std::chrono::milliseconds(2)) std::this_thread::sleep_for(virt - wall);
}

// Runs the clock to target through every device event due on the way.
__attribute__((noinline)) void advance_through_events(Picos target) {
  for (;;) {
    if (machine.events_stale) find_next_event();
    if (!machine.next_device || machine.next_event_at > target) break;
    if (machine.next_event_at > the_clock.now) the_clock.now = machine.next_event_at;
    events_moved();
    // A device that changed may answer a read otherwise: the rounds before
    // it say nothing of the rounds after.
    effect();
    machine.next_device->fire(the_clock.now);
    deliver();
  }
  if (the_clock.now < target) the_clock.now = target;
  if (machine.cfg.speed == Speed::real && the_clock.now >= machine.next_pace) pace();
  deliver();
  // Nothing to deliver before the next event: none waits, or the CPU takes
  // none (set_iflag looks again when the flag is set).
  if (machine.fast_forward && !machine.events_stale && !(machine.irq_check && machine.iflag))
    the_clock.quiet_until = machine.next_event_at;
}

}  // namespace

// ---- The PC as a whole ---------------------------------------------------------

void reset(const Config& cfg) {
  // Off the old machine first: the card's ports may cover some of the PC's.
  card_remove();
  machine.reset(cfg);
  pics.reset();
  pit.reset();
  bios.reset(cfg.keys);
  dos.reset(cfg);

  bus_map(PIC1_COMMAND, 2, pic_port_read, pic_port_write, &pics, true);
  bus_map(PIC2_COMMAND, 2, pic_port_read, pic_port_write, &pics, true);
  bus_map(PIT_CHANNEL0, PIT_PORTS, pit_port_read, pit_port_write, &pit);
  bus_map(KBC_DATA, 1, kbd_port_read, nullptr, &bios);

  bios_fill_vectors(machine.ivt);
  std::copy(std::begin(machine.ivt), std::end(machine.ivt), std::begin(machine.ivt_at_reset));
  machine.imr_at_reset[0] = pics.chip[0].imr;
  machine.imr_at_reset[1] = pics.chip[1].imr;

  // The 8254's mode-2 output idles high: it holds IRQ 0 from power-on, with
  // no rising edge, so the first request comes at the end of the first count.
  pics.chip[0].holders[0] = 1;
  // The order here is the order of ties: an event of a later device comes
  // first when two fall at the same time. The card's timers come last.
  machine.devices.push_back(&pit);
  machine.devices.push_back(&machine.pulses);
  machine.devices.push_back(&bios.scripted);
  machine.noise.reserve(cfg.noise.size() + cfg.glitches.size());
  for (const Noise& n : cfg.noise) {
    machine.noise.emplace_back();
    machine.noise.back().noise = n;
  }
  for (const Noise& n : cfg.glitches) {
    machine.noise.emplace_back();
    machine.noise.back().noise = n;
    machine.noise.back().glitch = true;
  }
  for (NoiseSource& n : machine.noise) machine.devices.push_back(&n);
  card_reset(cfg);
}

const Config& config() {
  return machine.cfg;
}

void detail::advance_slow(Picos dt) {
  deliver();
  advance_through_events(the_clock.now + dt);
}

void detail::pass_with_interrupts_off() {
  bool saved = machine.iflag;
  set_iflag(false);
  advance(the_clock.pass_cost);
  set_iflag(saved);
  if (saved) {
    irq_changed();
    deliver();
  }
}

// ---- The foreground's rounds ----------------------------------------------------

void note_effect() {
  effect();
}

uint64_t skipped_rounds() {
  return machine.rounds.skipped;
}

void set_round_skipping(bool on) {
  the_clock.rounds_watched = on && machine.fast_forward;
}

namespace detail {

namespace {

// The round back rounds before the next one, back 1 to HISTORY.
inline const Round& back(const Rounds& r, int back) {
  int i = r.head - back;
  return r.ring[i < 0 ? i + Rounds::HISTORY : i];
}

// Skips whole repetitions of the pattern the last rounds repeat, as many as
// end before the clock's next event or interrupt: each skipped round would
// have made the same calls and seen the same answers, as no device changes
// between events. A pattern is first taken when the whole history repeats it
// without an effect (many repetitions: the poll loop looks at timer B on
// every 16th round); once taken, two clean repetitions after an event show
// the loop back in it.
// The clean rounds a pattern needs before it is skipped: the whole history
// for a new one, its repetitions again for the one taken.
inline void set_pattern(Rounds& r, int p) {
  r.pattern = p;
  r.need = p ? Rounds::AGAIN * p : Rounds::HISTORY;
}

// Called where r.clean >= r.need.
void skip_rounds(Rounds& r) {
  const int need = r.need;
  Picos now = the_clock.now;
  Picos until = the_clock.quiet_until;
  if (until <= now || machine.bus_logging || card_port_log_on()) return;
  for (int p = r.pattern ? r.pattern : 1; p <= Rounds::LONGEST_PATTERN; ++p) {
    if (r.run[p] < need - p) {
      if (r.pattern) return;
      continue;
    }
    set_pattern(r, p);
    if (!r.length_known) {
      r.length = 0;
      for (int i = 1; i <= p; ++i) r.length += back(r, i).duration;
      r.length_known = true;
    }
    // Within a pattern of the event (the rounds after a skip) nothing is
    // skipped, and there is nothing to divide.
    if (r.length == 0 || until - now <= r.length) return;
    uint64_t times = (until - now - 1) / r.length;
    the_clock.now = now + times * r.length;
    r.skipped += times * static_cast<uint64_t>(p);
    return;
  }
}

void note_round(Rounds& r, const Round& x) {
  if (x.effect) {
    r.clean = 0;
    std::fill(std::begin(r.run), std::end(r.run), 0);
    r.length_known = false;
  } else {
    ++r.clean;
    auto same = [&](int p) { return p <= r.count && x == back(r, p); };
    if (r.pattern) {
      // A round like the one a pattern before it leaves the pattern's
      // length as it was: it takes the place of that one in the sum.
      if (same(r.pattern)) {
        ++r.run[r.pattern];
      } else {
        r.run[r.pattern] = 0;
        r.length_known = false;
        // Long enough without its pattern: look for another, afresh.
        if (r.clean > 2 * Rounds::HISTORY) {
          set_pattern(r, 0);
          r.clean = 0;
          std::fill(std::begin(r.run), std::end(r.run), 0);
        }
      }
    } else {
      for (int p = 1; p <= Rounds::LONGEST_PATTERN; ++p) r.run[p] = same(p) ? r.run[p] + 1 : 0;
      r.length_known = false;
    }
  }
  r.ring[r.head] = x;
  r.head = r.head + 1 == Rounds::HISTORY ? 0 : r.head + 1;
  if (r.count < Rounds::HISTORY) ++r.count;
}

}  // namespace

void foreground_round() {
  Rounds& r = machine.rounds;
  if (r.started) {
    Round x;
    x.duration = the_clock.now - r.start;
    x.effect = machine.effects != r.effects_at_start;
    x.reads = static_cast<uint32_t>(machine.pure_reads - r.reads_at_start);
    x.read_ports = static_cast<uint32_t>(machine.pure_read_ports - r.ports_at_start);
    note_round(r, x);
    if (r.clean >= r.need) skip_rounds(r);
  }
  r.started = true;
  machine.held.counted = true;
  r.start = the_clock.now;
  r.effects_at_start = machine.effects;
  r.reads_at_start = machine.pure_reads;
  r.ports_at_start = machine.pure_read_ports;
}

}  // namespace detail

// ---- Port bus ------------------------------------------------------------------

namespace {
inline Picos port_cost() {
  return machine.interrupt_depth ? machine.cfg.interrupt_port_cost : PORT_ACCESS_COST;
}
}  // namespace

void bus_map(uint16_t first, uint16_t count, PortRead rd, PortWrite wr, void* ctx,
             bool pure_reads) {
  size_t slot = 0;
  if (rd || wr) {
    while (slot < machine.slots_used &&
           !(machine.slots[slot].rd == rd && machine.slots[slot].wr == wr &&
             machine.slots[slot].ctx == ctx && machine.slots[slot].pure_reads == pure_reads)) {
      ++slot;
    }
    if (slot == machine.slots_used) {
      if (slot > UINT8_MAX) {
        std::fprintf(stderr, "sim: too many devices on the bus\n");
        std::abort();
      }
      machine.slots[machine.slots_used++] = PortSlot{rd, wr, ctx, pure_reads};
    }
  }
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 65536; ++p) {
    machine.port_slot[p] = static_cast<uint8_t>(slot);
  }
}

void bus_unmap(uint16_t first, uint16_t count) {
  bus_map(first, count, nullptr, nullptr, nullptr);
}

void bus_log_start() {
  machine.bus_log.clear();
  machine.bus_logging = true;
  // Every read is logged from now.
  machine.held.until = 0;
}

const std::vector<BusAccess>& bus_log() {
  return machine.bus_log;
}

void bus_answer_holds(uint16_t port, uint8_t value, Picos until) {
  if (!machine.slots[machine.port_slot[port]].pure_reads || machine.bus_logging) return;
  Machine::HeldAnswer& h = machine.held;
  h.until = until;
  h.cost = port_cost();
  h.port_value = port * 256u + value;
  h.port = port;
  h.value = value;
  h.counted = machine.effects == machine.rounds.effects_at_start;
}

void bus_answer_changes() {
  machine.held = Machine::HeldAnswer{};
}

namespace {

__attribute__((noinline)) void log_access(uint16_t port, uint8_t value, bool write) {
  machine.bus_log.push_back(BusAccess{the_clock.now, port, value, write});
}

inline void note_read(uint16_t port, uint8_t v, bool pure) {
  if (pure) {
    ++machine.pure_reads;
    // What a read answered decides what the program does next: a round
    // that read another value is another round.
    machine.pure_read_ports += port * 256u + v;
  } else {
    effect();
  }
  if (machine.bus_logging) log_access(port, v, false);
  advance(port_cost());
}

__attribute__((noinline)) uint8_t read_device(uint16_t port) {
  const PortSlot& s = machine.slots[machine.port_slot[port]];
  uint8_t v = s.rd ? s.rd(s.ctx, port) : 0xFF;
  note_read(port, v, s.pure_reads);
  return v;
}

}  // namespace

uint8_t io_in(uint16_t port) {
  // A chip's status polled until it changes: the answer its device gave
  // stands until the time it said, or until anything happens.
  const Machine::HeldAnswer& h = machine.held;
  if (port != h.port || the_clock.now >= h.until) return read_device(port);
  if (h.counted) {
    ++machine.pure_reads;
    machine.pure_read_ports += h.port_value;
  }
  advance(h.cost);
  return h.value;
}

void io_out(uint16_t port, uint8_t value) {
  effect();
  const PortSlot& s = machine.slots[machine.port_slot[port]];
  if (machine.bus_logging) log_access(port, value, true);
  if (s.wr) s.wr(s.ctx, port, value);
  advance(port_cost());
}

// ---- Device events -------------------------------------------------------------

void add_device(Device* d) {
  machine.devices.push_back(d);
  events_moved();
}

void remove_device(Device* d) {
  machine.devices.erase(std::remove(machine.devices.begin(), machine.devices.end(), d),
                        machine.devices.end());
  events_moved();
}

void reschedule() {
  events_moved();
}

void irq_pulse(uint8_t line, Picos width) {
  irq_level(line, true);
  machine.pulses.ends.emplace_back(the_clock.now + width, line);
  events_moved();
}

// ---- CPU: interrupt flag and vector table --------------------------------------

bool interrupt_flag() {
  return machine.iflag;
}

void set_interrupt_flag(bool on) {
  effect();
  set_iflag(on);
  if (on) deliver();
}

Handler vector(uint8_t v) {
  return machine.ivt[v];
}

void set_vector(uint8_t v, Handler h) {
  effect();
  bool hardware = (v >= PIC1_VECTOR_BASE && v < PIC1_VECTOR_BASE + PIC_LINES) ||
                  (v >= PIC2_VECTOR_BASE && v < PIC2_VECTOR_BASE + PIC_LINES);
  if (hardware && machine.iflag) ++machine.unsafe_vector_sets;
  machine.ivt[v] = h;
}

int vectors_set_with_interrupts_on() {
  return machine.unsafe_vector_sets;
}

void call_as_interrupt(Handler h) {
  run_interrupt(h, -1);
}

void interrupt_log_start() {
  machine.interrupt_log.clear();
  machine.interrupt_logging = true;
}

void interrupt_log_stop() {
  machine.interrupt_logging = false;
}

const std::vector<InterruptSpan>& interrupt_log() {
  return machine.interrupt_log;
}

// ---- End of run ----------------------------------------------------------------

std::vector<std::string> end_of_run_problems() {
  std::vector<std::string> out;
  char line[160];
  for (int v = 0; v < 256; ++v) {
    if (machine.ivt[v] != machine.ivt_at_reset[v]) {
      std::snprintf(line, sizeof line, "sim: interrupt vector 0x%02X was not restored", v);
      out.push_back(line);
    }
  }
  static const char* const names[2] = {"master", "slave"};
  for (int c = 0; c < 2; ++c) {
    if (pics.chip[c].imr != machine.imr_at_reset[c]) {
      std::snprintf(line, sizeof line, "sim: %s interrupt mask is 0x%02X, was 0x%02X", names[c],
                    pics.chip[c].imr, machine.imr_at_reset[c]);
      out.push_back(line);
    }
  }
  if (!pit.running || pit.divisor != 0) {
    std::snprintf(line, sizeof line, "sim: system timer divisor is %u, was 65536 (the BIOS rate)",
                  pit.running ? (pit.divisor ? pit.divisor : 65536u) : 0u);
    out.push_back(line);
  }
  if (pit.mode != PIT_BIOS_MODE) {
    std::snprintf(line, sizeof line,
                  "sim: system timer mode is %u, was %u (the BIOS's square wave)", pit.mode,
                  PIT_BIOS_MODE);
    out.push_back(line);
  }
  if (!machine.iflag) out.push_back("sim: interrupts were left disabled");
  if (!dos.blocks.empty()) {
    std::snprintf(line, sizeof line, "sim: %zu memory blocks (%zu bytes) were not released",
                  dos.blocks.size(), dos.bytes_in_use);
    out.push_back(line);
  }
  if (dos.files != 0) {
    std::snprintf(line, sizeof line, "sim: %d files were left open", dos.files);
    out.push_back(line);
  }
  return out;
}

}  // namespace sim
