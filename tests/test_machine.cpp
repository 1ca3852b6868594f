// The simulated PC's own devices, driven through the platform as the
// program drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/pc.h"
#include "platform.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "sim_fixture.h"

namespace {

using Machine = SimTest;

std::vector<sim::Picos> g_times;
bool g_send_eoi = true;

void counting_isr() {
  g_times.push_back(sim::now());
  if (g_send_eoi) port_out(PIC1_COMMAND, PIC_EOI);
}

void bios_no_op_isr() {}

bool interrupt_flag_is_set() {
  return sim::interrupt_flag();
}

void program_pit(uint16_t divisor) {
  interrupts_off();
  port_out(PIT_CONTROL, 0x34);
  port_out(PIT_CHANNEL0, static_cast<uint8_t>(divisor));
  port_out(PIT_CHANNEL0, static_cast<uint8_t>(divisor >> 8));
  interrupts_on();
}

TEST_F(Machine, TimerFiresAtInputClockOverDivisor) {
  struct Case {
    uint16_t divisor;
    uint64_t clocks;
  };
  for (Case c : {Case{1193, 1193}, Case{19886, 19886}, Case{0, 65536}}) {
    SCOPED_TRACE(c.divisor);
    boot();
    g_times.clear();
    IsrAddr old = vector_get(8);
    vector_set(8, isr_address(counting_isr));
    program_pit(c.divisor);
    run_ms(2000);
    vector_set(8, old);
    ASSERT_GT(g_times.size(), 20u);
    // Period between the 2nd and the last interrupt, exact to the picosecond
    // over the run (handler cost does not shift a rate generator).
    uint64_t n = g_times.size() - 2;
    sim::Picos span = g_times.back() - g_times[1];
    double hz = static_cast<double>(n) * 1e12 / static_cast<double>(span);
    EXPECT_NEAR(hz, 1193181.0 / static_cast<double>(c.clocks), 1e-3 * hz);
    EXPECT_EQ(sim::pit_divisor(), c.divisor);
  }
}

// isr=US: each hardware interrupt takes that long before its handler runs;
// a handler called by another one (a chain) takes nothing more.
sim::Picos g_chained_at = 0;
void chained_isr() {
  g_chained_at = sim::now();
}
void chaining_isr() {
  g_times.push_back(sim::now());
  sim::call_as_interrupt(chained_isr);
  port_out(PIC1_COMMAND, PIC_EOI);
}

TEST_F(Machine, AnInterruptsCostIsSpentBeforeItsHandlerRuns) {
  std::vector<sim::Picos> first;
  for (sim::Picos cost : {sim::Picos{0}, 30 * sim::PS_PER_US}) {
    SCOPED_TRACE(cost);
    cfg.interrupt_cost = cost;
    boot();
    g_times.clear();
    vector_set(8, isr_address(chaining_isr));
    program_pit(1193);
    run_ms(5);
    ASSERT_GE(g_times.size(), 2u);
    first.push_back(g_times[1]);
    EXPECT_EQ(g_chained_at, g_times.back()) << "a chain is a call";
  }
  EXPECT_EQ(first[1] - first[0], 30 * sim::PS_PER_US);
}

TEST_F(Machine, BiosDayCountRunsAtAbout18Hz) {
  uint32_t before = sim::bios_day_ticks();
  run_ms(10000);
  double hz = (sim::bios_day_ticks() - before) / 10.0;
  EXPECT_NEAR(hz, 18.2065, 0.15);
  expect_clean_machine();
}

TEST_F(Machine, ControllerHoldsSecondInterruptUntilEndOfInterrupt) {
  g_times.clear();
  g_send_eoi = false;
  vector_set(0x0D, isr_address(counting_isr));
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x20));
  sim::irq_pulse(5);
  run_ms(1);
  ASSERT_EQ(g_times.size(), 1u);
  sim::irq_level(5, true);  // requested again while the first is in service
  run_ms(1);
  EXPECT_EQ(g_times.size(), 1u) << "a line in service must hold back its next request";
  EXPECT_EQ(sim::pic_isr(0) & 0x20, 0x20);
  EXPECT_EQ(sim::pic_irr(0) & 0x20, 0x20);
  port_out(PIC1_COMMAND, PIC_EOI);
  run_ms(1);
  EXPECT_EQ(g_times.size(), 2u) << "the held request arrives after the end of interrupt";
  sim::irq_level(5, false);
  g_send_eoi = true;
}

TEST_F(Machine, RequestWithdrawnWhenItsLineFallsBeforeAcknowledge) {
  // A masked line that rises and falls again leaves nothing behind, as on
  // the 8259A: unmasking it later brings no interrupt.
  g_times.clear();
  vector_set(0x0D, isr_address(counting_isr));
  sim::irq_pulse(5);
  run_ms(1);
  EXPECT_EQ(sim::pic_irr(0) & 0x20, 0);
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x20));
  run_ms(1);
  EXPECT_TRUE(g_times.empty());
}

