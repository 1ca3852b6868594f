// The simulated PC's own devices, driven through the platform as the
// program drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc.h"
#include "pc_ports.h"
#include "platform.h"
#include "sim_fixture.h"

namespace {

using Machine = SimTest;

std::vector<sim::Picos> g_times;
bool g_send_eoi = true;

void counting_isr() {
  g_times.push_back(sim::now());
  if (g_send_eoi) port_out(PIC1_COMMAND, PIC_EOI);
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
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], "sim: interrupt vector 0x0D was not restored");
  EXPECT_EQ(p[1], "sim: master interrupt mask is 0x98, was 0xB8");
  EXPECT_EQ(p[2], "sim: system timer divisor is 1193, was 65536 (the BIOS rate)");
  EXPECT_EQ(p[3], "sim: 1 memory blocks (10 bytes) were not released");
  mem_free(leak);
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

TEST(MachineConfig, ParsesEveryKeyAndRefusesMalformedWords) {
  sim::Config c;
  std::string err;
  ASSERT_TRUE(
      sim::parse_config("card=0x240,irq=7 ym=4000000 saa=8000000 speed=max vgm=/tmp/x.vgm "
                        "key=1@2.5 noise=3@10 mem=640",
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
  ASSERT_EQ(c.noise.size(), 1u);
  EXPECT_EQ(c.noise[0].line, 3);
  EXPECT_EQ(c.noise[0].period, 10 * sim::PS_PER_MS);
  EXPECT_TRUE(c.mem_limited);
  EXPECT_EQ(c.mem_limit_bytes, 640u * 1024);

  sim::Config d;
  ASSERT_TRUE(sim::parse_config("card=none", d, err));
  EXPECT_FALSE(d.card_present);
  ASSERT_TRUE(sim::parse_config("card=260", d, err));
  EXPECT_TRUE(d.card_present);
  EXPECT_EQ(d.card_port, 0x260);

  for (const char* bad :
       {"card", "card=", "card=xyz", "irq=4", "irq=9", "speed=fast", "key=1", "key=a@1",
        "noise=3@0", "noise=16@5", "mem=lots", "ym=12", "colour=red", "=5", "vgm="}) {
    SCOPED_TRACE(bad);
    sim::Config e;
    std::string why;
    EXPECT_FALSE(sim::parse_config(bad, e, why));
    EXPECT_EQ(why.rfind("TALLOP_SIM: ", 0), 0u) << why;
  }
}

}  // namespace
