// The simulated PC: clock, bus, 8259A pair, 8254 channel 0, CPU interrupt
// flag and vector table, BIOS and DOS services.
#include "pc.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <thread>

#include "card.h"

namespace sim {

namespace detail {
Clock the_clock;
}  // namespace detail

using detail::the_clock;

uint64_t muldiv(uint64_t a, uint64_t b, uint64_t c) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p / c);
}

// Defined in terminal.cpp.
void poll_terminal_keys();

namespace {

constexpr uint32_t PIT_HZ = 1193181;
constexpr Picos NEVER = UINT64_MAX;
constexpr size_t KEY_BUFFER_SLOTS = 15;  // the BIOS ring of 16 words holds 15 keys

// One 8259A. Edge-triggered: a rising edge on an input sets its request
// bit; the request stays until the CPU acknowledges it.
struct Pic {
  uint8_t imr = 0xFF;
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t holders[8] = {};  // devices holding each input high
  bool read_isr = false;    // OCW3 selects which register the command port reads
  uint8_t init_step = 0;    // position in an ICW sequence, 0 when none
  bool icw4_needed = false;
  uint8_t vector_base = 0;
};

// Lowest-numbered line first; a line in service blocks itself and all lines
// below it in priority.
int pic_pending(const Pic& p, uint8_t extra_requests) {
  uint8_t req = static_cast<uint8_t>((p.irr | extra_requests) & ~p.imr);
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << i);
    if (p.isr & bit) return -1;
    if (req & bit) return i;
  }
  return -1;
}

void pic_eoi(Pic& p) {
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << i);
    if (p.isr & bit) {
      p.isr = static_cast<uint8_t>(p.isr & ~bit);
      return;
    }
  }
}

// Channel 0 of the 8254, mode 2 (rate generator): a pulse on IRQ 0 every
// divisor input clocks, counted from the moment the count was loaded.
class Pit : public Device {
 public:
  uint16_t divisor = 0;
  uint8_t access = 3;  // 1 LSB, 2 MSB, 3 LSB then MSB
  bool want_msb = false;
  uint8_t lsb = 0;
  bool running = false;
  Picos start = 0;
  uint64_t periods = 0;  // pulses given since start
  bool latched = false;
  uint16_t latch = 0;
  bool read_msb = false;
  Picos next = NEVER;  // the end of the present count

  uint64_t clocks() const { return divisor == 0 ? 65536 : divisor; }
  Picos period_end(uint64_t n) const { return start + muldiv(n * clocks(), PS_PER_S, PIT_HZ); }
  Picos next_event() const override { return next; }
  void fire(Picos) override {
    ++periods;
    next = period_end(periods + 1);
    // The output drops for one input clock and rises again: the rising edge
    // is the request, and the output stays high until the next count ends.
    irq_level(0, false);
    irq_level(0, true);
  }
  void load(uint16_t value, Picos now) {
    divisor = value;
    running = true;
    start = now;
    periods = 0;
    next = period_end(1);
    reschedule();
  }
  void stop() {
    running = false;
    next = NEVER;
    reschedule();
  }
  uint16_t count_now(Picos now) const {
    if (!running) return divisor;
    uint64_t elapsed = muldiv(now - start, PIT_HZ, PS_PER_S);
    uint64_t into = elapsed % clocks();
    return static_cast<uint16_t>(clocks() - into);
  }
};

class ScriptedKeys : public Device {
 public:
  std::vector<ScriptedKey> keys;  // sorted by time
  size_t next = 0;
  Picos next_event() const override { return next < keys.size() ? keys[next].at : NEVER; }
  void fire(Picos) override { key_press(keys[next++].scan); }
};

class NoiseSource : public Device {
 public:
  Noise noise;
  uint64_t count = 0;
  Picos next_event() const override { return noise.period * (count + 1); }
  void fire(Picos) override {
    ++count;
    irq_pulse(noise.line, std::min(noise.period / 2, PS_PER_MS));
  }
};

