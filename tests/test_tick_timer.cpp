// The tick timer on the simulated PC: both kinds of source, the BIOS clock
// kept running, the card-line handlers and the stop handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "card/ym2151.h"
#include "hw/pc.h"
#include "platform.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "sim_fixture.h"
#include "timing/tick_timer.h"

namespace {

std::vector<sim::Picos> g_ticks;
void record_tick() {
  g_ticks.push_back(sim::now());
}
size_t g_batches = 0;
uint16_t record_batch(uint16_t ticks) {
  ++g_batches;
  g_ticks.insert(g_ticks.end(), ticks, sim::now());
  return ticks;
}

// Stands in front of the BIOS clock on vector 8 and notes which tick (by the
// count of record_tick calls so far) reached it.
std::vector<size_t> g_chained_at;
sim::Handler g_bios_clock = nullptr;
void bios_spy() {
  g_chained_at.push_back(g_ticks.size());
  g_bios_clock();
}

class TickTimerTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    g_ticks.clear();
    g_chained_at.clear();
  }
  void put_spy_on_bios_clock() {
    g_bios_clock = sim::vector(8);
    sim::set_vector(8, bios_spy);
  }
  void take_spy_off() { sim::set_vector(8, g_bios_clock); }
  // Counts writes of value to port in the bus log.
  static int writes_to(uint16_t port) {
    int n = 0;
    for (const sim::BusAccess& a : sim::bus_log()) n += a.write && a.port == port;
    return n;
  }
  static int writes_to(uint16_t port, uint8_t value) {
    int n = 0;
    for (const sim::BusAccess& a : sim::bus_log())
      n += a.write && a.port == port && a.value == value;
    return n;
  }
};

TEST_F(TickTimerTest, SystemTimerDivisorForRate) {
  struct Case {
    uint16_t rate;
    uint16_t divisor;
  };
  // Above 1000 ticks a second the timer interrupts 1000 times a second
  // (divisor 1193) whatever the rate; below 19 it keeps the BIOS's rate and
  // mode.
  for (Case c : {Case{18, 0}, Case{19, 62799}, Case{60, 19886}, Case{1000, 1193}, Case{0, 0},
                 Case{1001, 1193}, Case{65535, 1193}}) {
    SCOPED_TRACE(c.rate);
    boot();
    sim::bus_log_start();
    ASSERT_TRUE(start_tick_timer(0, c.rate, record_tick));
    std::vector<uint8_t> pit;
    for (const sim::BusAccess& a : sim::bus_log()) {
      if (a.write && (a.port == 0x43 || a.port == 0x40)) pit.push_back(a.value);
    }
    const uint8_t control = c.rate < 19 ? PIT_CHANNEL0_BIOS : PIT_CHANNEL0_RATE;
    std::vector<uint8_t> expected = {control, static_cast<uint8_t>(c.divisor & 0xFF),
                                     static_cast<uint8_t>(c.divisor >> 8)};
    EXPECT_EQ(pit, expected);
    EXPECT_EQ(sim::pit_divisor(), c.divisor);
    stop_tick_timer();
    expect_clean_machine();
  }
}

TEST_F(TickTimerTest, StopPutsTheTimerBackAtTheBiosRateInTheBiosMode) {
  start_tick_timer(0, 60, record_tick);
  run_ms(100);
  EXPECT_EQ(sim::pit_mode(), 2);
  sim::bus_log_start();
  stop_tick_timer();
  std::vector<uint8_t> pit;
  for (const sim::BusAccess& a : sim::bus_log()) {
    if (a.write && (a.port == 0x43 || a.port == 0x40)) pit.push_back(a.value);
  }
  EXPECT_EQ(pit, (std::vector<uint8_t>{0x36, 0x00, 0x00}));
  EXPECT_EQ(sim::pit_mode(), sim::PIT_BIOS_MODE);
  expect_clean_machine();
}

