// Inside the simulated PC: the state record of each of its devices, and what
// the machine that schedules them and the devices need of each other. Shared
// by the files that make up the PC and by nothing else; everything outside
// sim/ goes through pc.h.
//
//   pic.cpp      the 8259A pair and the IRQ lines into it
//   pit.cpp      the 8254, channel 0
//   bios.cpp     the BIOS: day tick count, keyboard, default handlers,
//                scripted keys
//   dos.cpp      DOS memory, files and the console
//   machine.cpp  the clock, the bus, the device list and its events, the CPU
//                interrupt flag, vector table and interrupt delivery, pacing,
//                the end-of-run check
//   terminal.cpp keys typed on the terminal, with Speed::real
//
// Each device is a plain record, one of each at file scope in its own file,
// with a reset() that sets all of it: sim::reset() calls every one, so nothing
// is left over from an earlier machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hw/pc.h"
#include "pc.h"

namespace sim {

constexpr Picos NEVER = UINT64_MAX;

// ---- 8259A pair (pic.cpp) ----------------------------------------------------

// One 8259A. Edge-triggered: a rising edge on an input sets its request
// bit; the request stays until the CPU acknowledges it or the line falls.
struct Pic {
  uint8_t imr = 0xFF;
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t holders[PIC_LINES] = {};  // devices holding each input high
  bool read_isr = false;            // OCW3 selects which register the command port reads
  uint8_t init_step = 0;            // position in an ICW sequence, 0 when none
  bool icw4_needed = false;
  uint8_t vector_base = 0;

  // As the BIOS's initialisation words leave it: no request, none in service.
  void reset(uint8_t base, uint8_t mask);
};

// The master and the slave, cascaded on the master's input 2 (hw/pc.h).
struct PicPair {
  Pic chip[2];

  // Vectors 8-0x0F and 0x70-0x77, masks as the BIOS leaves them.
  void reset();
  // A request that went away unacknowledged left the CPU acknowledging
  // nothing on this controller (0, 1), or -1.
  int spurious_from = -1;
  uint32_t spurious_count = 0;

  // The vector of the interrupt the CPU takes now, acknowledged at the
  // controllers, or -1 when none gets through.
  int acknowledge();
  // Whether a request on line (0-15) would be taken now, the CPU's flag
  // aside: open at its controller, and above what is in service.
  bool would_take(uint8_t line) const;
};
extern PicPair pics;

// Both controllers' command and mask ports; ctx is the PicPair.
uint8_t pic_port_read(void* ctx, uint16_t port);
void pic_port_write(void* ctx, uint16_t port, uint8_t value);

// ---- 8254 channel 0 (pit.cpp) --------------------------------------------------

// A rising edge on IRQ 0 every divisor input clocks, counted from the moment
// the count was loaded, in mode 2 (rate generator) and mode 3 (square wave)
// alike; the mode shows in the count read back and in the read-back
// command's status byte.
class Pit : public Device {
 public:
  uint16_t divisor = 0;
  uint8_t access = 3;  // 1 LSB, 2 MSB, 3 LSB then MSB
  uint8_t mode = PIT_BIOS_MODE;
  bool bcd = false;
  bool status_latched = false;  // the next read gives the status byte
  uint8_t status = 0;
  bool want_msb = false;
  uint8_t lsb = 0;
  bool running = false;
  Picos start = 0;
  uint64_t periods = 0;  // pulses given since start
  bool latched = false;
  uint16_t latch = 0;
  bool read_msb = false;
  Picos next = NEVER;  // the end of the present count

  // As the BIOS leaves it: counting at the BIOS rate (divisor 0: 65,536)
  // since time 0.
  void reset();
  Picos next_event() const override { return next; }
  void fire(Picos now) override;
  void load(uint16_t value, Picos now);
  void stop();
  uint16_t count_now(Picos now) const;
  uint8_t status_now(Picos now) const;
  uint64_t clocks() const { return divisor == 0 ? 65536 : divisor; }
  Picos period_end(uint64_t n) const;
};
extern Pit pit;

// The 8254's ports; ctx is the Pit.
uint8_t pit_port_read(void* ctx, uint16_t port);
void pit_port_write(void* ctx, uint16_t port, uint8_t value);

// ---- BIOS (bios.cpp) -----------------------------------------------------------

// Keystrokes from TALLOP_SIM, each arriving at its time.
class ScriptedKeys : public Device {
 public:
  std::vector<ScriptedKey> keys;  // sorted by time
  size_t next = 0;

