// The simulated card against the chips' documented behaviour, driven through
// the bus as a program would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "paths.h"
#include "sim/card.h"
#include "sim/ym2151.h"
#include "sim_fixture.h"

namespace {

using sim::Picos;

class CardModel : public SimTest {
 protected:
  uint16_t base() const { return cfg.card_port; }
  void out(uint8_t offset, uint8_t v) { sim::io_out(static_cast<uint16_t>(base() + offset), v); }
  uint8_t in(uint8_t offset) { return sim::io_in(static_cast<uint16_t>(base() + offset)); }
  // A YM2151 register write with no regard for the busy flag: the tests
  // below space their writes far enough apart themselves.
  void ym(uint8_t reg, uint8_t v) {
    out(CARD_YM_ADDRESS, reg);
    out(CARD_YM_DATA, v);
  }
  // Runs the clock up to an absolute virtual time.
  void run_to(Picos t) {
    ASSERT_GE(t, sim::now());
    sim::advance(t - sim::now());
  }
  // Virtual time of a number of chip clocks.
  Picos clocks(uint64_t n) const { return sim::muldiv(n, sim::PS_PER_S, cfg.ym_clock_hz); }
  // When the last chip write took effect.
  Picos last_write_at() const { return sim::card_writes().back().at; }
  bool irr_has(uint8_t line) const { return (sim::pic_irr(line >= 8 ? 1 : 0) >> (line & 7)) & 1; }
};

// ---- The card's own ports --------------------------------------------------

TEST_F(CardModel, IdentificationAndEchoLatch) {
  EXPECT_EQ(in(CARD_ID), 0x7F);
  out(CARD_ECHO_WRITE, 0xAC);
  EXPECT_EQ(in(CARD_ECHO_READ), 0xAC);
  out(CARD_ECHO_WRITE, 0x53);
  EXPECT_EQ(in(CARD_ECHO_READ), 0x53);
  // Ports of the card that nothing drives read as an empty bus.
  for (uint8_t offset : {0, 1, 2, 3, 5, 8, 13, 14}) EXPECT_EQ(in(offset), 0xFF) << int(offset);
  // Neighbours of the card are not the card.
  EXPECT_EQ(sim::io_in(static_cast<uint16_t>(base() - 12)), 0xFF);
  EXPECT_EQ(sim::io_in(static_cast<uint16_t>(base() + 16 + 4)), 0xFF);
}

TEST_F(CardModel, CardAtAnotherPortOrNone) {
  cfg.card_port = 0x260;
  boot();
  EXPECT_EQ(sim::io_in(0x264), 0x7F);
  EXPECT_EQ(sim::io_in(0x224), 0xFF);
  ym(0x20, 0xC7);
  EXPECT_EQ(sim::card_ym_register(0x20), 0xC7);

  cfg.card_present = false;
  boot();
  EXPECT_FALSE(sim::card_installed());
  EXPECT_EQ(sim::io_in(0x264), 0xFF);
  EXPECT_EQ(sim::io_in(0x26F), 0xFF);
  sim::io_out(0x26E, 0x14);
  sim::io_out(0x26F, 0x03);
  EXPECT_TRUE(sim::card_writes().empty());
}

TEST_F(CardModel, SaaRegistersTakeDataAtTheSelectedRegister) {
  out(CARD_SAA0_SELECT, 0x08);
  out(CARD_SAA0_DATA, 0x12);
  out(CARD_SAA0_DATA, 0x34);  // the latch stays: same register again
  out(CARD_SAA1_SELECT, 0x1C);
  out(CARD_SAA1_DATA, 0x01);
  out(CARD_SAA1_SELECT, 0x3C);  // five address bits: 0x1C again
  out(CARD_SAA1_DATA, 0x02);
  EXPECT_EQ(sim::card_saa_register(0, 0x08), 0x34);
  EXPECT_EQ(sim::card_saa_register(1, 0x08), 0x00);
  EXPECT_EQ(sim::card_saa_register(1, 0x1C), 0x02);
  EXPECT_EQ(sim::card_saa_register(0, 0x1C), 0x00);

  const auto& w = sim::card_writes();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].chip, sim::Chip::saa0);
  EXPECT_EQ(w[0].reg, 0x08);
  EXPECT_EQ(w[0].value, 0x12);
  EXPECT_EQ(w[2].chip, sim::Chip::saa1);
  EXPECT_EQ(w[3].reg, 0x1C);
  EXPECT_EQ(w[3].value, 0x02);
  EXPECT_LT(w[0].at, w[1].at);
}

