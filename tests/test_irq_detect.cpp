// Finding the card's IRQ line and YM2151 clock on the simulated PC and card.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "card/ym2151.h"
#include "discovery/irq_detect.h"
#include "hw/saaym.h"
#include "platform.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "sim_fixture.h"

namespace {

// Another device that raises its line once, at a set time.
class OneShot : public sim::Device {
 public:
  OneShot(uint8_t line, sim::Picos at) : line_(line), at_(at) {}
  sim::Picos next_event() const override { return done_ ? UINT64_MAX : at_; }
  void fire(sim::Picos) override {
    done_ = true;
    sim::irq_pulse(line_);
  }

 private:
  uint8_t line_;
  sim::Picos at_;
  bool done_ = false;
};

class IrqDetect : public SimTest {
 protected:
  // As probing leaves it: attached with both timers stopped.
  // other, when given, is added once the detection starts.
  void detect(sim::Device* other = nullptr) {
    ym_attach(0x220 + CARD_YM_ADDRESS, YmClock::not_used);
    vectors_before[0] = sim::vector(0x0A);
    vectors_before[1] = sim::vector(0x0B);
    vectors_before[2] = sim::vector(0x0D);
    vectors_before[3] = sim::vector(0x0F);
    started = sim::now();
    if (other) sim::add_device(other);
    found = detect_irq_and_clock();
    if (other) sim::remove_device(other);
    EXPECT_EQ(sim::vector(0x0A), vectors_before[0]);
    EXPECT_EQ(sim::vector(0x0B), vectors_before[1]);
    EXPECT_EQ(sim::vector(0x0D), vectors_before[2]);
    EXPECT_EQ(sim::vector(0x0F), vectors_before[3]);
    EXPECT_EQ(sim::vectors_set_with_interrupts_on(), 0);
    expect_clean_machine();  // masks, vectors, system timer at the BIOS rate
  }
  // The card wired to card_irq, and another device raising IRQ 3 once, in
  // the provoked window only (100-200 ms after the start).
  void detect_with_irq3_in_the_provoked_window(uint8_t card_irq) {
    cfg.card_irq = card_irq;
    boot();
    OneShot other(3, sim::now() + 150 * sim::PS_PER_MS);
    sim::add_device(&other);
    detect();
    sim::remove_device(&other);
  }
  sim::Handler vectors_before[4] = {};
  sim::Picos started = 0;
  IrqClockDetection found = {0xFF, YmClock::not_used};
};

struct LineCase {
  uint8_t irq;
  uint32_t clock;
  uint8_t vector;
  YmClock clock_found;
};

class IrqDetectLines : public IrqDetect, public ::testing::WithParamInterface<LineCase> {};

TEST_P(IrqDetectLines, FindsTheLineAndTheClock) {
  LineCase c = GetParam();
  cfg.card_irq = c.irq;
  cfg.ym_clock_hz = c.clock;
  boot();
  detect();
  EXPECT_EQ(found.vector, c.vector);
  EXPECT_EQ(found.ym_clock, c.clock_found);
  EXPECT_FALSE(sim::card_ym_timer_running(1));
}

INSTANTIATE_TEST_SUITE_P(Card, IrqDetectLines,
                         ::testing::Values(LineCase{2, 3579545, 0x0A, YmClock::mhz3_58},
                                           LineCase{3, 3579545, 0x0B, YmClock::mhz3_58},
                                           LineCase{5, 3579545, 0x0D, YmClock::mhz3_58},
                                           LineCase{7, 3579545, 0x0F, YmClock::mhz3_58},
                                           LineCase{2, 4000000, 0x0A, YmClock::mhz4},
                                           LineCase{3, 4000000, 0x0B, YmClock::mhz4},
                                           LineCase{5, 4000000, 0x0D, YmClock::mhz4},
                                           LineCase{7, 4000000, 0x0F, YmClock::mhz4}),
                         [](const ::testing::TestParamInfo<LineCase>& i) {
                           return "irq" + std::to_string(i.param.irq) + "_" +
                                  std::to_string(i.param.clock);
                         });

TEST_F(IrqDetect, CardThatDoesNotInterruptGivesNoLine) {
  cfg.card_irq = 0;
  boot();
  detect();
  EXPECT_EQ(found.vector, 0);
  EXPECT_EQ(found.ym_clock, YmClock::mhz3_58);
  // No measurement: two windows of 100 ms and little more.
  EXPECT_LT(sim::now() - started, 260 * sim::PS_PER_MS);
}

TEST_F(IrqDetect, CardLineBusyInTheQuietWindowIsNotChosen) {
  cfg.card_irq = 7;
  cfg.noise = {{7, 30 * sim::PS_PER_MS}};
  boot();
  detect();
  EXPECT_EQ(found.vector, 0);
}

TEST_F(IrqDetect, OtherLineBusyInTheQuietWindowIsPassedOver) {
  cfg.card_irq = 5;
  cfg.noise = {{3, 30 * sim::PS_PER_MS}};
  boot();
  detect();
  EXPECT_EQ(found.vector, 0x0D);
}

TEST_F(IrqDetect, AnotherLinesInterruptInTheProvokedWindowIsNotTakenForTheCards) {
  // IRQ 3 comes first in the search, and its interrupt comes while timer B's
  // flag is set; but the card's own interrupt found it set first.
  detect_with_irq3_in_the_provoked_window(5);
  EXPECT_EQ(found.vector, 0x0D);
  EXPECT_EQ(found.ym_clock, YmClock::mhz3_58);
}

TEST_F(IrqDetect, ALineTheMeasurementDoesNotConfirmIsNotTaken) {
  // The card is not wired: the other device's interrupt finds the flag that
  // the card's first overflow set, but no measurement of IRQ 3 sees its
  // overflow arrive there.
  detect_with_irq3_in_the_provoked_window(0);
  EXPECT_EQ(found.vector, 0);
  EXPECT_EQ(found.ym_clock, YmClock::mhz3_58);
  EXPECT_FALSE(sim::card_ym_timer_running(1)) << "timer B is not left running";
  // Three tries of a measurement, each ended by the overflow's flag.
  EXPECT_LT(sim::now() - started, 450 * sim::PS_PER_MS);
}

TEST_F(IrqDetect, ADeviceThatBeginsAfterTheQuietWindowIsNotTakenForACardOnNoLine) {
  // The card's line not wired; another device on line 3 every millisecond
  // from 150 ms: its interrupts find timer B's flag set, one of them right
  // after the measurement's overflow, but the line does not stay quiet with
  // timer B stopped.
  cfg.card_irq = 0;
  cfg.noise = {{3, sim::PS_PER_MS, 150 * sim::PS_PER_MS}};
  boot();
  detect();
  EXPECT_EQ(found.vector, 0);
}

// Another device on the card's line at a chosen moment, with a pulse long
// enough (1 ms) to hide the card's edge where it covers an overflow.
struct Moment {
  const char* what;
  sim::Picos at;  // after the start of the detection
  uint8_t vector;
  YmClock clock;
};

class IrqDetectMoments : public IrqDetect, public ::testing::WithParamInterface<Moment> {};

class Pulse : public sim::Device {
 public:
  // at after *from.
  Pulse(uint8_t line, sim::Picos at, const sim::Picos* from) : line_(line), at_(at), from_(from) {}
  sim::Picos next_event() const override { return done_ ? UINT64_MAX : *from_ + at_; }
  void fire(sim::Picos) override {
    done_ = true;
    sim::irq_pulse(line_, sim::PS_PER_MS);
  }