// Lines raised by irq_pulse, each let go at its time.
class PulseEnds : public Device {
 public:
  std::vector<std::pair<Picos, uint8_t>> ends;
  Picos next_event() const override {
    Picos t = NEVER;
    for (const auto& e : ends) t = std::min(t, e.first);
    return t;
  }
  void fire(Picos now) override {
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
};

struct PortSlot {
  PortRead rd = nullptr;
  PortWrite wr = nullptr;
  void* ctx = nullptr;
};

struct Machine {
  Config cfg;
  // Which of slots answers each port; slot 0 is the empty bus. A few devices
  // share the 65,536 ports, so a byte per port keeps a fresh machine small
  // (a slot per port would be 1.5 MB to clear at every reset).
  uint8_t port_slot[65536] = {};
  PortSlot slots[256] = {};
  size_t slots_used = 1;
  Pic pic[2];
  bool iflag = true;
  Handler ivt[256] = {};
  Handler ivt_at_reset[256] = {};
  uint8_t imr_at_reset[2] = {};
  Pit pit;
  ScriptedKeys scripted;
  PulseEnds pulses;
  bool kbd_irq_high = false;
  std::vector<NoiseSource> noise;
  std::vector<Device*> devices;
  uint32_t day_ticks = 0;
  std::deque<uint16_t> keys;
  uint8_t kbd_data = 0;
  std::map<void*, size_t> allocs;
  size_t bytes_in_use = 0;
  size_t peak_bytes = 0;
  int files = 0;
  int unsafe_vector_sets = 0;
  bool logging = false;
  std::vector<BusAccess> log;
  // The earliest device event, kept until something can have moved it (a
  // fire, reschedule(), a device added or removed): scanning every device on
  // every call of advance() is what a poll loop of a few microseconds a pass
  // would otherwise spend its time on.
  bool events_stale = true;
  bool fast_forward = false;  // Speed::max: no pacing to look at
  Picos next_event_at = NEVER;
  Device* next_device = nullptr;
  // Set whenever the 8259 pair or the interrupt flag may now let an
  // interrupt through; cleared when a look found none.
  bool irq_check = true;
  uint8_t interrupt_depth = 0;
  bool interrupt_logging = false;
  std::vector<InterruptSpan> interrupt_log;
  std::string* console = nullptr;
  // Pacing against the wall clock with Speed::real.
  std::chrono::steady_clock::time_point wall_start;
  Picos next_pace = 0;
};

Machine* m = nullptr;

// A device's next event may have moved.
inline void events_moved() {
  m->events_stale = true;
  the_clock.quiet_until = 0;
}

// The 8259 pair may now let an interrupt through.
inline void irq_changed() {
  m->irq_check = true;
  the_clock.quiet_until = 0;
}

// ---- The BIOS's own handlers ----------------------------------------------

void bios_int08() {
  ++m->day_ticks;
  if (m->day_ticks >= 0x1800B0) m->day_ticks = 0;  // midnight
  io_out(0x20, 0x20);
}

uint8_t scan_to_char(uint8_t scan) {
  static const char* const row1 = "1234567890";
  static const char* const qrow = "qwertyuiop";
  static const char* const arow = "asdfghjkl";
  static const char* const zrow = "zxcvbnm";
  if (scan == 0x01) return 0x1B;
  if (scan == 0x1C) return 0x0D;
  if (scan == 0x39) return ' ';
  if (scan >= 0x02 && scan <= 0x0B) return static_cast<uint8_t>(row1[scan - 0x02]);
  if (scan >= 0x10 && scan <= 0x19) return static_cast<uint8_t>(qrow[scan - 0x10]);
  if (scan >= 0x1E && scan <= 0x26) return static_cast<uint8_t>(arow[scan - 0x1E]);
  if (scan >= 0x2C && scan <= 0x32) return static_cast<uint8_t>(zrow[scan - 0x2C]);
  return 0;
}

void bios_int09() {
  uint8_t scan = io_in(0x60);
  if (scan < 0x80 && m->keys.size() < KEY_BUFFER_SLOTS) {
    m->keys.push_back(static_cast<uint16_t>((scan << 8) | scan_to_char(scan)));
    the_clock.key_waiting = true;
  }
  io_out(0x20, 0x20);
}

void bios_default_master() {
  io_out(0x20, 0x20);
}

void bios_default_slave() {
  io_out(0xA0, 0x20);
  io_out(0x20, 0x20);
}

void bios_no_op() {}

// ---- Ports of the PC's own devices ----------------------------------------

uint8_t pic_read(void*, uint16_t port) {
  Pic& p = m->pic[port >= 0xA0 ? 1 : 0];
  if (port & 1) return p.imr;
  return p.read_isr ? p.isr : p.irr;
}

void pic_write(void*, uint16_t port, uint8_t v) {
  irq_changed();
  Pic& p = m->pic[port >= 0xA0 ? 1 : 0];
  if ((port & 1) == 0) {
    if (v & 0x10) {  // ICW1: start of an initialisation sequence
      p.init_step = 2;
      p.icw4_needed = v & 0x01;
      p.imr = 0;
      p.isr = 0;
      p.irr = 0;
      p.read_isr = false;
    } else if ((v & 0x18) == 0x08) {  // OCW3
      if (v & 0x02) p.read_isr = v & 0x01;
    } else {  // OCW2
      uint8_t op = v & 0xE0;
      if (op == 0x20 || op == 0xA0) {
        pic_eoi(p);
      } else if (op == 0x60 || op == 0xE0) {
        p.isr = static_cast<uint8_t>(p.isr & ~(1u << (v & 7)));
      }
    }
    return;
  }
  switch (p.init_step) {
    case 2:
      p.vector_base = v & 0xF8;
      p.init_step = 3;
      break;
    case 3:
      p.init_step = p.icw4_needed ? 4 : 0;
      break;
    case 4:
      p.init_step = 0;
      break;
    default:
      p.imr = v;
  }
}

uint8_t pit_read(void*, uint16_t port) {
  Pit& t = m->pit;
  if (port != 0x40) return 0xFF;
  uint16_t value = t.latched ? t.latch : t.count_now(the_clock.now);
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

void pit_write(void*, uint16_t port, uint8_t v) {
  Pit& t = m->pit;
  if (port == 0x43) {
    if ((v >> 6) != 0) return;  // only channel 0 is modelled
    uint8_t access = (v >> 4) & 3;
    if (access == 0) {
      t.latch = t.count_now(the_clock.now);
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
    t.load(v, the_clock.now);
  } else if (t.access == 2) {
    t.load(static_cast<uint16_t>(v << 8), the_clock.now);
  } else if (!t.want_msb) {
    t.lsb = v;
    t.want_msb = true;
  } else {
    t.want_msb = false;
    t.load(static_cast<uint16_t>(t.lsb | (v << 8)), the_clock.now);
  }
}

// Reading the output buffer lets the keyboard controller drop IRQ 1.
uint8_t kbd_read(void*, uint16_t) {
  if (m->kbd_irq_high) {
    m->kbd_irq_high = false;
    irq_level(1, false);
  }
  return m->kbd_data;
}

// ---- Interrupt delivery ---------------------------------------------------

// Vector of the interrupt the CPU takes now, acknowledging it at the
// controllers, or -1.
int acknowledge() {
  Pic& master = m->pic[0];
  Pic& slave = m->pic[1];
  int s = pic_pending(slave, 0);
  uint8_t cascade = s >= 0 ? 0x04 : 0;
  int line = pic_pending(master, cascade);
  if (line < 0) return -1;
  uint8_t bit = static_cast<uint8_t>(1u << line);
  master.isr |= bit;
  if (line == 2 && !(master.irr & bit) && s >= 0) {
    uint8_t sbit = static_cast<uint8_t>(1u << s);
    slave.irr = static_cast<uint8_t>(slave.irr & ~sbit);
    slave.isr |= sbit;
    return slave.vector_base + s;
  }
  master.irr = static_cast<uint8_t>(master.irr & ~bit);
  return master.vector_base + line;
}

void run_interrupt(Handler h, int vector);

__attribute__((noinline)) void deliver_pending() {
  while (m->iflag && m->irq_check) {
    int v = acknowledge();
    if (v < 0) {
      m->irq_check = false;
      return;
    }
    run_interrupt(m->ivt[v] ? m->ivt[v] : bios_no_op, v);
  }
}

// Most calls find nothing to deliver: that test alone is inline.
inline void deliver() {
  if (m->irq_check && m->iflag) deliver_pending();
}

// The device whose event comes first; ties go to the one added last.
void find_next_event() {
  Picos t = NEVER;
  Device* due = nullptr;
  for (Device* d : m->devices) {
    Picos e = d->next_event();
    if (e <= t) {
      t = e;
      due = d;
    }
  }
  m->next_event_at = t;
  m->next_device = due;
  m->events_stale = false;
}

void run_interrupt(Handler h, int vector) {
  bool saved = m->iflag;
  m->iflag = false;
  size_t span = SIZE_MAX;
  if (m->interrupt_logging) {
    span = m->interrupt_log.size();
    m->interrupt_log.push_back(
        InterruptSpan{the_clock.now, NEVER, h, static_cast<int16_t>(vector), m->interrupt_depth});
  }
  ++m->interrupt_depth;
  h();
  --m->interrupt_depth;
  if (span < m->interrupt_log.size()) m->interrupt_log[span].exit = the_clock.now;
  m->iflag = saved;  // the interrupt return restores the flags
}

void pace() {
  m->next_pace = the_clock.now + PS_PER_MS;
  poll_terminal_keys();
  auto wall = std::chrono::steady_clock::now() - m->wall_start;
  auto virt = std::chrono::nanoseconds(the_clock.now / 1000);
  if (virt > wall + std::chrono::milliseconds(2)) std::this_thread::sleep_for(virt - wall);
}

// Runs the clock to target through every device event due on the way.
__attribute__((noinline)) void advance_through_events(Picos target) {
  for (;;) {
    if (m->events_stale) find_next_event();
    if (!m->next_device || m->next_event_at > target) break;
    if (m->next_event_at > the_clock.now) the_clock.now = m->next_event_at;
    events_moved();
    m->next_device->fire(the_clock.now);
    deliver();
  }
  if (the_clock.now < target) the_clock.now = target;
  if (m->cfg.speed == Speed::real && the_clock.now >= m->next_pace) pace();
  deliver();
  if (m->fast_forward && !m->events_stale && !m->irq_check)
    the_clock.quiet_until = m->next_event_at;
}

}  // namespace

// ---- Machine --------------------------------------------------------------

void reset(const Config& cfg) {
  static Machine machine;
  // Rebuilt in place: a fresh Machine as a temporary would be one more
  // 64 KiB port map to clear and copy.
  machine.~Machine();
  new (&machine) Machine();
  m = &machine;
  the_clock = detail::Clock{};
  m->cfg = cfg;
  m->fast_forward = cfg.speed == Speed::max;
  m->pic[0].vector_base = 0x08;
  m->pic[1].vector_base = 0x70;
  m->pic[0].imr = BIOS_PIC1_MASK;
  m->pic[1].imr = BIOS_PIC2_MASK;
  bus_map(0x20, 2, pic_read, pic_write, nullptr);
  bus_map(0xA0, 2, pic_read, pic_write, nullptr);
  bus_map(0x40, 4, pit_read, pit_write, nullptr);
  bus_map(0x60, 1, kbd_read, nullptr, nullptr);

  for (int v = 0; v < 256; ++v) m->ivt[v] = bios_no_op;
  m->ivt[0x08] = bios_int08;
  m->ivt[0x09] = bios_int09;
  for (int v = 0x0A; v <= 0x0F; ++v) m->ivt[v] = bios_default_master;
  for (int v = 0x70; v <= 0x77; ++v) m->ivt[v] = bios_default_slave;
  std::copy(std::begin(m->ivt), std::end(m->ivt), std::begin(m->ivt_at_reset));
  m->imr_at_reset[0] = m->pic[0].imr;
  m->imr_at_reset[1] = m->pic[1].imr;

  m->pit.load(0, 0);         // the BIOS rate
  m->pic[0].holders[0] = 1;  // a mode-2 output idles high
  m->devices.push_back(&m->pit);
  m->devices.push_back(&m->pulses);
  m->scripted.keys = cfg.keys;
  std::stable_sort(m->scripted.keys.begin(), m->scripted.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; });
  m->devices.push_back(&m->scripted);
  m->noise.reserve(cfg.noise.size());
  for (const Noise& n : cfg.noise) {
    m->noise.emplace_back();
    m->noise.back().noise = n;
  }
  for (NoiseSource& n : m->noise) m->devices.push_back(&n);
  m->wall_start = std::chrono::steady_clock::now();
  card_reset(cfg);
}

const Config& config() {
  return m->cfg;
}

void detail::advance_slow(Picos dt) {
  deliver();
  advance_through_events(the_clock.now + dt);
}

void bus_map(uint16_t first, uint16_t count, PortRead rd, PortWrite wr, void* ctx) {
  size_t slot = 0;
  if (rd || wr) {
    while (slot < m->slots_used &&
           !(m->slots[slot].rd == rd && m->slots[slot].wr == wr && m->slots[slot].ctx == ctx)) {
      ++slot;
    }
    if (slot == m->slots_used) {
      if (slot > UINT8_MAX) {
        std::fprintf(stderr, "sim: too many devices on the bus\n");
        std::abort();
      }
      m->slots[m->slots_used++] = PortSlot{rd, wr, ctx};
    }
  }
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 65536; ++p) {
    m->port_slot[p] = static_cast<uint8_t>(slot);
  }
}

