// The YM2151 port driver on the simulated card.
#include <gtest/gtest.h>

#include <vector>

#include "card/ym2151.h"
#include "sim/card.h"
#include "sim_fixture.h"

namespace {

using sim::ChipWrite;
using sim::Picos;

constexpr uint16_t YM_PORT = 0x22E;  // the card at 0x220

class YmDriver : public SimTest {
 protected:
  // YM2151 writes since the last mark.
  std::vector<ChipWrite> ym_writes_since_mark() const {
    std::vector<ChipWrite> out;
    const auto& all = sim::card_writes();
    for (size_t i = mark_; i < all.size(); ++i) {
      if (all[i].chip == sim::Chip::ym2151) out.push_back(all[i]);
    }
    return out;
  }
  void mark() { mark_ = sim::card_writes().size(); }

  size_t mark_ = 0;
};

TEST_F(YmDriver, AttachClearsEveryRegisterInOrderWaitingBeforeEachPortWrite) {
  // Something for the clearing to undo.
  ym_attach(YM_PORT, YmClock::mhz3_58);
  ym_write(0x20, 0xC7);
  ym_write(0x12, 0x55);
  mark();
  sim::card_log_ports(true);
  ym_attach(YM_PORT, YmClock::mhz4);
  sim::card_log_ports(false);

  std::vector<ChipWrite> w = ym_writes_since_mark();
  ASSERT_EQ(w.size(), 256u);
  for (int r = 0; r < 256; ++r) {
    ASSERT_EQ(w[r].reg, r);
    ASSERT_EQ(w[r].value, 0);
  }
  EXPECT_EQ(sim::card_ym_register(0x20), 0);
  EXPECT_EQ(sim::card_ym_register(0x12), 0);

  // Port by port: only the two YM2151 ports are touched; address and data
  // alternate; every write comes right after a status read that showed the
  // chip ready, and that read right after one that showed it busy, if the
  // wait read more than once.
  const auto& log = sim::card_port_log();
  int writes = 0, busy_reads = 0;
  bool want_address = true;
  for (size_t i = 0; i < log.size(); ++i) {
    const sim::PortAccess& a = log[i];
    if (!a.write) {
      ASSERT_EQ(a.offset, CARD_YM_DATA) << i;
      if (a.value & 0x80) ++busy_reads;
      continue;
    }
    ++writes;
    ASSERT_EQ(a.offset, want_address ? CARD_YM_ADDRESS : CARD_YM_DATA) << i;
    want_address = !want_address;
    ASSERT_GT(i, 0u);
    ASSERT_FALSE(log[i - 1].write) << "no ready wait before access " << i;
    ASSERT_EQ(log[i - 1].value & 0x80, 0) << "written while busy at " << i;
    if (i >= 2 && !log[i - 2].write) {
      ASSERT_EQ(log[i - 2].value & 0x80, 0x80) << "the wait went on after ready at " << i;
    }
  }
  EXPECT_EQ(writes, 512);
  EXPECT_GT(busy_reads, 0) << "back-to-back writes find the chip busy";
}

TEST_F(YmDriver, WaitIsBoundedWhereNoChipAnswers) {
  cfg.card_present = false;
  boot();
  Picos t0 = sim::now();
  EXPECT_EQ(ym_wait_ready(), 0xFF);
  EXPECT_EQ(sim::now() - t0, YM_READY_MAX_READS * sim::PORT_ACCESS_COST);

  // Attaching and a few writes end; each write costs at most two bounded
  // waits and its two port writes. (Interrupts off: the BIOS tick's own time
  // is not the driver's.)
  sim::set_interrupt_flag(false);
  t0 = sim::now();
  ym_attach(YM_PORT, YmClock::mhz3_58);
  ym_write(0x08, 0x78);
  ym_keys_off();
  ym_timer_b_start();
  const uint64_t writes = 256 + 1 + 8 + 1;
  const Picos bound = writes * (2 * YM_READY_MAX_READS + 2) * sim::PORT_ACCESS_COST;
  EXPECT_LE(sim::now() - t0, bound);
  EXPECT_LT(bound, 200 * sim::PS_PER_MS);
  sim::set_interrupt_flag(true);
}

TEST_F(YmDriver, WaitEndsAsSoonAsTheChipIsReady) {
  ym_attach(YM_PORT, YmClock::mhz3_58);
  ym_write(0x20, 0x01);
  Picos written = sim::card_writes().back().at;
  ym_wait_ready();
  // Busy lasts 64 clocks (17.9 us at 3.579545 MHz); one read later at most.
  Picos busy = sim::muldiv(64, sim::PS_PER_S, cfg.ym_clock_hz);
  EXPECT_GE(sim::now(), written + busy);
  EXPECT_LE(sim::now(), written + busy + 2 * sim::PORT_ACCESS_COST);
  EXPECT_EQ(sim::card_ym_status() & 0x80, 0);
}

TEST_F(YmDriver, KeysOffWritesEveryChannel) {
  ym_attach(YM_PORT, YmClock::mhz3_58);
  mark();
  ym_keys_off();
  std::vector<ChipWrite> w = ym_writes_since_mark();
  ASSERT_EQ(w.size(), 8u);
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_EQ(w[ch].reg, 0x08);
    EXPECT_EQ(w[ch].value, ch);
  }
}

