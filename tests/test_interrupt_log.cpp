// The simulated PC's record of time in interrupt context, and devices that
// move their own next event: what the benchmark's figures stand on.
#include <gtest/gtest.h>

#include <vector>

#include "hw/pc.h"
#include "platform.h"
#include "sim/pc.h"
#include "sim_fixture.h"

namespace {

using sim::Picos;
constexpr Picos US = sim::PS_PER_US;
constexpr Picos MS = sim::PS_PER_MS;

using InterruptLog = SimTest;

int g_accesses = 0;

// Three port accesses, then the end of interrupt: 4 us in the handler.
void busy_isr() {
  for (int i = 0; i < g_accesses; ++i) port_in(0x61);
  port_out(PIC1_COMMAND, PIC_EOI);
}

// Takes the tick, passes it on to the BIOS handler it replaced.
IsrAddr g_bios{};
void chaining_isr() {
  port_in(0x61);
  isr_chain(g_bios);
}

TEST_F(InterruptLog, SpansRunFromEntryToReturnWithTheHandlersBusTime) {
  g_accesses = 3;
  vector_set(0x0D, isr_address(busy_isr));
  port_out(PIC1_MASK, static_cast<uint8_t>(port_in(PIC1_MASK) & ~0x20));
  sim::interrupt_log_start();
  Picos raised = sim::now();
  sim::irq_pulse(5);
  run_ms(1);
  sim::interrupt_log_stop();
  sim::irq_pulse(5);  // not recorded: the log is off
  run_ms(1);

  std::vector<sim::InterruptSpan> spans;
  for (const sim::InterruptSpan& s : sim::interrupt_log()) {
    if (s.vector == 0x0D) spans.push_back(s);
  }
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_GE(spans[0].entry, raised);
  EXPECT_LT(spans[0].entry, raised + 2 * US) << "taken at the next instruction boundary";
  EXPECT_EQ(spans[0].exit - spans[0].entry, 4 * US) << "three reads and the EOI, 1 us each";
  EXPECT_EQ(spans[0].depth, 0);
  EXPECT_EQ(spans[0].handler, &busy_isr);
}

TEST_F(InterruptLog, ChainedHandlerIsASpanInsideTheTick) {
  g_bios = vector_get(8);
  vector_set(8, isr_address(chaining_isr));
  sim::interrupt_log_start();
  run_ms(200);  // about three BIOS ticks
  sim::interrupt_log_stop();
  vector_set(8, g_bios);

  const std::vector<sim::InterruptSpan>& log = sim::interrupt_log();
  ASSERT_GE(log.size(), 6u);
  int ticks = 0;
  for (size_t i = 0; i + 1 < log.size(); i += 2) {
    const sim::InterruptSpan& tick = log[i];
    const sim::InterruptSpan& bios = log[i + 1];
    ASSERT_EQ(tick.vector, 8);
    ASSERT_EQ(tick.depth, 0);
    EXPECT_EQ(bios.vector, -1) << "called by the tick handler, not by the CPU";
    EXPECT_EQ(bios.depth, 1);
    EXPECT_EQ(bios.handler, g_bios.fn);
    EXPECT_EQ(bios.entry, tick.entry + 1 * US);
    EXPECT_EQ(bios.exit, tick.exit) << "the BIOS's EOI is the tick's last access";
    EXPECT_EQ(tick.exit - tick.entry, 2 * US);
    ++ticks;
  }
  EXPECT_GE(ticks, 3);
}

// A device whose event the test moves from outside, as a device does when
// something other than its own fire() changes its time.
class Movable : public sim::Device {
 public:
  Picos at = UINT64_MAX;
  std::vector<Picos> fired;
  Picos next_event() const override { return at; }
  void fire(Picos now) override {
    fired.push_back(now);
    at = UINT64_MAX;
  }
};

TEST_F(InterruptLog, RescheduledDeviceFiresAtItsNewTime) {
  Movable d;
  sim::add_device(&d);
  d.at = sim::now() + 10 * MS;
  sim::reschedule();
  run_ms(2);
  // Moved earlier while the machine already knows of the later time.
  d.at = sim::now() + 1 * MS;
  sim::reschedule();
  Picos expected = d.at;
  run_ms(3);
  ASSERT_EQ(d.fired.size(), 1u);
  EXPECT_EQ(d.fired[0], expected);
  // Moved later: nothing fires at the old time.
  d.at = sim::now() + 5 * MS;
  sim::reschedule();
  d.at = sim::now() + 20 * MS;
  sim::reschedule();
  run_ms(10);
  EXPECT_EQ(d.fired.size(), 1u);
  run_ms(15);
  EXPECT_EQ(d.fired.size(), 2u);
  sim::remove_device(&d);
}

}  // namespace