// ---- YM2151 address latch and busy flag -------------------------------------

TEST_F(CardModel, YmWriteCountsWhenItsDataArrives) {
  out(CARD_YM_ADDRESS, 0x28);
  EXPECT_TRUE(sim::card_writes().empty());
  EXPECT_EQ(sim::card_ym_status() & 0x80, 0) << "an address write leaves the chip idle";
  Picos before = sim::now();
  out(CARD_YM_DATA, 0x4A);
  ASSERT_EQ(sim::card_writes().size(), 1u);
  EXPECT_EQ(sim::card_writes()[0].at, before);
  EXPECT_EQ(sim::card_writes()[0].chip, sim::Chip::ym2151);
  EXPECT_EQ(sim::card_writes()[0].reg, 0x28);
  EXPECT_EQ(sim::card_ym_register(0x28), 0x4A);
  // The latch stays: a second data byte goes to the same register.
  run_ms(1);
  out(CARD_YM_DATA, 0x4B);
  EXPECT_EQ(sim::card_ym_register(0x28), 0x4B);
  EXPECT_EQ(sim::card_writes().size(), 2u);
}

class CardModelClock : public CardModel, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    CardModel::SetUp();
    cfg.ym_clock_hz = GetParam();
    boot();
  }
};

TEST_P(CardModelClock, BusyForSixtyFourClocksAfterADataWrite) {
  ym(0x20, 0x01);
  Picos t0 = last_write_at();
  EXPECT_EQ(in(CARD_YM_DATA)&0x80, 0x80);
  run_to(t0 + clocks(62));
  EXPECT_EQ(sim::card_ym_status() & 0x80, 0x80);
  run_to(t0 + clocks(65));
  EXPECT_EQ(sim::card_ym_status() & 0x80, 0);
  EXPECT_EQ(in(CARD_YM_DATA), 0x00);
}

// The driver polls the status until the busy flag falls; the bus gives a
// polled answer again without asking the chip while the chip says it
// stands. Read by read, through a write's busy time, another write, a timer
// overflow in the middle of the polls and the port log switched on, every
// read answers what the chip says at that moment, and the log sees them all.
TEST_P(CardModelClock, PolledStatusReadsWhatTheChipSaysAtEachRead) {
  sim::set_interrupt_flag(false);  // timer A's flag is read, not served
  ym(0x10, 0xFF);
  ym(0x11, 0x02);  // timer A: 128 clocks
  run_ms(1);
  size_t logged = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) ym(0x14, 0x15);  // timer A on: its flag rises among the polls
    if (round == 3) sim::card_log_ports(true);
    ym(0x20, static_cast<uint8_t>(round));
    bool busy_seen = false, ready_seen = false;
    for (int i = 0; i < 120; ++i) {
      uint8_t chip_says = sim::card_ym_status();
      uint8_t read = in(CARD_YM_DATA);
      ASSERT_EQ(read, chip_says) << "read " << i;
      busy_seen = busy_seen || (read & 0x80);
      ready_seen = ready_seen || !(read & 0x80);
      if (round == 3) ++logged;
    }
    EXPECT_TRUE(busy_seen && ready_seen);
  }
  EXPECT_EQ(sim::card_ym_status() & 0x01, 0x01);
  size_t reads = 0;
  for (const sim::PortAccess& a : sim::card_port_log()) reads += !a.write;
  EXPECT_EQ(reads, logged);
  sim::card_log_ports(false);
  sim::set_interrupt_flag(true);
}