TEST_F(YmDriver, TimerBRateByClockMode) {
  struct Case {
    uint8_t mode;
    uint16_t rate;
    int value;  // -1: nothing written
  };
  const Case cases[] = {
      {1, 0, -1},     {0, 0, -1},     {255, 0, -1},  // rate 0 keeps the register
      {1, 60, 191},                                  // 3906 / 60 = 65
      {0, 60, 198},   {255, 60, 198},                // 3495 / 60 = 58
      {1, 15, 0},                                    // q 260: the longest period, 256
      {1, 4000, 255}, {0, 4000, 255},                // q 0: the shortest, 1
      {1, 1000, 253}, {0, 1, 0},                     // q 3; q 3495: the longest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " rate " << c.rate);
    ym_attach(YM_PORT, static_cast<YmClock>(c.mode));
    ym_timer_b_load(0x77);
    mark();
    ym_timer_b_set_rate(c.rate);
    std::vector<ChipWrite> w = ym_writes_since_mark();
    if (c.value < 0) {
      EXPECT_TRUE(w.empty());
      EXPECT_EQ(sim::card_ym_register(0x12), 0x77);
    } else {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].reg, 0x12);
      EXPECT_EQ(w[0].value, c.value);
    }
  }
}

TEST_F(YmDriver, TimerBRunStartsAndStopsTheTimer) {
  ym_attach(YM_PORT, YmClock::mhz3_58);
  ym_timer_b_set_rate(60);  // 58 steps of 1024 clocks: 16.59 ms
  mark();
  ym_timer_b_start();
  Picos start = sim::card_writes().back().at;
  EXPECT_TRUE(sim::card_ym_timer_running(1));
  EXPECT_FALSE(sim::card_ym_timer_running(0));
  Picos period = sim::muldiv(58 * 1024, sim::PS_PER_S, cfg.ym_clock_hz);
  sim::advance(start + period - sim::PS_PER_US - sim::now());
  EXPECT_EQ(ym_read_status() & 0x02, 0);
  sim::advance(2 * sim::PS_PER_US);
  EXPECT_EQ(ym_read_status() & 0x02, 0x02);
  EXPECT_TRUE(sim::card_irq_high());
  // Run again: the pending overflow is cleared, the count goes on.
  ym_timer_b_start();
  EXPECT_EQ(ym_read_status() & 0x02, 0);
  EXPECT_FALSE(sim::card_irq_high());
  ym_timer_b_stop();
  EXPECT_FALSE(sim::card_ym_timer_running(1));
  std::vector<ChipWrite> w = ym_writes_since_mark();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].value, 0x2A);
  EXPECT_EQ(w[1].value, 0x2A);
  EXPECT_EQ(w[2].value, 0x20);
  for (const ChipWrite& x : w) EXPECT_EQ(x.reg, 0x14);
}