TEST_F(Machine, MaskedLineWaitsUntilUnmasked) {
  g_times.clear();
  vector_set(0x0B, isr_address(counting_isr));
  ASSERT_EQ(port_in(PIC1_MASK) & 0x08, 0x08) << "IRQ 3 starts masked";
  sim::irq_level(3, true);
  run_ms(5);
  EXPECT_TRUE(g_times.empty());
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x08));
  run_ms(1);
  EXPECT_EQ(g_times.size(), 1u);
  sim::irq_level(3, false);
}

TEST_F(Machine, InterruptArrivesOnlyWithFlagSet) {
  g_times.clear();
  vector_set(0x0D, isr_address(counting_isr));
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x20));
  interrupts_off();
  sim::irq_level(5, true);
  run_ms(5);
  EXPECT_TRUE(g_times.empty());
  sim::Picos enabled_at = sim::now();
  interrupts_on();
  ASSERT_EQ(g_times.size(), 1u);
  EXPECT_EQ(g_times[0], enabled_at);
  sim::irq_level(5, false);
}

// While the flag is clear the clock runs on without looking for
// interrupts; a request that came meanwhile is still taken at the moment the
// flag is set again, whichever way that happens: an STI, the interrupt
// return of a handler called from the foreground (which restores the flag),
// the BIOS keyboard wait (which runs with the flag set).
sim::Picos g_handler_returned_at = 0;
void raising_handler() {
  sim::irq_level(5, true);
  sim::advance(3 * sim::PS_PER_MS);
  g_handler_returned_at = sim::now();
}

TEST_F(Machine, ARequestWhileTheFlagIsClearIsTakenWhereTheFlagIsSetAgain) {
  const struct {
    const char* name;
    // Raises IRQ 5 with the flag clear, runs the clock on, and sets the flag
    // again; returns the moment it did.
    sim::Picos (*run)();
  } cases[] = {
      {"interrupts on",
       [] {
         interrupts_off();
         sim::irq_level(5, true);
         sim::advance(4 * sim::PS_PER_MS);
         sim::Picos at = sim::now();
         interrupts_on();
         return at;
       }},
      {"a handler's return",
       [] {
         sim::call_as_interrupt(raising_handler);
         sim::advance(sim::PS_PER_US);
         return g_handler_returned_at;
       }},
      {"the BIOS keyboard wait",
       [] {
         interrupts_off();
         sim::irq_level(5, true);
         sim::advance(2 * sim::PS_PER_MS);
         sim::Picos at = sim::now();
         bios_key_read();  // the key scripted for 50 ms
         interrupts_on();
         return at;
       }},
  };
  cfg.keys = {{0x1C, 50 * sim::PS_PER_MS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boot();
    g_times.clear();
    vector_set(0x0D, isr_address(counting_isr));
    port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x20));
    // The clock's events ahead, so that it runs without stopping.
    run_ms(1);
    sim::Picos at = c.run();
    ASSERT_EQ(g_times.size(), 1u);
    EXPECT_EQ(g_times[0], at);
    sim::irq_level(5, false);
  }
}

TEST_F(Machine, LevelHeldHighGivesOneInterrupt) {
  // Edge-triggered: a line that stays high does not interrupt again.
  g_times.clear();
  vector_set(0x0F, isr_address(counting_isr));
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x80));
  sim::irq_level(7, true);
  run_ms(10);
  EXPECT_EQ(g_times.size(), 1u);
  sim::irq_level(7, false);
  sim::irq_level(7, true);
  run_ms(1);
  EXPECT_EQ(g_times.size(), 2u);
}

// What a handler finds at the controllers when it is entered.
struct Entry {
  int vector;
  uint8_t master_isr, slave_isr;
};
std::vector<Entry> g_entries;
template <int V>
void entry_isr() {
  g_entries.push_back(Entry{V, sim::pic_isr(0), sim::pic_isr(1)});
  if (V >= 0x70) port_out(PIC2_COMMAND, PIC_EOI);
  port_out(PIC1_COMMAND, PIC_EOI);
}