void bus_unmap(uint16_t first, uint16_t count) {
  bus_map(first, count, nullptr, nullptr, nullptr);
}

void bus_log_start() {
  m->log.clear();
  m->logging = true;
}

const std::vector<BusAccess>& bus_log() {
  return m->log;
}

uint8_t io_in(uint16_t port) {
  const PortSlot& s = m->slots[m->port_slot[port]];
  uint8_t v = s.rd ? s.rd(s.ctx, port) : 0xFF;
  if (m->logging) m->log.push_back(BusAccess{the_clock.now, port, v, false});
  advance(PORT_ACCESS_COST);
  return v;
}

void io_out(uint16_t port, uint8_t value) {
  const PortSlot& s = m->slots[m->port_slot[port]];
  if (m->logging) m->log.push_back(BusAccess{the_clock.now, port, value, true});
  if (s.wr) s.wr(s.ctx, port, value);
  advance(PORT_ACCESS_COST);
}

void add_device(Device* d) {
  m->devices.push_back(d);
  events_moved();
}

void remove_device(Device* d) {
  m->devices.erase(std::remove(m->devices.begin(), m->devices.end(), d), m->devices.end());
  events_moved();
}

void reschedule() {
  events_moved();
}

void irq_level(uint8_t line, bool high) {
  irq_changed();
  Pic& p = m->pic[line >= 8 ? 1 : 0];
  uint8_t i = line & 7;
  uint8_t bit = static_cast<uint8_t>(1u << i);
  if (high) {
    if (p.holders[i]++ == 0) p.irr |= bit;
  } else if (p.holders[i] > 0 && --p.holders[i] == 0) {
    p.irr = static_cast<uint8_t>(p.irr & ~bit);
  }
}