TEST_P(CardModelClock, TimerFlagsRiseAfterTheirPeriods) {
  struct Case {
    const char* name;
    uint8_t r10, r11, r12, control;
    uint8_t flag;
    uint64_t period_clocks;
  };
  const Case cases[] = {
      {"A, NA 0", 0x00, 0x00, 0x00, 0x05, 0x01, 64ULL * 1024},
      {"A, NA 1023", 0xFF, 0x03, 0x00, 0x05, 0x01, 64ULL * 1},
      {"A, NA 0x2A5", 0xA9, 0x01, 0x00, 0x05, 0x01, 64ULL * (1024 - 0x2A5)},
      {"B, NB 0", 0x00, 0x00, 0x00, 0x0A, 0x02, 1024ULL * 256},
      {"B, NB 200", 0x00, 0x00, 200, 0x0A, 0x02, 1024ULL * 56},
      {"B, NB 255", 0x00, 0x00, 255, 0x0A, 0x02, 1024ULL * 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ym(0x14, 0x30);  // stop both, reset both flags
    ym(0x10, c.r10);
    ym(0x11, c.r11);
    ym(0x12, c.r12);
    run_ms(1);
    ym(0x14, c.control);
    Picos start = last_write_at();
    Picos due = start + clocks(c.period_clocks);
    run_to(due - clocks(2));
    EXPECT_EQ(sim::card_ym_status() & 0x03, 0);
    run_to(due + clocks(2));
    EXPECT_EQ(sim::card_ym_status() & 0x03, c.flag);
    EXPECT_EQ(sim::card_ym_register(0x14), c.control);
  }
}

TEST_P(CardModelClock, RunningTimerReloadsWithoutDrift) {
  // 1000 periods of timer B at NB 0: the thousandth overflow lands where
  // 1000 x 262144 chip clocks end, not a picosecond-rounding later.
  cfg.card_irq = 5;
  boot();
  ym(0x12, 0x00);
  ym(0x14, 0x0A);
  Picos start = last_write_at();
  uint64_t start_clock = sim::muldiv(start, GetParam(), sim::PS_PER_S);
  Picos due = sim::muldiv(start_clock + 1000ULL * 262144, sim::PS_PER_S, GetParam());
  run_to(due - 10 * sim::PS_PER_US);
  // Reset the flag just before the thousandth overflow, then see it rise
  // within a chip clock of its time.
  ym(0x14, 0x2A);  // reset B flag, B still running: nothing else changes
  EXPECT_TRUE(sim::card_ym_timer_running(1));
  run_to(due - clocks(1));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0);
  run_to(due + clocks(1));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0x02);
}

INSTANTIATE_TEST_SUITE_P(Clocks, CardModelClock, ::testing::Values(3579545u, 4000000u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return i.param == 4000000u ? std::string("Clock4MHz")
                                                      : std::string("Clock3579545Hz");
                         });

// ---- Register 0x14 -----------------------------------------------------------

TEST_F(CardModel, LoadBitAgainWhileRunningChangesNothing) {
  ym(0x12, 0x00);  // timer B: 262144 clocks, 73.2 ms at 3.58 MHz
  ym(0x14, 0x0A);
  Picos start = last_write_at();
  Picos due = start + clocks(262144);
  run_to(start + (due - start) / 2);
  ym(0x12, 0xF0);  // a new value is taken at the next reload only
  ym(0x14, 0x0A);  // load bit 1 again: the count goes on
  run_to(due - clocks(2));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0);
  run_to(due + clocks(2));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0x02);
  // Reloaded from 0xF0 at that overflow: the next one 16 x 1024 clocks on.
  ym(0x14, 0x2A);
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0);
  run_to(due + clocks(16 * 1024 + 2));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0x02);
}