TEST_F(Machine, ARequestGoneBeforeItsAcknowledgeIsASpuriousInterruptOnLine7Or15) {
  struct Case {
    const char* what;
    uint8_t line;
    bool flag;
    uint8_t in_service;  // master input held in service first, or 0xFF
    int vector;          // entered, or -1 for nothing
    uint8_t master_isr;  // at its entry
  };
  const Case cases[] = {
      {"an open master line", 6, true, 0xFF, 0x0F, 0x00},
      {"an open second-controller line", 14, true, 0xFF, 0x77, 0x04},
      {"a masked line", 3, true, 0xFF, -1, 0},
      {"with interrupts off", 6, false, 0xFF, -1, 0},
      {"below a line in service", 6, true, 5, -1, 0},
      {"above a line in service", 1, true, 5, 0x0F, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boot();
    g_entries.clear();
    vector_set(0x0F, isr_address(entry_isr<0x0F>));
    vector_set(0x77, isr_address(entry_isr<0x77>));
    if (c.in_service != 0xFF) {
      // A handler that has not yet ended its interrupt: the line stays in
      // service while the glitch comes.
      port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~(1u << c.in_service)));
      vector_set(static_cast<uint8_t>(8 + c.in_service), isr_address(bios_no_op_isr));
      sim::irq_pulse(c.in_service);
      run_ms(1);
      ASSERT_NE(sim::pic_isr(0) & (1u << c.in_service), 0u);
      g_entries.clear();
    }
    if (!c.flag) interrupts_off();
    sim::irq_glitch(c.line);
    run_ms(1);
    if (!c.flag) interrupts_on();
    run_ms(1);
    if (c.vector < 0) {
      EXPECT_TRUE(g_entries.empty());
      EXPECT_EQ(sim::spurious_interrupts(), 0u);
      continue;
    }
    ASSERT_EQ(g_entries.size(), 1u);
    EXPECT_EQ(g_entries[0].vector, c.vector);
    EXPECT_EQ(g_entries[0].master_isr, c.master_isr) << "nothing new in service but the cascade";
    EXPECT_EQ(g_entries[0].slave_isr, 0);
    EXPECT_EQ(sim::spurious_interrupts(), 1u);
  }
}

TEST_F(Machine, DevicesKeepTheirPeriodFromTheirPhase) {
  // A device every 10 ms from 4 ms on, one every 40 ms from 29 ms on (both
  // on line 3), and a glitch every 20 ms from 7 ms on (on the floppy's
  // line, which the BIOS leaves open).
  cfg.noise = {{3, 10 * sim::PS_PER_MS, 4 * sim::PS_PER_MS},
               {3, 40 * sim::PS_PER_MS, 29 * sim::PS_PER_MS}};
  cfg.glitches = {{6, 20 * sim::PS_PER_MS, 7 * sim::PS_PER_MS}};
  boot();
  g_entries.clear();
  g_times.clear();
  vector_set(0x0B, isr_address(counting_isr));
  vector_set(0x0F, isr_address(entry_isr<0x0F>));
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x08));
  run_ms(50);
  std::vector<uint64_t> ms;  // from power-on
  for (sim::Picos t : g_times) ms.push_back(t / sim::PS_PER_MS);
  EXPECT_EQ(ms, (std::vector<uint64_t>{4, 14, 24, 29, 34, 44}));
  EXPECT_EQ(g_entries.size(), 3u) << "at 7, 27 and 47 ms";
}

// isrio=US: a port access made in an interrupt handler takes that long; the
// foreground's still take a bus cycle. pass=US: each BIOS keyboard check
// holds interrupts off that long first.
sim::Picos g_handler_took = 0;
void three_access_isr() {
  sim::Picos t = sim::now();
  port_in(PIC1_MASK);
  port_in(PIC1_MASK);
  port_out(PIC1_COMMAND, PIC_EOI);
  g_handler_took = sim::now() - t;
}

TEST_F(Machine, ASlowPcsPortAccessesAndPassesTakeTheirSetCost) {
  cfg.interrupt_port_cost = 5 * sim::PS_PER_US;
  cfg.pass_cost = 300 * sim::PS_PER_US;
  boot();
  vector_set(0x0D, isr_address(three_access_isr));
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x20));
  sim::Picos t = sim::now();
  port_in(PIC1_MASK);
  EXPECT_EQ(sim::now() - t, sim::PORT_ACCESS_COST);
  sim::irq_pulse(5);
  run_ms(1);
  EXPECT_EQ(g_handler_took, 15 * sim::PS_PER_US);

  // A request that comes during a pass waits for its end.
  g_times.clear();
  vector_set(0x0B, isr_address(counting_isr));
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x08));
  struct At : sim::Device {
    sim::Picos at;
    bool done = false;
    sim::Picos next_event() const override { return done ? UINT64_MAX : at; }
    void fire(sim::Picos) override {
      done = true;
      sim::irq_pulse(3, sim::PS_PER_MS);
    }
  } device;
  t = sim::now();
  device.at = t + 100 * sim::PS_PER_US;
  sim::add_device(&device);
  EXPECT_FALSE(sim::bios_key_waiting());
  sim::remove_device(&device);
  ASSERT_EQ(g_times.size(), 1u);
  EXPECT_EQ(g_times[0], t + 300 * sim::PS_PER_US);
  EXPECT_TRUE(interrupt_flag_is_set());
}