void irq_pulse(uint8_t line, Picos width) {
  irq_level(line, true);
  m->pulses.ends.emplace_back(the_clock.now + width, line);
  events_moved();
}

bool interrupt_flag() {
  return m->iflag;
}

void set_interrupt_flag(bool on) {
  m->iflag = on;
  if (on) deliver();
}

Handler vector(uint8_t v) {
  return m->ivt[v];
}
void set_vector(uint8_t v, Handler h) {
  bool hardware = (v >= 0x08 && v <= 0x0F) || (v >= 0x70 && v <= 0x77);
  if (hardware && m->iflag) ++m->unsafe_vector_sets;
  m->ivt[v] = h;
}

int vectors_set_with_interrupts_on() {
  return m->unsafe_vector_sets;
}

void call_as_interrupt(Handler h) {
  run_interrupt(h, -1);
}

void interrupt_log_start() {
  m->interrupt_log.clear();
  m->interrupt_logging = true;
}

void interrupt_log_stop() {
  m->interrupt_logging = false;
}

const std::vector<InterruptSpan>& interrupt_log() {
  return m->interrupt_log;
}

uint8_t pic_imr(int chip) {
  return m->pic[chip].imr;
}
uint8_t pic_irr(int chip) {
  return m->pic[chip].irr;
}
uint8_t pic_isr(int chip) {
  return m->pic[chip].isr;
}
uint16_t pit_divisor() {
  return m->pit.divisor;
}