  Picos next_event() const override { return next < keys.size() ? keys[next].at : NEVER; }
  void fire(Picos now) override;
};

struct Bios {
  uint32_t day_ticks = 0;
  std::deque<uint16_t> keys;  // the interrupt 16h buffer, oldest first
  // The keyboard controller's output buffer, and whether it holds IRQ 1.
  uint8_t kbd_data = 0;
  bool kbd_irq_high = false;
  ScriptedKeys scripted;

  // As at power-on, with the keystrokes to come in time order.
  void reset(const std::vector<ScriptedKey>& script);
};
extern Bios bios;

// The vector table as the BIOS leaves it: its handlers on the timer, the
// keyboard and the other hardware vectors, an interrupt return elsewhere.
void bios_fill_vectors(Handler (&ivt)[256]);
// What the CPU runs for a vector nobody set: a bare interrupt return.
void bios_no_op();

// The keyboard controller's output buffer (KBC_DATA); ctx is the Bios.
uint8_t kbd_port_read(void* ctx, uint16_t port);

// ---- DOS (dos.cpp) -------------------------------------------------------------

struct Dos {
  bool mem_limited = false;
  uint64_t mem_limit_bytes = 0;
  std::map<void*, size_t> blocks;  // allocated, with their sizes
  size_t bytes_in_use = 0;
  size_t peak_bytes = 0;
  int files = 0;
  std::string* console = nullptr;          // nullptr: standard output
  std::map<std::string, std::string> env;  // set by the host program, over the host's own

  // No block allocated, no file open, the console on standard output, the
  // environment the host's.
  void reset(const Config& cfg);
};
extern Dos dos;

// ---- The machine (machine.cpp) -------------------------------------------------

// Lines raised by irq_pulse, each let go at its time.
class PulseEnds : public Device {
 public:
  std::vector<std::pair<Picos, uint8_t>> ends;

  Picos next_event() const override;
  void fire(Picos now) override;
};

// Another device on an IRQ line (TALLOP_SIM noise), pulsing it every period;
// or, as a glitch, making requests that go away unacknowledged.
class NoiseSource : public Device {
 public:
  Noise noise;
  bool glitch = false;
  uint64_t count = 0;