TEST_F(Machine, ScriptedKeysReachTheBiosBuffer) {
  cfg.keys = {{0x1E, 2 * sim::PS_PER_MS}, {0x01, 1 * sim::PS_PER_MS}};
  boot();
  EXPECT_FALSE(bios_key_waiting());
  run_ms(3);
  ASSERT_TRUE(bios_key_waiting());
  EXPECT_EQ(bios_key_read(), 0x011B);  // Esc came first
  EXPECT_EQ(bios_key_read() >> 8, 0x1E);
  EXPECT_FALSE(bios_key_waiting());
}

TEST_F(Machine, EndOfRunCheckNamesWhatWasNotRestored) {
  expect_clean_machine();
  vector_set(0x0D, isr_address(counting_isr));
  port_out(PIC1_MASK, 0x98);
  program_pit(1193);
  void* leak = mem_alloc(10, true);
  std::vector<std::string> p = sim::end_of_run_problems();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0], "sim: interrupt vector 0x0D was not restored");
  EXPECT_EQ(p[1], "sim: master interrupt mask is 0x98, was 0xB8");
  EXPECT_EQ(p[2], "sim: system timer divisor is 1193, was 65536 (the BIOS rate)");
  EXPECT_EQ(p[3], "sim: system timer mode is 2, was 3 (the BIOS's square wave)");
  EXPECT_EQ(p[4], "sim: 1 memory blocks (10 bytes) were not released");
  mem_free(leak);
}

// The 8254's read-back command (counter select 3) with the status latched:
// the status byte comes first, then a count latched with it, byte by byte.
struct PitReadBack {
  uint8_t status;
  uint16_t count;
};
PitReadBack pit_read_back(uint8_t command) {
  interrupts_off();
  port_out(PIT_CONTROL, command);
  uint8_t status = port_in(PIT_CHANNEL0);
  uint8_t low = port_in(PIT_CHANNEL0);
  uint8_t high = port_in(PIT_CHANNEL0);
  interrupts_on();
  return {status, static_cast<uint16_t>(low | high << 8)};
}
// Status and count of counter 0.
constexpr uint8_t READ_BACK_BOTH0 = PIT_READ_BACK | PIT_READ_BACK_COUNTER0;

TEST_F(Machine, ReadBackGivesChannel0sModeAsTheControlWordSetIt) {
  // As the BIOS leaves it: mode 3, low then high byte, binary.
  EXPECT_EQ(pit_read_back(PIT_READ_BACK_STATUS0).status & PIT_STATUS_CONTROL_BITS, 0x36);
  EXPECT_EQ(sim::pit_mode(), sim::PIT_BIOS_MODE);
  struct Case {
    uint8_t control;
    uint8_t status;  // its control bits
    uint8_t mode;
  };
  // Modes 6 and 7 are 2 and 3; channels 1 and 2 leave channel 0 alone.
  for (Case c : {Case{0x34, 0x34, 2}, Case{0x36, 0x36, 3}, Case{0x3C, 0x34, 2}, Case{0x3E, 0x36, 3},
                 Case{0x14, 0x14, 2}}) {
    SCOPED_TRACE(c.control);
    boot();
    interrupts_off();
    port_out(PIT_CONTROL, c.control);
    port_out(PIT_CHANNEL0, 0x10);
    if ((c.control & 0x30) == 0x30) port_out(PIT_CHANNEL0, 0x27);
    port_out(PIT_CONTROL, 0x76);  // channel 1
    interrupts_on();
    EXPECT_EQ(pit_read_back(PIT_READ_BACK_STATUS0).status & PIT_STATUS_CONTROL_BITS, c.status);
    EXPECT_EQ(sim::pit_mode(), c.mode);
  }
}