// Above 1000 ticks a second a source interrupts at most about 1000 times a
// second and each interrupt serves the ticks due by then: the tempo is the
// rate asked, and the BIOS clock keeps its own.
// A batch handler whose every tenth call takes overrun periods of its
// source, as a dense moment of a song on a slow PC does.
size_t g_taken = 0;
size_t g_calls = 0;
sim::Picos g_overrun = 0;
uint16_t slow_batch(uint16_t ticks) {
  g_taken += ticks;
  if (++g_calls % 10 == 0) sim::advance(g_overrun);
  return ticks;
}

TEST_F(TickTimerTest, TicksThatOutlastTheirPeriodLoseNoTick) {
  // The foreground polls between interrupts as playback's loop does. The
  // system timer's 8259 keeps one request waiting, so a tick may take up to
  // two periods; timer B's overflows during a tick set no new edge, and are
  // counted on the system timer's counter.
  struct Case {
    uint8_t source;
    uint16_t rate;
    double source_hz;
    double overrun;  // periods
  };
  const Case cases[] = {
      {0, 240, 1193181.0 / (1193181 / 240), 1.5},
      {5, 240, 3579545.0 / (1024 * 14), 1.5},
      {5, 240, 3579545.0 / (1024 * 14), 2.5},
      {5, 60, 3579545.0 / (1024 * 58), 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << int(c.source) << ", overrun " << c.overrun);
    boot();
    ym_attach(0x22E, YmClock::mhz3_58);
    g_taken = 0;
    g_calls = 0;
    g_overrun = static_cast<sim::Picos>(c.overrun * 1e12 / c.source_hz);
    start_tick_timer(c.source, c.rate, record_tick, slow_batch);
    sim::Picos start = sim::now();
    while (sim::now() - start < 3 * sim::PS_PER_S) {
      tick_timer_poll();
      sim::bios_key_waiting();
    }
    stop_tick_timer();
    double expected = 3 * c.source_hz;
    EXPECT_NEAR(static_cast<double>(g_taken), expected, 2.0) << g_calls << " calls";
    EXPECT_LT(g_calls, expected) << "the overruns' ticks came in batches";
    expect_clean_machine();
  }
}

TEST_F(TickTimerTest, AboveAThousandTicksASecondEachInterruptServesTheTicksDue) {
  struct Case {
    uint8_t source;
    YmClock clock;
    uint16_t rate;
    uint8_t vector;
    double interrupts;  // a second
  };
  const double pit = 1193181.0;
  const Case cases[] = {
      {0, YmClock::mhz3_58, 1001, 8, pit / 1193},
      {0, YmClock::mhz3_58, 16000, 8, pit / 1193},
      {0, YmClock::mhz3_58, 65535, 8, pit / 1193},
      // Timer B: four steps of 1024 chip clocks.
      {5, YmClock::mhz3_58, 1001, 0x0D, 3579545.0 / 4096},
      {5, YmClock::mhz3_58, 16000, 0x0D, 3579545.0 / 4096},
      {5, YmClock::mhz4, 65535, 0x0D, 4000000.0 / 4096},
  };
  for (const Case& c : cases) {
    for (TickBatchHandler batch : {TickBatchHandler{}, record_batch}) {
      SCOPED_TRACE(testing::Message() << "source " << int(c.source) << " rate " << c.rate
                                      << (batch ? ", in batches" : ""));
      cfg.ym_clock_hz = c.clock == YmClock::mhz4 ? 4000000 : 3579545;
      boot();
      ym_attach(0x22E, c.clock);
      g_ticks.clear();
      g_batches = 0;
      start_tick_timer(c.source, c.rate, record_tick, batch);
      run_ms(100);  // under way
      size_t ticks_before = g_ticks.size();
      g_batches = 0;
      uint32_t day_before = sim::bios_day_ticks();
      sim::interrupt_log_start();
      run_ms(2000);
      sim::interrupt_log_stop();
      size_t batches = g_batches;
      size_t ticks = g_ticks.size() - ticks_before;
      uint32_t day = sim::bios_day_ticks() - day_before;
      stop_tick_timer();
      size_t interrupts = 0;
      for (const sim::InterruptSpan& i : sim::interrupt_log()) interrupts += i.vector == c.vector;
      EXPECT_NEAR(interrupts / 2.0, c.interrupts, 1.0);
      // Within the ticks of one interrupt, over two seconds.
      EXPECT_NEAR(ticks / 2.0, c.rate, c.rate / c.interrupts);
      if (c.source == 0) {
        EXPECT_NEAR(day / 2.0, 18.2065, 1.0);
      }
      // One call at most per interrupt.
      if (batch) {
        EXPECT_LE(batches, interrupts);
        EXPECT_GT(batches, 0u);
      }
      expect_clean_machine();
    }
  }
}