TEST_F(YmDriver, ReadStatusIsOneReadWithoutWaiting) {
  ym_attach(YM_PORT, YmClock::mhz3_58);
  ym_write(0x20, 0x01);  // busy now
  sim::card_log_ports(true);
  EXPECT_EQ(ym_read_status() & 0x80, 0x80);
  ASSERT_EQ(sim::card_port_log().size(), 1u);
  EXPECT_EQ(sim::card_port_log()[0].offset, CARD_YM_DATA);
}

class YmPresence : public YmDriver, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(YmPresence, TimerAnswersOnTheCard) {
  cfg.ym_clock_hz = GetParam();
  boot();
  ym_attach(YM_PORT, YmClock::not_used);
  mark();
  EXPECT_TRUE(ym_timer_present());
  // Left stopped, flags reset, 0x14 last written with 0x0C.
  std::vector<ChipWrite> w = ym_writes_since_mark();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().reg, 0x14);
  EXPECT_EQ(w.back().value, 0x0C);
  EXPECT_FALSE(sim::card_ym_timer_running(0));
  EXPECT_FALSE(sim::card_ym_timer_running(1));
  EXPECT_EQ(sim::card_ym_status() & 0x03, 0);
  EXPECT_FALSE(sim::card_irq_high());
}

INSTANTIATE_TEST_SUITE_P(Clocks, YmPresence, ::testing::Values(3579545u, 4000000u));

// Some other adapter that answers every read at the port with 0x00.
uint8_t read_zero(void*, uint16_t) {
  return 0x00;
}

// Where no YM2151 timer runs as the card's does, the presence test says so.
TEST_F(YmDriver, TimerPresenceFailsWhereNoTimerRunsAsTheCards) {
  const struct {
    const char* what;
    bool card;
    uint32_t ym_clock_hz;  // 0: the machine's default
    bool zero_adapter;     // the adapter at 0x2A0 that reads 0x00
    uint16_t port;
  } cases[] = {
      // Every status read is 0xFF, both flags "set".
      {"nothing on the bus", false, 0, false, YM_PORT},
      {"an adapter that reads 0x00: no flag ever rises", false, 0, true, 0x2AE},
      // Timer A's shortest period is 640 us, longer than the test's 200
      // status reads.
      {"a chip clocked at 100 kHz, timer A too slow for the wait", true, 100000, false, YM_PORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cfg = sim::Config{};
    cfg.speed = sim::Speed::max;
    cfg.card_present = c.card;
    if (c.ym_clock_hz != 0) cfg.ym_clock_hz = c.ym_clock_hz;
    boot();
    if (c.zero_adapter) sim::bus_map(0x2A0, 16, read_zero, nullptr, nullptr);
    ym_attach(c.port, YmClock::not_used);
    EXPECT_FALSE(ym_timer_present());
  }
}

TEST_F(YmDriver, StreamWritesLeaveTheTimersAlone) {
  ym_attach(YM_PORT, YmClock::mhz3_58);
  ym_timer_b_set_rate(60);
  ym_timer_b_start();
  mark();
  const struct {
    uint8_t reg;
    bool passes;
  } cases[] = {
      {0x01, true},  {0x08, true},  {0x0F, true}, {0x10, false}, {0x11, false}, {0x12, false},
      {0x13, false}, {0x14, false}, {0x15, true}, {0x20, true},  {0xFF, true},
  };
  for (const auto& c : cases) ym_stream_write(c.reg, 0x00);
  std::vector<ChipWrite> w = ym_writes_since_mark();
  size_t k = 0;
  for (const auto& c : cases) {
    if (!c.passes) continue;
    ASSERT_LT(k, w.size());
    EXPECT_EQ(w[k].reg, c.reg);
    EXPECT_EQ(w[k].value, 0x00);
    ++k;
  }
  EXPECT_EQ(k, w.size());
  EXPECT_TRUE(sim::card_ym_timer_running(1)) << "a stream write of 0x14 would have stopped it";
  EXPECT_EQ(sim::card_ym_register(0x12), 198);

  // Every other register goes through with its value unchanged.
  mark();
  ym_stream_write(0x28, 0x4A);
  w = ym_writes_since_mark();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].reg, 0x28);
  EXPECT_EQ(w[0].value, 0x4A);
}

}  // namespace