TEST_F(Machine, SquareWaveCountsDownByTwoInEachHalfWithOutHighInTheFirst) {
  program_pit(1000);  // mode 2: every count, OUT high
  std::vector<uint16_t> rate_counts;
  for (int i = 0; i < 50; ++i) {
    PitReadBack r = pit_read_back(READ_BACK_BOTH0);
    EXPECT_NE(r.status & PIT_STATUS_OUT, 0);
    rate_counts.push_back(r.count);
    sim::advance(7 * sim::PS_PER_US);
  }
  EXPECT_TRUE(std::any_of(rate_counts.begin(), rate_counts.end(), [](uint16_t c) { return c & 1; }))
      << "mode 2 counts by one";
  interrupts_off();
  port_out(PIT_CONTROL, 0x36);
  port_out(PIT_CHANNEL0, 0xE8);  // 1000 again, now a square wave
  port_out(PIT_CHANNEL0, 0x03);
  interrupts_on();
  int high = 0;
  int low = 0;
  // Ten whole periods of 1000 input clocks.
  const sim::Picos end = sim::now() + 10 * 1000 * sim::PS_PER_S / 1193181;
  while (sim::now() < end) {
    PitReadBack r = pit_read_back(READ_BACK_BOTH0);
    EXPECT_EQ(r.count & 1, 0) << "mode 3 counts by two";
    EXPECT_LE(r.count, 1000);
    EXPECT_GT(r.count, 0);
    // OUT is high while the first half counts down, low through the second.
    ++((r.status & PIT_STATUS_OUT) ? high : low);
    sim::advance(3 * sim::PS_PER_US);
  }
  EXPECT_NEAR(high, low, 20);
  EXPECT_GT(low, 500);
}

TEST_F(Machine, MemoryLimitAndZeroRequests) {
  cfg.mem_limited = true;
  cfg.mem_limit_bytes = 4096;
  boot();
  EXPECT_EQ(mem_alloc(0, false), nullptr);
  void* a = mem_alloc(4000, false);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(block_is_null(block_alloc(100)));
  mem_free(a);
  MemBlock b = block_alloc(4096);
  EXPECT_FALSE(block_is_null(b));
  block_free(b);
  EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
}

// What the host program sets for a run is what the program reads, until the
// next machine; the rest is the host's.
TEST_F(Machine, TheEnvironmentIsTheHostsButForWhatTheHostProgramSetsForTheRun) {
  boot();
  setenv("TALLOP_TEST_HOST_ONLY", "host", 1);
  sim::env_set("TALLOP_TEST_SET", "A220 V1");
  EXPECT_STREQ(env_get("TALLOP_TEST_HOST_ONLY"), "host");
  EXPECT_STREQ(env_get("TALLOP_TEST_SET"), "A220 V1");
  EXPECT_EQ(std::getenv("TALLOP_TEST_SET"), nullptr);
  boot();
  EXPECT_EQ(env_get("TALLOP_TEST_SET"), nullptr);
  unsetenv("TALLOP_TEST_HOST_ONLY");
}

// ---- Reset ------------------------------------------------------------------

constexpr uint16_t CARD = 0x220;

void card_ym(uint8_t reg, uint8_t v) {
  sim::io_out(CARD + CARD_YM_ADDRESS, reg);
  sim::io_out(CARD + CARD_YM_DATA, v);
}

int g_card_irqs = 0;

// Reads the card's status, resets both timer flags (both timers running and
// enabled) and acknowledges the 8259.
void probe_card_isr() {
  ++g_card_irqs;
  sim::io_in(CARD + CARD_YM_DATA);
  card_ym(0x14, 0x3F);
  sim::io_out(0x20, 0x20);
}

// Never acknowledges: its line stays in service.
void stuck_isr() {}

// A device of the test's own that pulses IRQ 3 every 3 ms.
class Pulser : public sim::Device {
 public:
  sim::Picos next = 3 * sim::PS_PER_MS;
  sim::Picos next_event() const override { return next; }
  void fire(sim::Picos now) override {
    sim::irq_pulse(3);
    next = now + 3 * sim::PS_PER_MS;
  }
};

