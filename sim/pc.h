// The simulated PC: a virtual clock, the ISA port bus, the 8259A pair, the
// 8254 channel 0, the CPU interrupt flag and vector table, the BIOS (day
// tick count, keyboard buffer) and the DOS services the program uses.
//
// Time moves only when the program calls into the platform. Interrupts are
// delivered at the moment the clock reaches them, while the interrupt flag
// is set and the 8259 lets the line through. Everything is deterministic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hw/pc.h"
#include "hw/saaym.h"
#include "picos.h"

namespace sim {

// What one access or service costs in virtual time.
constexpr Picos PORT_ACCESS_COST = 1 * PS_PER_US;  // an ISA bus cycle
constexpr Picos KEY_CHECK_COST = 5 * PS_PER_US;    // interrupt 16h, function 01h
constexpr Picos SPIN_HINT_COST = 2 * PS_PER_US;
constexpr Picos SERVICE_COST = 5 * PS_PER_US;  // a DOS call

// The master 8259's mask as the BIOS leaves it: timer, keyboard, the cascade
// and the floppy enabled; the slave's with its real-time clock, mouse and
// IRQ 9 masked (nothing on it is used here; DOSBox's BIOS, too, leaves IRQ 9
// masked, so a card on bus line 2 is heard only where the program opens it).
constexpr uint8_t BIOS_PIC1_MASK = 0xB8;
constexpr uint8_t BIOS_PIC2_MASK = 0x9F;

// The IRQ input a device on bus line n drives: on an AT, line 2 is wired to
// IRQ 9 on the second controller (the master's input 2 carries the cascade).
constexpr uint8_t BUS_LINE2_IRQ = PIC_LINES + PIC2_BUS_LINE2_INPUT;
constexpr uint8_t irq_of_bus_line(uint8_t line) {
  return line == PIC_CASCADE_LINE ? BUS_LINE2_IRQ : line;
}

// A device that does something at a time of its own (a timer overflow, a
// scripted keystroke). The machine asks for the next such time and calls
// fire() when the clock reaches it. It keeps the answer until something can
// have changed it: the device's own fire(), a device added or removed. A
// device whose time changes in any other way (a port write that starts or
// stops its timer, say) calls reschedule().
class Device {
 public:
  virtual ~Device() = default;
  // UINT64_MAX when nothing is due.
  virtual Picos next_event() const = 0;
  virtual void fire(Picos now) = 0;
};

using PortRead = uint8_t (*)(void* ctx, uint16_t port);
using PortWrite = void (*)(void* ctx, uint16_t port, uint8_t value);
using Handler = void (*)();

enum class Speed { real, max };

struct ScriptedKey {
  uint8_t scan = 0;
  Picos at = 0;
};

// Another device on an IRQ line: a request every period, the first at phase
// (one period in where phase is 0).
struct Noise {
  uint8_t line = 0;
  Picos period = 0;
  Picos phase = 0;
};

// Settings of the machine (TALLOP_SIM).
struct Config {
  bool card_present = true;
  uint16_t card_port = 0x220;
  uint8_t card_irq = 5;  // 0: not wired
  uint32_t ym_clock_hz = CARD_YM_CLOCK_3_58MHZ_HZ;
  uint32_t saa_clock_hz = CARD_SAA_CLOCK_7_16MHZ_HZ;
  Speed speed = Speed::real;
  std::string vgm_path;
  // The report of what the card makes of the file (report/): the page, with
  // the summary beside it (the same name with .txt). Ends in .html.
  std::string report_path;
  std::vector<ScriptedKey> keys;
  std::vector<Noise> noise;
  // Devices whose requests go away before the CPU acknowledges them: where
  // one would have been taken, the 8259 answers with a spurious interrupt.
  std::vector<Noise> glitches;
  bool mem_limited = false;
  uint64_t mem_limit_bytes = 0;
  // What the CPU itself spends on each hardware interrupt it takes, entering
  // and leaving it, besides the handler's port accesses: 0 on the machine
  // of the captures; a slow PC's, or one whose DPMI host reflects every
  // interrupt, is tens of microseconds.
  Picos interrupt_cost = 0;
  // What each port access made in interrupt context takes: an ISA bus cycle
  // on the machine of the captures; on a slow PC the instructions around it
  // too, or a DPMI host's trap of it.
  Picos interrupt_port_cost = PORT_ACCESS_COST;
  // What each pass of the foreground's poll loop (each BIOS keyboard check)
  // takes besides its calls, with interrupts held off: a slow PC's BIOS, or
  // a DPMI host's switch to real mode and back for the call.
  Picos pass_cost = 0;
};

// Parses a TALLOP_SIM value into cfg. On a malformed word returns false and
// sets error to the text of the "sim: ..." line (without the prefix).
bool parse_config(const char* text, Config& cfg, std::string& error);

// ---- The machine -----------------------------------------------------------

// Brings up a fresh machine: BIOS state, masks, vectors, the timer at the BIOS
// rate, the card when configured. Any earlier machine is discarded.
void reset(const Config& cfg);
const Config& config();

namespace detail {
// The clock and what the hottest calls need, outside the machine so that
// they are inline: a poll loop asks for a few microseconds at a time,
// millions of times a run.
struct Clock {
  Picos now = 0;
  // Until this time the clock can simply move: no device event is due and
  // no interrupt waits to be delivered. 0 when that must be looked at.
  Picos quiet_until = 0;
  bool key_waiting = false;  // the BIOS keyboard buffer holds a keystroke
  // With Speed::max, the foreground's rounds of a poll loop are looked at
  // for ones that can be skipped (foreground_round).
  bool rounds_watched = false;
  Picos pass_cost = 0;  // Config::pass_cost
};
extern Clock the_clock;
void advance_slow(Picos dt);
// A pass of the poll loop with its cost: the clock moves with interrupts
// held off, and what came meanwhile is delivered after.
void pass_with_interrupts_off();
// A round of the foreground's poll loop begins (each BIOS keyboard check
// marks one). Where the last rounds repeat one pattern that changes nothing
// but the clock (no write, no interrupt, no service, reads only of ports
// that have no side effect), whole patterns are skipped up to the next
// device event: the clock comes out exactly where running them would have
// left it, and nothing else could tell them from run.
void foreground_round();
}  // namespace detail

inline Picos now() {
  return detail::the_clock.now;
}
// Moves the clock forward, firing device events and delivering interrupts on
// the way.
inline void advance(Picos dt) {
  Picos target = detail::the_clock.now + dt;
  if (target < detail::the_clock.quiet_until) {
    detail::the_clock.now = target;
    return;
  }
  detail::advance_slow(dt);
}

// Port bus. Unmapped ports read 0xFF and ignore writes. pure_reads: a read
// of these ports changes nothing in the device (foreground_round).
void bus_map(uint16_t first, uint16_t count, PortRead rd, PortWrite wr, void* ctx,
             bool pure_reads = false);
void bus_unmap(uint16_t first, uint16_t count);
uint8_t io_in(uint16_t port);  // with the access cost
void io_out(uint16_t port, uint8_t value);
// Said by a device as it answers a read of port (one of pure reads): the
// answer stays value until virtual time until, unless anything that can
// change a device comes first (a write, a device event, an interrupt, a
// service, a read with side effects). Until then the bus gives it again
// without asking. One answer is held at a time; bus_answer_changes() lets
// it go, for a device about to answer otherwise (to record its reads, say).
void bus_answer_holds(uint16_t port, uint8_t value, Picos until);
void bus_answer_changes();

// A record of every port access, for tests that check what went over the bus
// and in which order. Off until started; reset() clears it.
struct BusAccess {
  Picos at;
  uint16_t port;
  uint8_t value;
  bool write;
};
void bus_log_start();
const std::vector<BusAccess>& bus_log();

// Devices with events of their own.
void add_device(Device* d);
void remove_device(Device* d);
// A device's next_event() changed other than in its own fire().
void reschedule();

// IRQ lines 0-15 into the 8259 pair. Each device holds a line high or lets
// it go (a line is high while any device holds it). Edge-triggered: a rising
// edge sets the request bit; as on the real 8259A, a request whose line falls
// again before the CPU acknowledges it is withdrawn.
void irq_level(uint8_t line, bool high);
// A device raising its line for width and letting it go again.
constexpr Picos IRQ_PULSE_WIDTH = 10 * PS_PER_US;
void irq_pulse(uint8_t line, Picos width = IRQ_PULSE_WIDTH);
// A request on line that goes away before the CPU can acknowledge it. As on
// the real 8259A, where it would have been taken now (the interrupt flag
// set, the line open and above whatever is in service), the CPU still runs
// its acknowledge, and the controller, finding no request, answers with its
// lowest-priority line, 7 (or 15 on the second controller, through the
// master's input 2), without setting that line in service: a spurious
// interrupt. Where it would not have been taken, nothing happens.
void irq_glitch(uint8_t line);
// Spurious interrupts the 8259 pair gave since reset.
uint32_t spurious_interrupts();

// Something the program did that a skipped round of its poll loop would not
// have done again (a file read, say): the rounds around it are run.
void note_effect();
// Rounds of the poll loop skipped since reset (for the benchmark and tests).
uint64_t skipped_rounds();
// Whether rounds are skipped (with Speed::max; on at reset): the tests hold
// a run with skipping to the same run without.
void set_round_skipping(bool on);

// CPU interrupt flag and vector table.
bool interrupt_flag();
void set_interrupt_flag(bool on);
Handler vector(uint8_t v);
void set_vector(uint8_t v, Handler h);
// Hardware-interrupt vectors (8-0x0F, 0x70-0x77) changed while the interrupt
// flag was set: an interrupt could then have found a vector half written.
int vectors_set_with_interrupts_on();
// Runs a handler as the CPU would for an interrupt: flag cleared for its run,
// restored by its interrupt return.
void call_as_interrupt(Handler h);

// A record of the time spent in interrupt context, for measuring it: one
// entry per handler run, from the moment the CPU enters it to its interrupt
// return. Off until started; reset() clears it.
struct InterruptSpan {
  Picos entry;
  Picos exit;  // UINT64_MAX while the handler runs
  Handler handler;
  int16_t vector;  // -1: called by another handler (call_as_interrupt)
  uint8_t depth;   // 0 for an interrupt taken from the foreground
};
void interrupt_log_start();
void interrupt_log_stop();
const std::vector<InterruptSpan>& interrupt_log();

// 8259 state, for tests and the end-of-run check.
uint8_t pic_imr(int chip);
uint8_t pic_irr(int chip);
uint8_t pic_isr(int chip);
// 8254 channel 0 divisor as last programmed (0 = 65536).
uint16_t pit_divisor();
// Its counting mode (0-5): what the BIOS leaves is mode 3, the square wave
// of control word 36h.
constexpr uint8_t PIT_BIOS_MODE = 3;
uint8_t pit_mode();

// BIOS.
uint32_t bios_day_ticks();
inline bool bios_key_waiting() {
  if (detail::the_clock.rounds_watched) detail::foreground_round();
  if (detail::the_clock.pass_cost) detail::pass_with_interrupts_off();
  advance(KEY_CHECK_COST);
  return detail::the_clock.key_waiting;
}
uint16_t bios_key_read();
void key_press(uint8_t scan);  // a keystroke arriving now, through IRQ 1

// DOS memory with an optional limit.
void* dos_alloc(size_t bytes);
void dos_free(void* p);
size_t dos_blocks_in_use();
size_t dos_bytes_in_use();
size_t dos_peak_bytes();

// The program's environment: the host's, but for the variables the host
// program sets for this run (until the next reset), so that a second run is
// asked another setting without changing the host's.
void env_set(const std::string& name, const std::string& value);
const char* env_get(const char* name);  // nullptr: unset

// Console sink: standard output unless captured.
void console_write(const char* text, size_t n);
void console_capture(std::string* sink);  // nullptr: back to stdout

// File handles open through the platform.
int open_files();
void note_file_open(int delta);

// The check at program end: vectors, masks, the timer divisor, memory and
// open files back where they were at reset. One text per difference, each
// already starting with "sim: ".
std::vector<std::string> end_of_run_problems();

// With Speed::real, keys typed on the terminal (if standard input is one)
// reach the keyboard buffer. Set up by the host program.
void attach_terminal(bool on);

// With Speed::real, Ctrl-C (SIGINT) is held until the clock is next paced
// (within a millisecond of virtual time); there write_results runs, the
// terminal is put back and the signal is raised again, so that the program
// still ends by it. A second Ctrl-C, or one before this is set, ends the
// program at once.
void on_held_signal(void (*write_results)());
// Ends the program by a held signal that came after the clock last ran.
void raise_held_signal();

// Puts the terminal back as it was (also run at exit and on a signal).
void detach_terminal();

}  // namespace sim