TEST_F(CardModel, LoadBitZeroStopsAndOneRestartsFromTheFullPeriod) {
  ym(0x12, 0x80);  // 128 x 1024 clocks
  ym(0x14, 0x0A);
  Picos start = last_write_at();
  run_to(start + clocks(100 * 1024));
  ym(0x14, 0x08);  // load bit 0: stopped
  EXPECT_FALSE(sim::card_ym_timer_running(1));
  run_to(start + clocks(300 * 1024));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0) << "a stopped timer does not overflow";
  ym(0x14, 0x0A);
  Picos restart = last_write_at();
  run_to(restart + clocks(128 * 1024 - 2));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0) << "restart counts the full period again";
  run_to(restart + clocks(128 * 1024 + 2));
  EXPECT_EQ(sim::card_ym_status() & 0x02, 0x02);
}

TEST_F(CardModel, EnableBitGatesTheFlagAndTheLine) {
  ym(0x10, 0xFF);
  ym(0x11, 0x03);  // timer A: 64 clocks
  ym(0x12, 0xFF);  // timer B: 1024 clocks
  ym(0x14, 0x03);  // both running, neither enabled
  run_ms(5);       // many overflows of both
  EXPECT_EQ(sim::card_ym_status() & 0x03, 0);
  EXPECT_FALSE(sim::card_irq_high());
  EXPECT_FALSE(irr_has(5));
  ym(0x14, 0x0B);  // enable B only
  run_ms(1);
  EXPECT_EQ(sim::card_ym_status() & 0x03, 0x02);
  ym(0x14, 0x0F);
  run_ms(1);
  EXPECT_EQ(sim::card_ym_status() & 0x03, 0x03);
  // Clearing the enable keeps a flag that is already set.
  ym(0x14, 0x03);
  EXPECT_EQ(sim::card_ym_status() & 0x03, 0x03);
}

TEST_F(CardModel, FlagResetClearsTheFlagAndTheIrqLine) {
  ASSERT_EQ(cfg.card_irq, 5);
  ym(0x10, 0xFF);
  ym(0x11, 0x03);
  ym(0x14, 0x05);  // run A, enable A
  EXPECT_FALSE(sim::card_irq_high());
  run_ms(1);
  EXPECT_EQ(sim::card_ym_status() & 0x03, 0x01);
  EXPECT_TRUE(sim::card_irq_high());
  EXPECT_TRUE(irr_has(5)) << "the rising edge reaches the 8259";
  // Resetting the other flag leaves the line up.
  ym(0x14, 0x25);
  EXPECT_TRUE(sim::card_irq_high());
  // Reset A and stop it: flag and line fall together.
  ym(0x14, 0x14);
  EXPECT_EQ(sim::card_ym_status() & 0x03, 0);
  EXPECT_FALSE(sim::card_irq_high());
  run_ms(1);
  EXPECT_FALSE(sim::card_irq_high());
}

// The card's timer B interrupt, end to end: a handler on vector 0x0D that
// resets the flag and acknowledges the 8259 is called once per period.
int g_card_interrupts = 0;
void card_isr() {
  ++g_card_interrupts;
  sim::io_out(0x22E, 0x14);
  sim::io_out(0x22F, 0x2A);
  sim::io_out(0x20, 0x20);
}

TEST_F(CardModel, TimerBInterruptsArriveOnTheCardLine) {
  ASSERT_EQ(cfg.card_port, 0x220);
  g_card_interrupts = 0;
  sim::set_vector(0x0D, card_isr);
  sim::io_out(0x21, static_cast<uint8_t>(sim::pic_imr(0) & ~0x20));
  ym(0x12, 0x00);
  ym(0x14, 0x2A);
  Picos start = last_write_at();
  // 13 periods of 262144 clocks at 3.579545 MHz: 952.0 ms.
  run_to(start + clocks(13ULL * 262144) + sim::PS_PER_MS);
  EXPECT_EQ(g_card_interrupts, 13);
}