// Everything a short program sees of the machine and leaves on it: every bus
// access, interrupt and chip write, the capture, and what the inspection
// calls report at its end.
std::string probe_program() {
  g_card_irqs = 0;
  const bool key_at_start = sim::bios_key_waiting();
  sim::bus_log_start();
  sim::interrupt_log_start();
  // The BIOS on its own first: a clock that skips ahead misses the first
  // scripted key's interrupt.
  sim::advance(10 * sim::PS_PER_MS);
  sim::Handler old_0d = sim::vector(0x0D);
  sim::set_interrupt_flag(false);
  sim::set_vector(0x0D, probe_card_isr);
  uint8_t mask = sim::io_in(0x21);
  sim::io_in(0xA1);
  sim::io_out(0x21, static_cast<uint8_t>(mask & ~0x28));  // IRQ 3 (noise) and 5 (card)
  sim::set_interrupt_flag(true);
  card_ym(0x10, 0xFA);  // timer A: 64 x 24 clocks
  card_ym(0x11, 0x00);
  card_ym(0x12, 0xF0);  // timer B: 1024 x 16 clocks
  card_ym(0x14, 0x3F);
  sim::io_out(CARD + CARD_SAA0_SELECT, 0x1C);
  sim::io_out(CARD + CARD_SAA0_DATA, 0x01);
  sim::io_out(0x43, 0x00);  // latch the 8254's count
  uint8_t count_lo = sim::io_in(0x40);
  uint8_t count_hi = sim::io_in(0x40);
  sim::advance(120 * sim::PS_PER_MS);
  std::string keys;
  while (sim::bios_key_waiting()) keys += std::to_string(sim::bios_key_read()) + " ";
  card_ym(0x14, 0x30);
  sim::set_interrupt_flag(false);
  sim::io_out(0x21, mask);
  sim::set_vector(0x0D, old_0d);
  sim::set_interrupt_flag(true);
  sim::interrupt_log_stop();

  std::string out;
  char line[200];
  std::snprintf(line, sizeof line,
                "now %llu, count %02X%02X, day ticks %u, card interrupts %d, keys %d %s\n",
                static_cast<unsigned long long>(sim::now()), count_hi, count_lo,
                sim::bios_day_ticks(), g_card_irqs, key_at_start, keys.c_str());
  out += line;
  for (int c = 0; c < 2; ++c) {
    std::snprintf(line, sizeof line, "8259 %d: imr %02X irr %02X isr %02X\n", c, sim::pic_imr(c),
                  sim::pic_irr(c), sim::pic_isr(c));
    out += line;
  }
  std::snprintf(line, sizeof line,
                "divisor %u, status %02X, irq %d, timers %d%d, echo %02X, saa 1C %02X, "
                "blocks %zu, bytes %zu, peak %zu, files %d, unsafe vector sets %d\n",
                sim::pit_divisor(), sim::card_ym_status(), sim::card_irq_high(),
                sim::card_ym_timer_running(0), sim::card_ym_timer_running(1),
                sim::card_echo_latch(), sim::card_saa_register(1, 0x1C), sim::dos_blocks_in_use(),
                sim::dos_bytes_in_use(), sim::dos_peak_bytes(), sim::open_files(),
                sim::vectors_set_with_interrupts_on());
  out += line;
  for (const std::string& p : sim::end_of_run_problems()) out += p + "\n";
  for (const sim::InterruptSpan& i : sim::interrupt_log()) {
    std::snprintf(line, sizeof line, "interrupt %d at %llu to %llu, depth %d\n", i.vector,
                  static_cast<unsigned long long>(i.entry), static_cast<unsigned long long>(i.exit),
                  i.depth);
    out += line;
  }
  for (const sim::BusAccess& a : sim::bus_log()) {
    std::snprintf(line, sizeof line, "%s %03X %02X at %llu\n", a.write ? "out" : "in", a.port,
                  a.value, static_cast<unsigned long long>(a.at));
    out += line;
  }
  for (const sim::PortAccess& a : sim::card_port_log()) {
    std::snprintf(line, sizeof line, "card port log: %d %02X\n", a.offset, a.value);
    out += line;
  }
  std::vector<uint8_t> vgm = sim::card_vgm();
  out += "capture " + std::to_string(vgm.size()) + ":";
  for (uint8_t b : vgm) {
    std::snprintf(line, sizeof line, " %02X", b);
    out += line;
  }
  return out + "\n";
}

// Leaves every device far from where reset puts it.
void use_the_machine_hard(Pulser& pulser) {
  sim::bus_log_start();
  sim::interrupt_log_start();
  sim::card_log_ports(true);
  sim::set_vector(0x0D, stuck_isr);
  sim::io_out(0x43, 0x34);  // the 8254 at another rate
  sim::io_out(0x40, 0x9B);
  sim::io_out(0x40, 0x04);
  sim::io_out(0xA0, 0x11);  // the slave initialised again, at another vector base
  sim::io_out(0xA1, 0x78);
  sim::io_out(0xA1, 0x02);
  sim::io_out(0xA1, 0x01);
  sim::io_out(0xA1, 0x00);
  sim::io_out(0x21, 0x00);  // every line on the master unmasked
  sim::io_out(0x20, 0x0B);  // the command port reads the in-service register
  card_ym(0x10, 0xF0);
  card_ym(0x12, 0xC0);
  card_ym(0x14, 0x0F);  // both timers running, both flags enabled
  card_ym(0x30, 0x77);
  sim::io_out(CARD + CARD_SAA1_SELECT, 0x1C);
  sim::io_out(CARD + CARD_SAA1_DATA, 0x03);
  sim::io_out(CARD + CARD_ECHO_WRITE, 0x5A);
  for (uint8_t scan : {0x10, 0x11, 0x12}) {
    sim::key_press(scan);
    sim::advance(sim::PS_PER_MS);
  }
  void* a = sim::dos_alloc(1000);
  void* b = sim::dos_alloc(5000);
  sim::dos_free(a);
  sim::dos_free(b);
  sim::note_file_open(1);
  sim::add_device(&pulser);
  sim::irq_level(7, true);  // held, never let go
  sim::advance(50 * sim::PS_PER_MS);
  sim::irq_pulse(4, 10 * sim::PS_PER_MS);  // still high at the reset
  // With nothing left to deliver, the clock may now skip ahead to the next
  // event: a fresh clock must not.
  sim::advance(sim::PS_PER_US);
  sim::set_interrupt_flag(false);
}