TEST_F(TickTimerTest, TicksPassedOnToTheBiosFollowTheAccumulator) {
  struct Case {
    uint16_t rate;
    std::vector<size_t> chained;  // 1-based tick numbers that reach the BIOS
  };
  for (const Case& c : {Case{60, {1, 5, 8, 11, 15, 18, 21, 25}}, Case{1000, {1, 56, 111, 166}},
                        Case{18, {1, 2, 3, 4, 5}}}) {
    SCOPED_TRACE(c.rate);
    boot();
    g_ticks.clear();
    g_chained_at.clear();
    put_spy_on_bios_clock();
    start_tick_timer(0, c.rate, record_tick);
    while (g_chained_at.size() < c.chained.size()) run_ms(1);
    stop_tick_timer();
    take_spy_off();
    std::vector<size_t> got(g_chained_at.begin(), g_chained_at.begin() + c.chained.size());
    EXPECT_EQ(got, c.chained);
    expect_clean_machine();
  }
}

// A BIOS clock handler that sends its end of interrupt and then lets
// interrupts in before it returns, as some BIOSes do (and as the DPMI
// host's reflection did): at a high rate the next tick comes in while the
// chain is still running. Bounded, so that a handler that chains again from
// there cannot recurse without end.
int g_chain_depth = 0;
int g_deepest_chain = 0;
void bios_that_lets_ticks_in() {
  ++g_chain_depth;
  g_deepest_chain = std::max(g_deepest_chain, g_chain_depth);
  g_chained_at.push_back(g_ticks.size());
  g_bios_clock();
  if (g_chain_depth < 4) {
    interrupts_on();
    sim::advance(100 * sim::PS_PER_US);
    interrupts_off();
  }
  --g_chain_depth;
}

TEST_F(TickTimerTest, ATickThatComesInDuringTheChainIsNotChainedAgain) {
  // 20,000 ticks a second: one every 50 us, two while the BIOS lets them in.
  boot();
  g_chain_depth = 0;
  g_deepest_chain = 0;
  g_bios_clock = sim::vector(8);
  sim::set_vector(8, bios_that_lets_ticks_in);
  start_tick_timer(0, 20000, record_tick);
  uint32_t before = sim::bios_day_ticks();
  run_ms(1000);
  uint32_t day = sim::bios_day_ticks() - before;
  stop_tick_timer();
  take_spy_off();
  // The ticks that came in meanwhile are served and acknowledged there; the
  // BIOS clock still gets its 18.2 ticks a second, each chained once.
  EXPECT_EQ(g_deepest_chain, 1);
  EXPECT_NEAR(day, 18.2065, 1.0);
  EXPECT_GT(g_ticks.size(), 15000u);
  expect_clean_machine();
}

TEST_F(TickTimerTest, BiosDayCountKeepsItsRateWhileTicking) {
  for (uint16_t rate : {60, 150, 240, 1000}) {
    SCOPED_TRACE(rate);
    boot();
    g_ticks.clear();
    start_tick_timer(0, rate, record_tick);
    uint32_t before = sim::bios_day_ticks();
    run_ms(20000);
    uint32_t day = sim::bios_day_ticks() - before;
    stop_tick_timer();
    EXPECT_NEAR(day / 20.0, 18.2065, 0.1);
    EXPECT_NEAR(g_ticks.size() / 20.0, rate, rate * 0.002 + 0.1);
    expect_clean_machine();
  }
}