TEST_F(CardModel, UnwiredLineRaisesNothingAtThe8259) {
  cfg.card_irq = 0;
  boot();
  ym(0x10, 0xFF);
  ym(0x11, 0x03);
  ym(0x14, 0x05);
  run_ms(1);
  EXPECT_EQ(sim::card_ym_status() & 0x01, 0x01);
  EXPECT_EQ(sim::pic_irr(0), 0x00);
  EXPECT_EQ(sim::pic_irr(1), 0x00);
}

TEST_F(CardModel, PortLogRecordsAccessesWhileOn) {
  out(CARD_ECHO_WRITE, 0x11);
  sim::card_log_ports(true);
  out(CARD_ECHO_WRITE, 0x22);
  in(CARD_ECHO_READ);
  sim::card_log_ports(false);
  in(CARD_ID);
  const auto& log = sim::card_port_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].write);
  EXPECT_EQ(log[0].offset, CARD_ECHO_WRITE);
  EXPECT_EQ(log[0].value, 0x22);
  EXPECT_FALSE(log[1].write);
  EXPECT_EQ(log[1].offset, CARD_ECHO_READ);
  EXPECT_EQ(log[1].value, 0x22);
}

// ---- The YM2151 on its own, through its hooks ----------------------------------

// What a chip told its host, one text per call.
struct HostLog {
  std::vector<std::string> calls;
};

void log_irq(void* ctx, bool high) {
  static_cast<HostLog*>(ctx)->calls.push_back(std::string("irq ") + (high ? "high" : "low"));
}

void log_wrote(void* ctx, Picos at, uint8_t reg, uint8_t value) {
  static_cast<HostLog*>(ctx)->calls.push_back("wrote " + std::to_string(reg) + "=" +
                                              std::to_string(value) + " at " + std::to_string(at));
}

void log_timer(void* ctx, int which, Picos at) {
  static_cast<HostLog*>(ctx)->calls.push_back(
      "timer " + std::to_string(which) +
      (at == sim::Ym2151::NEVER ? std::string(" never") : " at " + std::to_string(at)));
}

sim::Ym2151::Hooks hooks_into(HostLog& log) {
  sim::Ym2151::Hooks h;
  h.ctx = &log;
  h.irq = log_irq;
  h.wrote = log_wrote;
  h.set_timer = log_timer;
  return h;
}

void chip_write(sim::Ym2151& chip, uint8_t reg, uint8_t value, Picos at) {
  chip.write_address(reg);
  chip.write_data(value, at);
}

// A short life of a chip: timers started, one overflow each as the host
// would call it, flags reset, a write that leaves it busy.
void drive(sim::Ym2151& chip, Picos from) {
  chip_write(chip, 0x10, 0xFE, from);
  chip_write(chip, 0x12, 0xF8, from + sim::PS_PER_US);
  chip_write(chip, 0x14, 0x0F, from + 2 * sim::PS_PER_US);
  chip.timer_expired(0);
  chip.timer_expired(1);
  chip_write(chip, 0x14, 0x1F, from + 3 * sim::PS_PER_MS);
  chip_write(chip, 0x20, 0xC7, from + 4 * sim::PS_PER_MS);
}