// ---- The foreground's rounds, skipped -------------------------------------------

// A poll loop as the program's: a keyboard check every pass, a status read of
// the card's YM2151 on every 16th; when the read finds timer B's flag (the
// card's line not wired), the loop serves it by a write, as the tick timer
// does. What it saw is noted with the pass it saw it on.
struct Seen {
  sim::Picos at;
  uint32_t phase;  // the pass, modulo 16, the loop was on
  bool operator==(const Seen& o) const { return at == o.at && phase == o.phase; }
};
std::vector<Seen> g_seen;
uint32_t g_pass = 0;
void phase_isr() {
  g_seen.push_back(Seen{sim::now(), g_pass % 16});
  port_out(PIC1_COMMAND, PIC_EOI);
}

std::vector<Seen> poll_loop(sim::Picos until, bool skipping) {
  sim::set_round_skipping(skipping);
  g_seen.clear();
  g_pass = 0;
  while (sim::now() < until) {
    ++g_pass;
    if (sim::bios_key_waiting()) sim::bios_key_read();
    if (g_pass % 16 != 0) continue;
    if (port_in(0x22F) & 0x02) {
      g_seen.push_back(Seen{sim::now(), 100 + g_pass % 16});
      port_out(0x22E, 0x14);
      port_out(0x22F, 0x2A);  // flag reset, timer B on
    }
  }
  return g_seen;
}

TEST_F(Machine, SkippedRoundsLeaveEveryInterruptAndAnswerWhereRunningThemWould) {
  // The system timer at 1000 Hz, the BIOS's tick, a key typed, and timer B
  // on a card whose line is not wired, so only the loop's reads find it.
  cfg.card_irq = 0;
  cfg.keys = {{0x1E, 37 * sim::PS_PER_MS}};
  std::vector<Seen> runs[2];
  uint64_t skipped[2] = {};
  for (int skip = 0; skip < 2; ++skip) {
    boot();
    IsrAddr old = vector_get(8);
    vector_set(8, isr_address(phase_isr));
    program_pit(1193);
    port_out(0x22E, 0x12);
    port_out(0x22F, 0xF0);  // timer B: 16 steps, 4.6 ms
    port_out(0x22E, 0x14);
    port_out(0x22F, 0x2A);
    runs[skip] = poll_loop(sim::now() + 300 * sim::PS_PER_MS, skip == 1);
    skipped[skip] = sim::skipped_rounds();
    program_pit(0);
    vector_set(8, old);
  }
  EXPECT_EQ(skipped[0], 0u);
  EXPECT_GT(skipped[1], 10000u) << "most of the 60,000 passes are skipped";
  ASSERT_GT(runs[0].size(), 300u);
  EXPECT_EQ(runs[1], runs[0]);
  size_t served = 0;
  for (const Seen& s : runs[0]) served += s.phase >= 100;
  EXPECT_GT(served, 50u) << "the loop's own reads found timer B";
}

TEST_F(Machine, RoundsAreRunWhileTheBusIsLogged) {
  sim::bus_log_start();
  poll_loop(sim::now() + 50 * sim::PS_PER_MS, true);
  EXPECT_EQ(sim::skipped_rounds(), 0u);
  EXPECT_GT(sim::bus_log().size(), 500u);
}

TEST_F(Machine, ResetGivesTheMachineAFreshOneIs) {
  cfg.keys = {{0x1E, 40 * sim::PS_PER_MS}, {0x01, 7 * sim::PS_PER_MS}};
  cfg.noise = {{3, 700 * sim::PS_PER_US}};
  boot();
  const std::string fresh = probe_program();
  ASSERT_GT(g_card_irqs, 100) << "the probe must see the card's timers at work";
  ASSERT_NE(fresh.find("keys 0 283 7777 "), std::string::npos) << "and the scripted keys";

  // Machines before the reset: one used hard, and cards whose sixteen ports
  // covered some of the PC's own.
  struct Earlier {
    const char* what;
    bool card_present;
    uint16_t card_port;
    bool used_hard;
  };
  const Earlier earlier[] = {
      {"used hard", true, CARD, true},
      {"card over the master 8259", true, 0x20, false},
      {"card over the 8254", true, 0x40, false},
      {"card over the keyboard controller", true, 0x60, false},
      {"card over the slave 8259", true, 0xA0, false},
      {"no card", false, CARD, false},
  };
  const sim::Config wanted = cfg;
  Pulser pulser;  // outlives the machine it is added to
  for (const Earlier& e : earlier) {
    SCOPED_TRACE(e.what);
    cfg.card_present = e.card_present;
    cfg.card_port = e.card_port;
    boot();
    if (e.used_hard) {
      use_the_machine_hard(pulser);
      ASSERT_EQ(sim::pic_isr(0) & 0x20, 0x20) << "the card's line left in service";
      ASSERT_TRUE(sim::card_irq_high());
      ASSERT_TRUE(sim::bios_key_waiting());
      ASSERT_GT(sim::dos_peak_bytes(), 0u);
    } else {
      run_ms(20);
    }
    cfg = wanted;
    boot();
    EXPECT_EQ(probe_program(), fresh);
  }
}