TEST_F(TickTimerTest, RefusedSourceChangesNothing) {
  for (uint8_t source : {1, 4, 6, 8, 255}) {
    SCOPED_TRACE(source);
    sim::bus_log_start();
    EXPECT_FALSE(start_tick_timer(source, 60, record_tick));
    EXPECT_TRUE(sim::bus_log().empty());
    stop_tick_timer();
    EXPECT_TRUE(sim::bus_log().empty());
  }
  EXPECT_FALSE(start_tick_timer(0, 60, nullptr));
  EXPECT_FALSE(start_tick_timer(5, 60, nullptr));
  EXPECT_TRUE(sim::bus_log().empty());
  run_ms(100);
  EXPECT_TRUE(g_ticks.empty());
  expect_clean_machine();
}

class CardLineTest : public TickTimerTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TickTimerTest::SetUp();
    cfg.card_irq = static_cast<uint8_t>(GetParam());
    boot();
    ym_attach(0x22E, YmClock::mhz3_58);
  }
};

TEST_P(CardLineTest, TickPerTimerBOverflowAcknowledgedAtTheRightControllers) {
  uint8_t line = static_cast<uint8_t>(GetParam());
  sim::bus_log_start();
  ASSERT_TRUE(start_tick_timer(line, 60, record_tick));
  run_ms(1000);
  // 3495 / 58 steps: 60.26 ticks a second.
  EXPECT_NEAR(static_cast<double>(g_ticks.size()), 60.26, 1.5);
  int ticks = static_cast<int>(g_ticks.size());
  EXPECT_EQ(writes_to(0x20, PIC_EOI), ticks + static_cast<int>(sim::bios_day_ticks()));
  // On line 2 the BIOS's IRQ 9 handler ends it at the second controller
  // (a specific end of interrupt) before the tick handler's own.
  EXPECT_EQ(writes_to(0xA0, PIC_EOI), line == 2 ? ticks : 0);
  EXPECT_EQ(writes_to(0xA0), line == 2 ? 2 * ticks : 0);
  EXPECT_EQ(sim::pic_isr(0), 0);
  stop_tick_timer();
  EXPECT_EQ(sim::vectors_set_with_interrupts_on(), 0);
  expect_clean_machine();
}

TEST_P(CardLineTest, StopCallsTheHandlerExactlyOnceMore) {
  start_tick_timer(static_cast<uint8_t>(GetParam()), 100, record_tick);
  run_ms(200);
  sim::Picos asked = sim::now();
  stop_tick_timer();
  size_t after = 0;
  for (sim::Picos t : g_ticks) after += t >= asked;
  EXPECT_EQ(after, 1u);
  EXPECT_FALSE(sim::card_ym_timer_running(1));
  size_t total = g_ticks.size();
  run_ms(200);
  EXPECT_EQ(g_ticks.size(), total);
  sim::bus_log_start();
  stop_tick_timer();  // a second stop does nothing
  EXPECT_TRUE(sim::bus_log().empty());
  expect_clean_machine();
}

INSTANTIATE_TEST_SUITE_P(Lines, CardLineTest, ::testing::Values(2, 3, 5, 7));

TEST_F(TickTimerTest, InterruptWithoutTimerBFlagIsNoTick) {
  ym_attach(0x22E, YmClock::mhz3_58);
  start_tick_timer(5, 60, record_tick);
  run_ms(5);  // well before the first overflow
  size_t writes = sim::card_writes().size();
  sim::bus_log_start();
  sim::irq_pulse(5);  // another device on the card's line
  run_ms(1);
  EXPECT_TRUE(g_ticks.empty());
  EXPECT_EQ(sim::card_writes().size(), writes) << "no YM2151 write for a foreign interrupt";
  // Still acknowledged, or the line would stay in service for good.
  EXPECT_EQ(writes_to(0x20), 1);
  EXPECT_EQ(sim::pic_isr(0), 0);
  run_ms(100);
  EXPECT_GE(g_ticks.size(), 5u) << "timer-B ticks still arrive afterwards";
  stop_tick_timer();
  expect_clean_machine();
}