uint32_t bios_day_ticks() {
  return m->day_ticks;
}

uint16_t bios_key_read() {
  // The BIOS waits with interrupts enabled until a key arrives.
  bool saved = m->iflag;
  m->iflag = true;
  while (m->keys.empty()) advance(KEY_CHECK_COST);
  m->iflag = saved;
  uint16_t k = m->keys.front();
  m->keys.pop_front();
  the_clock.key_waiting = !m->keys.empty();
  advance(KEY_CHECK_COST);
  return k;
}

void key_press(uint8_t scan) {
  m->kbd_data = scan;
  if (!m->kbd_irq_high) {
    m->kbd_irq_high = true;
    irq_level(1, true);
  }
}

void* dos_alloc(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (m->cfg.mem_limited && m->bytes_in_use + bytes > m->cfg.mem_limit_bytes) return nullptr;
  void* p = std::malloc(bytes);
  if (!p) return nullptr;
  // What an earlier program left there: never zero, so a missing clear shows.
  std::memset(p, 0xA5, bytes);
  m->allocs[p] = bytes;
  m->bytes_in_use += bytes;
  m->peak_bytes = std::max(m->peak_bytes, m->bytes_in_use);
  return p;
}

void dos_free(void* p) {
  if (!p) return;
  auto it = m->allocs.find(p);
  if (it == m->allocs.end()) {
    std::fprintf(stderr, "sim: release of a block that was not allocated\n");
    std::abort();
  }
  m->bytes_in_use -= it->second;
  m->allocs.erase(it);
  std::free(p);
}