 private:
  uint8_t line_;
  sim::Picos at_;
  const sim::Picos* from_;
  bool done_ = false;
};

TEST_P(IrqDetectMoments, TheCardsLineAndClockOrNone) {
  const Moment& m = GetParam();
  cfg.card_irq = 5;
  cfg.ym_clock_hz = 4000000;
  boot();
  Pulse other(5, m.at, &started);
  detect(&other);
  EXPECT_EQ(found.vector, m.vector);
  EXPECT_EQ(found.ym_clock, m.clock);
  EXPECT_FALSE(sim::card_ym_timer_running(1));
}

// The windows, from the start: quiet 0-100 ms, provoked 100-200 ms (the
// first overflow 0.26 ms in), then the measurement from the next 1 ms tick,
// its overflow 65.5 ms later.
INSTANTIATE_TEST_SUITE_P(
    OnTheCardsLine, IrqDetectMoments,
    ::testing::Values(
        Moment{"quiet", 50 * sim::PS_PER_MS, 0, YmClock::mhz3_58},
        Moment{"provoked, over the first overflow", 100200 * sim::PS_PER_US, 0x0D, YmClock::mhz4},
        Moment{"provoked, later", 150 * sim::PS_PER_MS, 0x0D, YmClock::mhz4},
        Moment{"measurement, early", 210 * sim::PS_PER_MS, 0x0D, YmClock::mhz4},
        Moment{"measurement, over its overflow", 266 * sim::PS_PER_MS, 0x0D, YmClock::mhz4}),
    [](const ::testing::TestParamInfo<Moment>& i) {
      std::string s;
      for (const char* p = i.param.what; *p; ++p) s += isalnum(*p) ? *p : '_';
      return s;
    });

}  // namespace