TEST_F(TickTimerTest, StopIsBoundedWhenTheCardNeverInterrupts) {
  for (uint8_t wired : {0, 3}) {
    SCOPED_TRACE(wired);
    cfg.card_irq = wired;  // 0: not wired; 3: wired elsewhere than asked
    boot();
    g_ticks.clear();
    ym_attach(0x22E, YmClock::mhz3_58);
    start_tick_timer(5, 60, record_tick);
    run_ms(500);
    EXPECT_TRUE(g_ticks.empty());
    sim::Picos before = sim::now();
    stop_tick_timer();
    sim::Picos took = sim::now() - before;
    EXPECT_LE(took, (STOP_WAIT_MS + 20) * sim::PS_PER_MS);
    EXPECT_FALSE(sim::card_ym_timer_running(1)) << "timer B stopped by the foreground";
    EXPECT_EQ(sim::pic_imr(0), sim::BIOS_PIC1_MASK);
    expect_clean_machine();
  }
}

// A device on the second controller, to show that lines 8-15 still get
// through after the card ticked on IRQ 2.
std::vector<sim::Picos> g_slave;
void slave_isr() {
  g_slave.push_back(sim::now());
  port_out(PIC2_COMMAND, PIC_EOI);
  port_out(PIC1_COMMAND, PIC_EOI);
}

TEST_F(TickTimerTest, Irq2StopLeavesTheSecondControllerOpen) {
  cfg.card_irq = 2;
  boot();
  ym_attach(0x22E, YmClock::mhz3_58);
  start_tick_timer(2, 60, record_tick);
  run_ms(100);
  stop_tick_timer();
  EXPECT_EQ(sim::pic_imr(0) & 0x04, 0) << "the cascade input stays unmasked";
  g_slave.clear();
  sim::Handler old = sim::vector(0x71);
  sim::set_vector(0x71, slave_isr);
  port_out(PIC2_MASK, static_cast<uint8_t>(port_in(PIC2_MASK) & ~0x02));
  sim::irq_pulse(9);
  run_ms(1);
  EXPECT_EQ(g_slave.size(), 1u);
  port_out(PIC2_MASK, sim::BIOS_PIC2_MASK);
  sim::set_vector(0x71, old);
  expect_clean_machine();
}

// The card's line 2 comes as IRQ 9, which the BIOS may leave masked on the
// second controller: the source opens it for its run and puts its mask bit
// back as it found it, open or not.
TEST_F(TickTimerTest, Irq2OpensIrq9ForItsRunAndPutsItsMaskBack) {
  for (uint8_t before : {sim::BIOS_PIC2_MASK, static_cast<uint8_t>(sim::BIOS_PIC2_MASK & ~0x02)}) {
    SCOPED_TRACE(before);
    cfg.card_irq = 2;
    boot();
    port_out(PIC2_MASK, before);
    ym_attach(0x22E, YmClock::mhz3_58);
    g_ticks.clear();
    start_tick_timer(2, 60, record_tick);
    EXPECT_EQ(sim::pic_imr(1), before & ~0x02);
    run_ms(1000);
    EXPECT_NEAR(static_cast<double>(g_ticks.size()), 60.26, 1.5);
    stop_tick_timer();
    EXPECT_EQ(sim::pic_imr(1), before);
    port_out(PIC2_MASK, sim::BIOS_PIC2_MASK);
    expect_clean_machine();
  }
}

TEST_F(TickTimerTest, VectorsChangeOnlyWithInterruptsOff) {
  ym_attach(0x22E, YmClock::mhz3_58);
  start_tick_timer(0, 60, record_tick);
  run_ms(50);
  stop_tick_timer();
  start_tick_timer(5, 60, record_tick);
  run_ms(50);
  stop_tick_timer();
  EXPECT_EQ(sim::vectors_set_with_interrupts_on(), 0);
  expect_clean_machine();
}

}  // namespace