TEST(MachineConfig, ParsesEveryKeyAndRefusesMalformedWords) {
  sim::Config c;
  std::string err;
  ASSERT_TRUE(
      sim::parse_config("card=0x240,irq=7 ym=4000000 saa=8000000 speed=max vgm=/tmp/x.vgm "
                        "key=1@2.5 noise=3@10 mem=640 isr=70.5 noise=7@150+2.5 glitch=14@20 "
                        "isrio=4.5 pass=300",
                        c, err))
      << err;
  EXPECT_EQ(c.card_port, 0x240);
  EXPECT_EQ(c.card_irq, 7);
  EXPECT_EQ(c.ym_clock_hz, 4000000u);
  EXPECT_EQ(c.saa_clock_hz, 8000000u);
  EXPECT_EQ(c.speed, sim::Speed::max);
  EXPECT_EQ(c.vgm_path, "/tmp/x.vgm");
  ASSERT_EQ(c.keys.size(), 1u);
  EXPECT_EQ(c.keys[0].scan, 1);
  EXPECT_EQ(c.keys[0].at, 2500 * sim::PS_PER_MS);
  ASSERT_EQ(c.noise.size(), 2u);
  EXPECT_EQ(c.noise[0].line, 3);
  EXPECT_EQ(c.noise[0].period, 10 * sim::PS_PER_MS);
  EXPECT_EQ(c.noise[0].phase, 0u);
  EXPECT_EQ(c.noise[1].line, 7);
  EXPECT_EQ(c.noise[1].period, 150 * sim::PS_PER_MS);
  EXPECT_EQ(c.noise[1].phase, 2500 * sim::PS_PER_US);
  ASSERT_EQ(c.glitches.size(), 1u);
  EXPECT_EQ(c.glitches[0].line, 14);
  EXPECT_EQ(c.glitches[0].period, 20 * sim::PS_PER_MS);
  EXPECT_EQ(c.interrupt_port_cost, 4500 * sim::PS_PER_US / 1000);
  EXPECT_EQ(c.pass_cost, 300 * sim::PS_PER_US);
  EXPECT_TRUE(c.mem_limited);
  EXPECT_EQ(c.mem_limit_bytes, 640u * 1024);
  EXPECT_EQ(c.interrupt_cost, 70 * sim::PS_PER_US + sim::PS_PER_US / 2);

  sim::Config d;
  ASSERT_TRUE(sim::parse_config("card=none", d, err));
  EXPECT_FALSE(d.card_present);
  ASSERT_TRUE(sim::parse_config("card=260", d, err));
  EXPECT_TRUE(d.card_present);
  EXPECT_EQ(d.card_port, 0x260);
  // The shortest noise period the machine can honour, and no shorter.
  ASSERT_TRUE(sim::parse_config("noise=5@0.01", d, err)) << err;
  ASSERT_EQ(d.noise.size(), 1u);
  EXPECT_EQ(d.noise[0].period, 10 * sim::PS_PER_US);

  for (const char* bad : {"card",         "card=",         "card=xyz",        "irq=4",
                          "irq=9",        "speed=fast",    "key=1",           "key=a@1",
                          "noise=3@0",    "noise=5@0.001", "noise=5@0.00999", "noise=16@5",
                          "mem=lots",     "ym=12",         "colour=red",      "=5",
                          "vgm=",         "isr=",          "isr=x",           "isr=10001",
                          "noise=3@10+x", "noise=3@10+",   "noise=3@+1",      "glitch=16@5",
                          "glitch=3",     "isrio=0",       "isrio=x",         "pass=10001"}) {
    SCOPED_TRACE(bad);
    sim::Config e;
    std::string why;
    EXPECT_FALSE(sim::parse_config(bad, e, why));
    EXPECT_EQ(why.rfind("TALLOP_SIM: ", 0), 0u) << why;
  }
}

}  // namespace