// The exact scaling between virtual time and a chip's clock, against the
// 128-bit products it stands for, at the edges: a divisor of 1, a remainder
// of 0, products that fit 64 bits only just, and ones that do not.
TEST(Picos, ScalingIsExactAtTheEdges) {
  auto reference = [](uint64_t a, uint64_t b, uint64_t d, bool up) {
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p / d + (up && p % d != 0));
  };
  const uint64_t values[] = {0,
                             1,
                             63,
                             64,
                             3579545,
                             4000000,
                             sim::PS_PER_S,
                             sim::PS_PER_S - 1,
                             1ull << 32,
                             (1ull << 40) + 7,
                             UINT64_MAX / 3,
                             UINT64_MAX};
  const uint64_t divisors[] = {1, 2, 7, 3579545, 4000000, 100000000, sim::PS_PER_S};
  for (uint64_t a : values) {
    for (uint64_t b : values) {
      for (uint64_t d : divisors) {
        SCOPED_TRACE(std::to_string(a) + " x " + std::to_string(b) + " / " + std::to_string(d));
        // Where the quotient fits 64 bits: the only products asked of them.
        if (static_cast<unsigned __int128>(a) * b / d > UINT64_MAX) continue;
        EXPECT_EQ(sim::muldiv(a, b, d), reference(a, b, d, false));
        EXPECT_EQ(sim::muldiv_up(a, b, sim::Divisor(d)), reference(a, b, d, true));
        uint64_t rem = 0;
        EXPECT_EQ(sim::Divisor(d).divide(a, rem), a / d);
        EXPECT_EQ(rem, a % d);
      }
    }
  }
}

TEST(Ym2151Chip, ResetGivesThePowerOnStateAndTellsTheHost) {
  const Picos t0 = 5 * sim::PS_PER_MS;
  HostLog fresh_log, used_log;
  sim::Ym2151 fresh(3579545, hooks_into(fresh_log));
  sim::Ym2151 used(3579545, hooks_into(used_log));
  drive(used, 0);
  chip_write(used, 0x14, 0x0F, t0 - sim::PS_PER_US);
  used.timer_expired(1);
  used.write_address(0x55);
  ASSERT_TRUE(used.irq_high());
  ASSERT_EQ(used.read_status(t0), 0x82) << "timer B's flag up, the chip busy";

  used_log.calls.clear();
  used.reset();
  EXPECT_EQ(used_log.calls,
            (std::vector<std::string>{"timer 0 never", "timer 1 never", "irq low"}));
  for (int r = 0; r < 256; ++r) ASSERT_EQ(used.reg(static_cast<uint8_t>(r)), 0) << r;
  EXPECT_EQ(used.address_latch(), 0);
  EXPECT_EQ(used.read_status(t0), 0x00);
  EXPECT_FALSE(used.irq_high());
  EXPECT_FALSE(used.timer_running(0));
  EXPECT_FALSE(used.timer_running(1));

  // From here on it behaves as a chip that was never used.
  used_log.calls.clear();
  drive(fresh, t0);
  drive(used, t0);
  EXPECT_EQ(used_log.calls, fresh_log.calls);
  EXPECT_EQ(used.read_status(t0 + 4 * sim::PS_PER_MS), fresh.read_status(t0 + 4 * sim::PS_PER_MS));
}

TEST(Ym2151Chip, StoppedTimerCalledForRaisesNoFlagAndIsNeverDue) {
  HostLog log;
  sim::Ym2151 chip(3579545, hooks_into(log));
  chip_write(chip, 0x14, 0x0F, 0);               // both running, flags enabled
  chip_write(chip, 0x14, 0x0C, sim::PS_PER_MS);  // both stopped
  log.calls.clear();
  chip.timer_expired(0);
  chip.timer_expired(1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"timer 0 never", "timer 1 never"}));
  EXPECT_EQ(chip.read_status(sim::PS_PER_S), 0x00);
  EXPECT_FALSE(chip.irq_high());
}

// ---- The capture ---------------------------------------------------------------

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Decodes the command stream: every chip write with its sample position.
struct Decoded {
  struct Cmd {
    uint64_t sample;
    uint8_t op, reg, value;
  };
  std::vector<Cmd> cmds;
  uint64_t samples = 0;
  bool ended = false;
  size_t end_offset = 0;
};