  Picos next_event() const override {
    return noise.phase ? noise.phase + noise.period * count : noise.period * (count + 1);
  }
  void fire(Picos now) override;
};

struct PortSlot {
  PortRead rd = nullptr;
  PortWrite wr = nullptr;
  void* ctx = nullptr;
  bool pure_reads = false;
};

// The foreground's last rounds of its poll loop (foreground_round), each as
// what it did: the time it took, whether it had any effect, and the reads of
// side-effect-free ports it made.
// Every field a whole word: a round is built as it is compared, and parts
// of a word written one by one and read as one stall the processor.
struct Round {
  Picos duration = 0;
  uint64_t effect = 0;  // 1: it had one
  uint64_t reads = 0;
  uint64_t read_ports = 0;  // the ports' and values' sum, to tell one pattern from another
  bool operator==(const Round& o) const {
    return duration == o.duration && effect == o.effect && reads == o.reads &&
           read_ports == o.read_ports;
  }
};
struct Rounds {
  // A pattern is taken when the whole history repeats it: six repetitions
  // of the longest the poll loop makes (16 rounds).
  static constexpr int HISTORY = 96;
  static constexpr int LONGEST_PATTERN = 32;  // rounds
  // Repetitions of a pattern already taken that show it again after an event.
  static constexpr int AGAIN = 2;
  Round ring[HISTORY];
  int head = 0;
  int count = 0;
  int clean = 0;  // rounds since the last that had an effect
  // run[p]: how many of the last rounds each equal the round p before it.
  int run[LONGEST_PATTERN + 1] = {};
  // The pattern last found, watched alone until it fails: a poll loop keeps
  // its pattern from one event to the next, and a round costs then one
  // comparison. 0: every length is watched.
  int pattern = 0;
  int need = HISTORY;  // clean rounds before the pattern is skipped
  // The pattern's length in time, the sum of its rounds' durations, while
  // it repeats unbroken.
  Picos length = 0;
  bool length_known = false;
  bool started = false;
  Picos start = 0;
  uint64_t effects_at_start = 0;
  uint32_t reads_at_start = 0;
  uint32_t ports_at_start = 0;
  uint64_t skipped = 0;
};

// The machine that runs the devices: its settings, the bus, the CPU's
// interrupt flag and vector table, the device list with its earliest event,
// and the logs.
struct Machine {
  Config cfg;
  // Which of slots answers each port; slot 0 is the empty bus. A few devices
  // share the 65,536 ports, so a byte per port keeps the map small to clear
  // at every reset (a slot per port would be 1.5 MB).
  uint8_t port_slot[65536] = {};
  PortSlot slots[256] = {};
  size_t slots_used = 1;
  bool iflag = true;
  Handler ivt[256] = {};
  // What the end-of-run check compares against.
  Handler ivt_at_reset[256] = {};
  uint8_t imr_at_reset[2] = {};
  int unsafe_vector_sets = 0;
  PulseEnds pulses;
  std::vector<NoiseSource> noise;
  // In the order added: ties between events go to the device added last.
  std::vector<Device*> devices;
  // The earliest device event, kept until something can have moved it (a
  // fire, reschedule(), a device added or removed): scanning every device on
  // every call of advance() is what a poll loop of a few microseconds a pass
  // would otherwise spend its time on.
  bool events_stale = true;
  Picos next_event_at = NEVER;
  Device* next_device = nullptr;
  bool fast_forward = false;  // Speed::max: no pacing to look at
  // Set whenever the 8259 pair or the interrupt flag may now let an
  // interrupt through; cleared when a look found none.
  bool irq_check = true;
  uint8_t interrupt_depth = 0;
  bool interrupt_logging = false;
  std::vector<InterruptSpan> interrupt_log;
  bool bus_logging = false;
  std::vector<BusAccess> bus_log;
  // What the foreground's rounds are told apart by: every effect (a write,
  // an interrupt, a service that changes anything, a read of a port that
  // has side effects), and the side-effect-free reads.
  uint64_t effects = 0;
  uint32_t pure_reads = 0;
  uint32_t pure_read_ports = 0;
  Rounds rounds;
  // A read's answer that its device said holds (bus_answer_holds): until a
  // time, and while no effect comes (anything that can change a device lets
  // it go), with what a read of it costs and notes for the rounds.
  struct HeldAnswer {
    Picos until = 0;  // 0: none held
    Picos cost = 0;
    uint32_t port_value = 0;  // as pure_read_ports sums it
    uint16_t port = 0;
    uint8_t value = 0;
    // Whether the round it is read in has had no effect yet: the reads of
    // one that had never tell it from another (foreground_round).
    bool counted = false;
  } held;
  // Pacing against the wall clock with Speed::real.
  std::chrono::steady_clock::time_point wall_start;
  Picos next_pace = 0;

  // Settings c, no device, nothing on the bus, the clock at 0.
  void reset(const Config& c);
};
extern Machine machine;

// Something that can change a device, or what the program does next: a
// write, an event, an interrupt, a service, a read with side effects.
inline void effect() {
  ++machine.effects;
  machine.held.until = 0;
}

// A device's next event may have moved.
inline void events_moved() {
  machine.events_stale = true;
  detail::the_clock.quiet_until = 0;
}

// The 8259 pair may now let an interrupt through.
inline void irq_changed() {
  machine.irq_check = true;
  detail::the_clock.quiet_until = 0;
}

// The CPU's interrupt flag set or cleared. While it is clear the clock may
// run on to the next device event however the 8259 pair stands (nothing can
// be taken); where setting it lets a request through, the next move of the
// clock looks at it first, at this instruction boundary, as before.
inline void set_iflag(bool on) {
  machine.iflag = on;
  if (on && machine.irq_check) detail::the_clock.quiet_until = 0;
}

// ---- The terminal (terminal.cpp) -----------------------------------------------

// Keys typed on the terminal since the last call, into the keyboard.
void poll_terminal_keys();

}  // namespace sim