size_t dos_blocks_in_use() {
  return m->allocs.size();
}
size_t dos_bytes_in_use() {
  return m->bytes_in_use;
}
size_t dos_peak_bytes() {
  return m->peak_bytes;
}

void console_write(const char* text, size_t n) {
  if (m->console) {
    m->console->append(text, n);
  } else {
    std::fwrite(text, 1, n, stdout);
  }
}

void console_capture(std::string* sink) {
  m->console = sink;
}

int open_files() {
  return m->files;
}
void note_file_open(int delta) {
  m->files += delta;
}

std::vector<std::string> end_of_run_problems() {
  std::vector<std::string> out;
  char line[160];
  for (int v = 0; v < 256; ++v) {
    if (m->ivt[v] != m->ivt_at_reset[v]) {
      std::snprintf(line, sizeof line, "sim: interrupt vector 0x%02X was not restored", v);
      out.push_back(line);
    }
  }
  static const char* const names[2] = {"master", "slave"};
  for (int c = 0; c < 2; ++c) {
    if (m->pic[c].imr != m->imr_at_reset[c]) {
      std::snprintf(line, sizeof line, "sim: %s interrupt mask is 0x%02X, was 0x%02X", names[c],
                    m->pic[c].imr, m->imr_at_reset[c]);
      out.push_back(line);
    }
  }
  if (!m->pit.running || m->pit.divisor != 0) {
    std::snprintf(line, sizeof line, "sim: system timer divisor is %u, was 65536 (the BIOS rate)",
                  m->pit.running ? (m->pit.divisor ? m->pit.divisor : 65536u) : 0u);
    out.push_back(line);
  }
  if (!m->iflag) out.push_back("sim: interrupts were left disabled");
  if (!m->allocs.empty()) {
    std::snprintf(line, sizeof line, "sim: %zu memory blocks (%zu bytes) were not released",
                  m->allocs.size(), m->bytes_in_use);
    out.push_back(line);
  }
  if (m->files != 0) {
    std::snprintf(line, sizeof line, "sim: %d files were left open", m->files);
    out.push_back(line);
  }
  return out;
}

}  // namespace sim