Decoded decode(const std::vector<uint8_t>& b) {
  Decoded d;
  size_t i = 0x34 + le32(b, 0x34);
  while (i < b.size() && !d.ended) {
    uint8_t op = b[i];
    if (op == 0x54 || op == 0xBD) {
      d.cmds.push_back({d.samples, op, b[i + 1], b[i + 2]});
      i += 3;
    } else if (op == 0x61) {
      d.samples += b[i + 1] | (b[i + 2] << 8);
      i += 3;
    } else if (op == 0x62) {
      d.samples += 735;
      ++i;
    } else if (op == 0x63) {
      d.samples += 882;
      ++i;
    } else if ((op & 0xF0) == 0x70) {
      d.samples += (op & 0x0F) + 1;
      ++i;
    } else if (op == 0x66) {
      d.ended = true;
      d.end_offset = i;
      ++i;
    } else {
      ADD_FAILURE() << "unexpected command " << int(op) << " at " << i;
      break;
    }
  }
  return d;
}

TEST_F(CardModel, CaptureHeaderAndCommands) {
  cfg.ym_clock_hz = 4000000;
  cfg.saa_clock_hz = 8000000;
  boot();
  run_ms(10);
  ym(0x20, 0xC7);
  out(CARD_SAA0_SELECT, 0x1C);
  out(CARD_SAA0_DATA, 0x01);
  out(CARD_SAA1_SELECT, 0x14);
  out(CARD_SAA1_DATA, 0x3F);
  run_ms(1000);
  std::vector<uint8_t> b = sim::card_vgm();
  ASSERT_GE(b.size(), 0x100u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Vgm ");
  EXPECT_EQ(le32(b, 0x08), 0x171u);
  EXPECT_EQ(le32(b, 0x04), b.size() - 4);
  EXPECT_EQ(le32(b, 0x30), 4000000u);
  EXPECT_EQ(le32(b, 0xC8), 8000000u | 0x40000000u);
  EXPECT_EQ(le32(b, 0x34) + 0x34, 0x100u);
  // Every other header field is zero: no other chip, no loop, no tags.
  for (size_t i = 0x0C; i < 0x100; i += 4) {
    if (i == 0x18 || i == 0x30 || i == 0x34 || i == 0xC8) continue;
    ASSERT_EQ(le32(b, i), 0u) << "header field " << i;
  }

  Decoded d = decode(b);
  ASSERT_TRUE(d.ended);
  EXPECT_EQ(d.end_offset, b.size() - 1);
  ASSERT_EQ(d.cmds.size(), 3u);
  EXPECT_EQ(d.cmds[0].op, 0x54);
  EXPECT_EQ(d.cmds[0].reg, 0x20);
  EXPECT_EQ(d.cmds[0].value, 0xC7);
  EXPECT_EQ(d.cmds[1].op, 0xBD);
  EXPECT_EQ(d.cmds[1].reg, 0x1C);
  EXPECT_EQ(d.cmds[1].value, 0x01);
  EXPECT_EQ(d.cmds[2].op, 0xBD);
  EXPECT_EQ(d.cmds[2].reg, 0x94) << "bit 7 marks the second SAA1099";
  EXPECT_EQ(d.cmds[2].value, 0x3F);
  // 10 ms in (plus a microsecond for the address write): sample 441.
  EXPECT_EQ(d.cmds[0].sample, 441u);
  EXPECT_EQ(d.samples, sim::muldiv(sim::now(), 44100, sim::PS_PER_S));
  EXPECT_EQ(le32(b, 0x18), d.samples);
}

TEST_F(CardModel, CaptureWaitsFollowTheClockWithoutDrift) {
  // A write every 1/3 ms for 3 s: each wait rounds, but every write lands in
  // the sample its own time falls in, and the total is the whole run.
  const Picos step = sim::PS_PER_MS / 3;
  const Picos first = sim::now();
  for (int i = 0; i < 9000; ++i) {
    run_to(first + step * i);
    out(CARD_SAA0_SELECT, static_cast<uint8_t>(i & 0x1F));
    out(CARD_SAA0_DATA, static_cast<uint8_t>(i));
  }
  run_to(3 * sim::PS_PER_S + 123 * sim::PS_PER_US);
  std::vector<uint8_t> b = sim::card_vgm();
  Decoded d = decode(b);
  ASSERT_EQ(d.cmds.size(), 9000u);
  const auto& w = sim::card_writes();
  for (size_t i = 0; i < d.cmds.size(); ++i) {
    ASSERT_EQ(d.cmds[i].sample, sim::muldiv(w[i].at, 44100, sim::PS_PER_S)) << i;
    ASSERT_EQ(d.cmds[i].value, static_cast<uint8_t>(i));
  }
  EXPECT_EQ(d.samples, 132305u);  // 3.000123 s x 44100, truncated
  EXPECT_EQ(le32(b, 0x18), 132305u);
}

TEST_F(CardModel, CaptureUsesEveryWaitFormAndLongGaps) {
  ym(0x01, 0x01);  // t ~ 1 us: sample 0
  run_to(sim::muldiv(735, sim::PS_PER_S, 44100) + sim::PS_PER_US);
  ym(0x01, 0x02);  // 735 samples on
  run_to(sim::muldiv(735 + 882, sim::PS_PER_S, 44100) + sim::PS_PER_US);
  ym(0x01, 0x03);  // 882 on
  run_to(sim::muldiv(735 + 882 + 5, sim::PS_PER_S, 44100) + sim::PS_PER_US);
  ym(0x01, 0x04);                          // 5 on
  run_to(sim::now() + 5 * sim::PS_PER_S);  // 220500 samples: more than one 0x61
  ym(0x01, 0x05);
  std::vector<uint8_t> b = sim::card_vgm();
  std::vector<uint8_t> stream(b.begin() + 0x100, b.end());
  std::vector<uint8_t> head(stream.begin(), stream.begin() + 12);
  std::vector<uint8_t> want = {0x54, 0x01, 0x01, 0x62, 0x54, 0x01,
                               0x02, 0x63, 0x54, 0x01, 0x03, 0x74};
  EXPECT_EQ(head, want);
  Decoded d = decode(b);
  ASSERT_EQ(d.cmds.size(), 5u);
  EXPECT_EQ(d.cmds[4].sample, sim::muldiv(sim::card_writes()[4].at, 44100, sim::PS_PER_S));
}

TEST_F(CardModel, CaptureFileFromConfigAtFinish) {
  cfg.vgm_path = scratch_path("finish.vgm");
  boot();
  ym(0x08, 0x00);
  run_ms(20);
  sim::card_finish();
  std::ifstream f(cfg.vgm_path, std::ios::binary);
  ASSERT_TRUE(f.good());
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(b, sim::card_vgm());
  EXPECT_EQ(decode(b).cmds.size(), 1u);

  std::string other = scratch_path("other.vgm");
  ASSERT_TRUE(sim::card_write_vgm(other));
  EXPECT_FALSE(sim::card_write_vgm(scratch_path("no/such/dir.vgm")));
}

// The capture file is written as it is made, a buffer at a time: past the
// buffer, with waits of every length, it is still the capture byte for byte.
TEST_F(CardModel, CaptureFileIsTheWholeCaptureWhateverItsLength) {
  cfg.vgm_path = scratch_path("long.vgm");
  boot();
  for (int i = 0; i < 30000; ++i) {
    ym(0x01, static_cast<uint8_t>(i));
    run_to(sim::now() + (i % 1000 == 0 ? 3 * sim::PS_PER_S : (i % 7) * 20 * sim::PS_PER_US));
  }
  sim::card_finish();
  std::ifstream f(cfg.vgm_path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> whole = sim::card_vgm();
  ASSERT_GT(whole.size(), 90000u);
  EXPECT_EQ(b, whole);
  EXPECT_EQ(decode(b).cmds.size(), 30000u);
}

}  // namespace
