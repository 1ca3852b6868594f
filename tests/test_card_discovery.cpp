// Finding and configuring the card: SAAYM, probing, the signature test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "discovery/card_discovery.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "sim_fixture.h"

namespace {

// A null value removes the variable, which the tables below keep apart from an empty string. The
// environment belongs to the whole process, so a value left set would reach whichever test runs
// next.
void set_saaym(const char* value) {
  if (value) {
    setenv("SAAYM", value, 1);
  } else {
    unsetenv("SAAYM");
  }
}

// Expected results as plain numbers. A letter that is absent leaves 255 for either clock and 0 for
// the port or the line.
struct ParseCase {
  const char* value;  // nullptr: unset
  uint8_t ym;
  uint8_t saa;
  uint16_t port;
  uint8_t irq;
};

TEST(ParseSaaym, Cases) {
  const uint8_t wide = TALLOP_BITS == 32 ? 1 : 0;  // 65536 wraps to 0 in 16 bits
  // Clock numbers are clamped to 0 or 1 (Y7 gives 1, Y-3 gives 0), while the line keeps its low 8
  // bits: 300 - 256 = 44, and -1 becomes 255. The port keeps its low 16 bits, so 1FFFF gives
  // 0xFFFF.
  const ParseCase cases[] = {
      {nullptr, 255, 255, 0, 0},
      {"", 255, 255, 0, 0},
      {"A220 Y1 S1 I5", 1, 1, 0x220, 5},
      {"a220y1s1i5", 1, 1, 0x220, 5},
      {"y1s1a220i5", 1, 1, 0x220, 5},
      {"A220,Y1;S1:I5", 1, 1, 0x220, 5},
      {"A220", 255, 255, 0x220, 0},
      {"A0x240", 255, 255, 0x240, 0},
      {"Y7", 1, 255, 0, 0},
      {"Y-3", 0, 255, 0, 0},
      {"A220 S", 255, 0, 0x220, 0},
      {"I12", 255, 255, 0, 12},
      {"I-1", 255, 255, 0, 255},
      {"I300", 255, 255, 0, 44},
      {"Y1 Y0", 0, 255, 0, 0},
      {"A2A0", 255, 255, 0, 0},      // the second A starts the port afresh
      {"Aa30", 255, 255, 0x30, 0},   // so does a hex digit A
      {"A2B0", 255, 255, 0x2B0, 0},  // B is not one of the letters
      {"A1FFFF", 255, 255, 0xFFFF, 0},
      {"A-1", 255, 255, 0xFFFF, 0},
      {"AFFFFFFFFF", 255, 255, 0xFFFF, 0},  // saturates at 0x7FFFFFFF
      {"Y65536", wide, 255, 0, 0},
      {"S  1", 255, 1, 0, 0},
      {"x=q", 255, 255, 0, 0},
  };
  for (const ParseCase& c : cases) {
    // The expectations below do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    set_saaym(c.value);
    CardConfig got = parse_saaym();
    // The table gives the settings' numbers (255: not used).
    EXPECT_EQ(static_cast<uint8_t>(got.ym_clock), c.ym);
    EXPECT_EQ(static_cast<uint8_t>(got.saa_clock), c.saa);
    EXPECT_EQ(got.base_port, c.port);
    EXPECT_EQ(got.irq, c.irq);
  }
  // A plain TEST has no fixture to clear the variable, so the test does it itself.
  set_saaym(nullptr);
}

// V: how the PSG's voices meet the SAA1099s' channels, 0 or 1 as S and Y
// are; the other letters are read as before around it.
TEST(ParseSaaym, VoicesLetter) {
  // The port column shows that V also ends a hex number: A220V1 still gives port 0x220.
  const struct {
    const char* value;
    SaaVoices voices;
    uint16_t port;
  } cases[] = {
      {nullptr, SaaVoices::fixed, 0},
      {"", SaaVoices::fixed, 0},
      {"V1", SaaVoices::shared, 0},
      {"v1", SaaVoices::shared, 0},
      {"V0", SaaVoices::fixed, 0},
      {"V7", SaaVoices::shared, 0},
      {"V-1", SaaVoices::fixed, 0},
      {"V1 V0", SaaVoices::fixed, 0},
      {"A220 S1 V1", SaaVoices::shared, 0x220},
      {"A220V1", SaaVoices::shared, 0x220},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    set_saaym(c.value);
    CardConfig got = parse_saaym();
    EXPECT_EQ(got.voices, c.voices);
    EXPECT_EQ(got.base_port, c.port);
  }
  set_saaym(nullptr);
}

// A device that shows the card's identification byte but is not the card.
struct Impostor {
  bool echoes = false;  // returns the echo byte at +12
  uint8_t latch = 0;
};

// Only the low four bits of the port are decoded, so one handler serves at any base that is a
// multiple of 16. The status port at +15 falls to the default and reads 0xFF, so its busy bit and
// both timer flags look set whatever is written.
uint8_t impostor_read(void* ctx, uint16_t port) {
  Impostor* i = static_cast<Impostor*>(ctx);
  switch (port & 0x0F) {
    case 4:
      return 0x7F;
    case 12:
      return i->echoes ? i->latch : 0x00;
    default:
      return 0xFF;
  }
}

// Writes at other offsets are dropped, those meant for a YM2151 at +14 and +15 included.
void impostor_write(void* ctx, uint16_t port, uint8_t v) {
  if ((port & 0x0F) == 8) static_cast<Impostor*>(ctx)->latch = v;
}

class Discovery : public SimTest {
 protected:
  void SetUp() override {
    // Cleared before the base class sets up, so that a value in the environment of whoever runs
    // the tests has no effect.
    set_saaym(nullptr);
    SimTest::SetUp();
  }
  void TearDown() override { set_saaym(nullptr); }
  // Port accesses in 0x200-0x27F, in order.
  static std::vector<sim::BusAccess> candidate_accesses() {
    std::vector<sim::BusAccess> out;
    for (const sim::BusAccess& a : sim::bus_log()) {
      // Eight blocks of 16 ports, with bases 0x200 to 0x270; accesses elsewhere, such as to the
      // 8259, are left out.
      if (a.port >= 0x200 && a.port < 0x280) out.push_back(a);
    }
    return out;
  }
};

// A probed card: found at its port and driven at the standard settings, its
// line and clock measured when asked, SAAYM's line kept where the measurement
// is not made or finds none.
TEST_F(Discovery, AProbedCardsSettings) {
  const struct {
    const char* what;
    uint8_t card_irq;
    uint32_t ym_clock_hz;  // 0: the machine's default
    const char* saaym;
    bool measure;
    YmClock ym;
    uint8_t irq;
  } cases[] = {
      {"the line and clock measured", 7, 4000000, nullptr, true, YmClock::mhz4, 7},
      {"without measuring, the line stays as parsed", 5, 0, "I3 Y1 S1", false, YmClock::mhz3_58, 3},
      {"the parsed line kept when none is found", 0, 0, "I3 Y1", true, YmClock::mhz3_58, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_saaym(nullptr);
    cfg = sim::Config{};
    cfg.speed = sim::Speed::max;
    cfg.card_irq = c.card_irq;
    if (c.ym_clock_hz != 0) cfg.ym_clock_hz = c.ym_clock_hz;
    boot();
    set_saaym(c.saaym);
    CardConfig got = discover_card(c.measure);
    EXPECT_EQ(got.base_port, 0x220);
    EXPECT_EQ(got.ym_clock, c.ym);
    EXPECT_EQ(got.saa_clock, SaaClock::mhz7_16);
    EXPECT_EQ(got.irq, c.irq);
    expect_clean_machine();
  }
}

TEST_F(Discovery, ProbesInOrderAndStopsAtTheFirstCard) {
  cfg.card_port = 0x240;
  boot();
  sim::bus_log_start();
  CardConfig c = discover_card(false);
  EXPECT_EQ(c.base_port, 0x240);
  std::vector<uint16_t> id_reads;
  for (const sim::BusAccess& a : candidate_accesses()) {
    if (!a.write && (a.port & 0x0F) == 4) id_reads.push_back(a.port);
    EXPECT_LT(a.port, 0x250) << "a port above the card was touched";
  }
  // Comparing the whole list also shows that each base had its identification read once and that
  // none was read after 0x244.
  EXPECT_EQ(id_reads, (std::vector<uint16_t>{0x204, 0x214, 0x224, 0x234, 0x244}));
}

TEST_F(Discovery, SignatureWithoutEchoIsPassedOverWithoutTouchingItsYm) {
  Impostor fake;
  sim::bus_map(0x210, 16, impostor_read, impostor_write, &fake);
  sim::bus_log_start();
  CardConfig c = discover_card(false);
  EXPECT_EQ(c.base_port, 0x220);
  std::vector<sim::BusAccess> at210;
  for (const sim::BusAccess& a : candidate_accesses()) {
    if (a.port >= 0x210 && a.port < 0x220) at210.push_back(a);
  }
  // The identification matches, 0xAC is written at +8, and +12 returns 0x00 instead of it. The
  // base is dropped there, before any write to +14 or +15.
  ASSERT_EQ(at210.size(), 3u);
  EXPECT_EQ(at210[0].port, 0x214);
  EXPECT_FALSE(at210[0].write);
  EXPECT_EQ(at210[1].port, 0x218);
  EXPECT_TRUE(at210[1].write);
  EXPECT_EQ(at210[1].value, 0xAC);
  EXPECT_EQ(at210[2].port, 0x21C);
  EXPECT_FALSE(at210[2].write);
}

TEST_F(Discovery, EchoWithoutAWorkingTimerIsNotTheCard) {
  // Signature passes at 0x200 but no YM2151 answers there (its ports read
  // 0xFF): the YM2151 is attached there, the timer test fails, probing goes on.
  Impostor fake;
  fake.echoes = true;
  sim::bus_map(0x200, 16, impostor_read, impostor_write, &fake);
  sim::bus_log_start();
  CardConfig c = discover_card(false);
  EXPECT_EQ(c.base_port, 0x220);
  bool ym_touched = false;
  // Offset +14 is the YM2151 address port, so a write there shows that this base got past the echo
  // check and was turned down later.
  for (const sim::BusAccess& a : candidate_accesses()) ym_touched |= a.port == 0x20E && a.write;
  EXPECT_TRUE(ym_touched);
}

TEST_F(Discovery, NoReadAtAPortWhoseIdIsWrong) {
  // Nothing but 0xFF anywhere: no 0xAC is written at all.
  cfg.card_present = false;
  boot();
  sim::bus_log_start();
  CardConfig c = discover_card(true);
  EXPECT_EQ(c.base_port, 0);
  EXPECT_EQ(c.ym_clock, YmClock::not_used);
  EXPECT_EQ(c.saa_clock, SaaClock::not_used);
  EXPECT_EQ(c.irq, 0);
  for (const sim::BusAccess& a : candidate_accesses()) EXPECT_FALSE(a.write) << std::hex << a.port;
  // One identification read for each of the eight bases, and nothing more.
  EXPECT_EQ(candidate_accesses().size(), 8u);
  expect_clean_machine();
}

TEST_F(Discovery, PortFromSaaymIsUsedUnverified) {
  cfg.card_present = false;
  boot();
  set_saaym("A300 I5");
  sim::bus_log_start();
  CardConfig c = discover_card(true);
  EXPECT_EQ(c.base_port, 0x300);
  EXPECT_EQ(c.ym_clock, YmClock::not_used);
  EXPECT_EQ(c.saa_clock, SaaClock::not_used);
  EXPECT_EQ(c.irq, 5);
  // The whole log is checked, as 0x300 lies outside the range that candidate_accesses() keeps.
  EXPECT_TRUE(sim::bus_log().empty()) << "nothing is probed or measured";
}

}  // namespace
