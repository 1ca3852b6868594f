// The SAA1099 pair as a VERA PSG, on the simulated card.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "card/saa_psg.h"
#include "sim/card.h"
#include "sim_fixture.h"

namespace {

using sim::Chip;
using sim::ChipWrite;

constexpr uint16_t CARD = 0x220;

struct SaaWrite {
  int chip;
  uint8_t reg;
  uint8_t value;
  bool operator==(const SaaWrite& o) const {
    return chip == o.chip && reg == o.reg && value == o.value;
  }
};

std::ostream& operator<<(std::ostream& os, const SaaWrite& w) {
  return os << "{chip " << w.chip << ", reg 0x" << std::hex << int(w.reg) << ", 0x" << int(w.value)
            << std::dec << "}";
}

class SaaDriver : public SimTest {
 protected:
  void mark() { mark_ = sim::card_writes().size(); }
  std::vector<SaaWrite> since_mark() const {
    std::vector<SaaWrite> out;
    const auto& all = sim::card_writes();
    for (size_t i = mark_; i < all.size(); ++i) {
      if (all[i].chip == Chip::ym2151) continue;
      out.push_back({all[i].chip == Chip::saa1 ? 1 : 0, all[i].reg, all[i].value});
    }
    return out;
  }
  // The 66 writes that zero both chips, sound off first.
  static std::vector<SaaWrite> clearing() {
    std::vector<SaaWrite> w = {{0, 0x1C, 0}, {1, 0x1C, 0}};
    for (int r = 0; r < 32; ++r) {
      w.push_back({0, static_cast<uint8_t>(r), 0});
      w.push_back({1, static_cast<uint8_t>(r), 0});
    }
    return w;
  }
  void set_word(uint8_t voice, uint16_t word) {
    psg_write(static_cast<uint8_t>(4 * voice), static_cast<uint8_t>(word));
    psg_write(static_cast<uint8_t>(4 * voice + 1), static_cast<uint8_t>(word >> 8));
  }
  // The chip's setting for a channel: octave << 8 | tone, as the table holds it.
  static uint16_t setting(int chip, int channel) {
    uint8_t tone =
        sim::card_saa_register(static_cast<uint8_t>(chip), static_cast<uint8_t>(0x08 + channel));
    uint8_t oct = sim::card_saa_register(static_cast<uint8_t>(chip),
                                         static_cast<uint8_t>(0x10 + channel / 2));
    return static_cast<uint16_t>((((oct >> (4 * (channel % 2))) & 7) << 8) | tone);
  }

  size_t mark_ = 0;
};

TEST_F(SaaDriver, AttachResetsAndEnablesBothChips) {
  saa_attach(CARD, SaaClock::mhz8);
  std::vector<SaaWrite> want = clearing();
  for (int chip = 0; chip < 2; ++chip) {
    want.push_back({chip, 0x1C, 2});
    want.push_back({chip, 0x1C, 1});
    want.push_back({chip, 0x14, 0x3F});
  }
  EXPECT_EQ(since_mark(), want);
  for (int chip = 0; chip < 2; ++chip) {
    EXPECT_EQ(sim::card_saa_register(chip, 0x1C), 1);
    EXPECT_EQ(sim::card_saa_register(chip, 0x14), 0x3F);
    EXPECT_EQ(sim::card_saa_register(chip, 0x15), 0x00);
  }
  EXPECT_EQ(sim::dos_blocks_in_use(), 1u);
  EXPECT_EQ(sim::dos_bytes_in_use(), 41780u);
  saa_detach();
}

TEST_F(SaaDriver, DetachSilencesBothChipsAndReleasesTheTable) {
  saa_attach(CARD, SaaClock::mhz7_16);
  EXPECT_EQ(sim::dos_bytes_in_use(), 37388u);
  set_word(0, 1181);
  psg_write(2, 0xFF);
  mark();
  saa_detach();
  EXPECT_EQ(since_mark(), clearing());
  EXPECT_EQ(sim::card_saa_register(0, 0x00), 0);
  EXPECT_EQ(sim::card_saa_register(0, 0x1C), 0);
  EXPECT_EQ(sim::card_saa_register(1, 0x14), 0);
  expect_clean_machine();
  // Nothing of ours is left to silence a second time.
  mark();
  saa_detach();
  EXPECT_TRUE(since_mark().empty());
}

TEST_F(SaaDriver, UnusedModeTouchesNoPortAndDetachWritesNothing) {
  for (uint8_t mode : {2, 255}) {
    SCOPED_TRACE(int(mode));
    // A card at 0x210, the driver's port before any attach, sees every write
    // that could go there.
    cfg.card_port = 0x210;
    boot();
    sim::card_log_ports(true);
    saa_attach(0x210, static_cast<SaaClock>(mode));
    psg_write(0, 0x10);
    psg_write(2, 0xFF);
    psg_write(3, 0xC0);
    saa_detach();
    EXPECT_TRUE(sim::card_port_log().empty());
    EXPECT_TRUE(sim::card_writes().empty());
    EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
  }
}

TEST_F(SaaDriver, NoTableNoWrites) {
  // Room for profile 0's table (37,388 bytes) but not profile 1's (41,780).
  cfg.mem_limited = true;
  cfg.mem_limit_bytes = 40000;
  boot();
  sim::card_log_ports(true);
  saa_attach(CARD, SaaClock::mhz8);
  EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
  for (uint8_t reg = 0; reg < 48; ++reg) psg_write(reg, 0xFF);
  for (uint8_t reg = 3; reg < 48; reg += 4) psg_write(reg, 0x00);
  saa_detach();
  EXPECT_TRUE(sim::card_port_log().empty()) << "no chip was set up, none is touched";
  expect_clean_machine();

  // The same limit holds the smaller table: the driver then works.
  saa_attach(CARD, SaaClock::mhz7_16);
  mark();
  set_word(0, 1000);
  EXPECT_EQ(since_mark().size(), 4u);
  saa_detach();
}

// Entries as the chip receives them: octave << 8 | tone.
TEST_F(SaaDriver, FrequencyTableEntriesAndClamping) {
  struct Case {
    uint8_t mode;
    uint16_t word;
    uint16_t entry;
  };
  const Case cases[] = {
      {1, 83, 0x0006},                          // octave 0, t 505
      {1, 1000, 0x03B0},                        // octave 3, t 335
      {1, 20971, 0x07FF},                       // the highest: octave 7, tone 255
      {1, 82, 0x0000},                          // below octave 0: the lowest note the chip has
      {1, 0, 0x0000},                           // clamped to 82
      {1, 81, 0x0000},     {1, 20972, 0x07FF},  // clamped to 20971
      {1, 0xFFFF, 0x07FF}, {0, 74, 0x0003},     // octave 0, t 508
      {0, 18767, 0x07FF},  {0, 0, 0x0003},      {0, 73, 0x0003},
      {0, 18768, 0x07FF},  {0, 0xFFFF, 0x07FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " word " << c.word);
    boot();
    saa_attach(CARD, static_cast<SaaClock>(c.mode));
    set_word(0, c.word);
    EXPECT_EQ(setting(0, 0), c.entry);
    saa_detach();
  }
}

// Every word the table covers sounds the PSG's frequency, within the
// truncation of the tone step (under 0.4 %), at the profile's own clock.
TEST_F(SaaDriver, EveryEntrySoundsItsWord) {
  const SaaClockProfile profiles[2] = {SAA_PROFILE_7MHZ, SAA_PROFILE_8MHZ};
  for (uint8_t mode = 0; mode < 2; ++mode) {
    const SaaClockProfile& p = profiles[mode];
    boot();
    saa_attach(CARD, static_cast<SaaClock>(mode));
    double clock = p.base * 48828.125;
    int worst_word = 0;
    double worst = 0;
    for (uint32_t w = p.lowest; w <= p.highest; ++w) {
      set_word(0, static_cast<uint16_t>(w));
      uint16_t e = setting(0, 0);
      int octave = e >> 8;
      int tone = e & 0xFF;
      double sounded = clock * (1 << octave) / (512.0 * (511 - tone));
      double wanted = w * 48828.125 / 131072.0;
      double err = std::fabs(sounded / wanted - 1);
      if (mode == 1 && w == 82) {
        EXPECT_LT(err, 0.007) << "word 82: one word off";
        continue;
      }
      if (err > worst) {
        worst = err;
        worst_word = static_cast<int>(w);
      }
    }
    EXPECT_LT(worst, 0.004) << "mode " << int(mode) << ", worst at word " << worst_word;
    saa_detach();
  }
}

TEST_F(SaaDriver, ChannelPairsShareTheirOctaveRegister) {
  saa_attach(CARD, SaaClock::mhz8);
  set_word(2, 3000);  // chip 0, channel 2: octave 5
  ASSERT_EQ(setting(0, 2) >> 8, 5);
  mark();
  set_word(3, 1000);  // chip 0, channel 3: octave 3, tone 0xB0
  EXPECT_EQ(sim::card_saa_register(0, 0x0B), 0xB0);
  EXPECT_EQ(sim::card_saa_register(0, 0x11), 0x35);
  // Tone first, then the octave, for each byte of the word.
  std::vector<SaaWrite> w = since_mark();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[2], (SaaWrite{0, 0x0B, 0xB0}));
  EXPECT_EQ(w[3], (SaaWrite{0, 0x11, 0x35}));
  // Retuning the even channel keeps the odd one's octave.
  set_word(2, 83);
  EXPECT_EQ(sim::card_saa_register(0, 0x11), 0x30);
  // The other pairs and the other chip are left alone.
  EXPECT_EQ(sim::card_saa_register(0, 0x10), 0x00);
  EXPECT_EQ(sim::card_saa_register(0, 0x12), 0x00);
  set_word(9, 20971);  // chip 1, channel 3
  EXPECT_EQ(sim::card_saa_register(1, 0x11), 0x70);
  EXPECT_EQ(sim::card_saa_register(0, 0x11), 0x30);
  saa_detach();
}

TEST_F(SaaDriver, EachFrequencyByteRetunesWithTheOtherAsStored) {
  saa_attach(CARD, SaaClock::mhz8);
  set_word(0, 0x0400);
  mark();
  psg_write(0, 0xE8);  // low byte: 0x04E8 = 1256, octave 3, t 267 -> tone 0xF4
  psg_write(1, 0x03);  // high byte: 0x03E8 = 1000
  std::vector<SaaWrite> want = {{0, 0x08, 0xF4}, {0, 0x10, 0x03}, {0, 0x08, 0xB0}, {0, 0x10, 0x03}};
  EXPECT_EQ(since_mark(), want);
  saa_detach();
}

TEST_F(SaaDriver, VoicesMapToChipsAndChannelsAndVoicesAbove11AreDropped) {
  saa_attach(CARD, SaaClock::mhz7_16);
  const struct {
    uint8_t voice;
    int chip;
    uint8_t channel;
  } cases[] = {{0, 0, 0}, {5, 0, 5}, {6, 1, 0}, {11, 1, 5}};
  for (const auto& c : cases) {
    mark();
    psg_write(static_cast<uint8_t>(4 * c.voice + 2), 0xFF);
    EXPECT_EQ(since_mark(), (std::vector<SaaWrite>{{c.chip, c.channel, 0xAA}})) << int(c.voice);
  }
  mark();
  sim::card_log_ports(true);
  for (int reg = 48; reg < 256; ++reg) psg_write(static_cast<uint8_t>(reg), 0xFF);
  EXPECT_TRUE(sim::card_port_log().empty());
  saa_detach();
}

TEST_F(SaaDriver, VolumeAndSides) {
  saa_attach(CARD, SaaClock::mhz8);
  const struct {
    uint8_t value;
    uint8_t amplitude;
  } cases[] = {
      {0xFF, 0xAA},      {0x7F, 0x0A},      {0xBF, 0xA0},      {0x3F, 0x00},
      {0xCF, 0x00},  // sides
      {0xC0 | 16, 0x11}, {0xC0 | 31, 0x11}, {0xC0 | 32, 0x22}, {0xC0 | 40, 0x22},
      {0xC0 | 41, 0x33}, {0xC0 | 45, 0x33}, {0xC0 | 46, 0x44}, {0xC0 | 50, 0x44},
      {0xC0 | 51, 0x55}, {0xC0 | 53, 0x55}, {0xC0 | 54, 0x66}, {0xC0 | 55, 0x66},
      {0xC0 | 56, 0x77}, {0xC0 | 58, 0x77}, {0xC0 | 59, 0x88}, {0xC0 | 60, 0x88},
      {0xC0 | 61, 0x99}, {0xC0 | 62, 0x99}, {0x80 | 50, 0x40}, {0x40 | 61, 0x09},
  };
  for (const auto& c : cases) {
    psg_write(4 * 4 + 2, c.value);  // voice 4: chip 0, channel 4
    EXPECT_EQ(sim::card_saa_register(0, 0x04), c.amplitude) << std::hex << int(c.value);
  }
  saa_detach();
}

TEST_F(SaaDriver, NoiseWaveformSwitchesTheChannelFromToneToNoise) {
  saa_attach(CARD, SaaClock::mhz8);
  mark();
  psg_write(7 * 4 + 3, 0xC0);  // voice 7 (chip 1, channel 1): noise
  EXPECT_EQ(since_mark(), (std::vector<SaaWrite>{{1, 0x15, 0x02}, {1, 0x14, 0x3D}}));
  mark();
  psg_write(7 * 4 + 3, 0xC0);  // the same waveform again
  psg_write(7 * 4 + 3, 0xE5);  // and with another pulse width
  EXPECT_TRUE(since_mark().empty());
  mark();
  psg_write(7 * 4 + 3, 0x40);  // sawtooth: back to tone
  EXPECT_EQ(since_mark(), (std::vector<SaaWrite>{{1, 0x14, 0x3F}, {1, 0x15, 0x00}}));
  mark();
  psg_write(7 * 4 + 3, 0x80);  // triangle: tone as before, written again
  EXPECT_EQ(since_mark(), (std::vector<SaaWrite>{{1, 0x14, 0x3F}, {1, 0x15, 0x00}}));
  mark();
  psg_write(0 * 4 + 3, 0x3F);  // voice 0 at waveform 0: pulse width only
  EXPECT_TRUE(since_mark().empty());
  // Two voices on noise share the chip's enable registers.
  psg_write(2 * 4 + 3, 0xC0);
  psg_write(5 * 4 + 3, 0xC0);
  EXPECT_EQ(sim::card_saa_register(0, 0x15), 0x24);
  EXPECT_EQ(sim::card_saa_register(0, 0x14), 0x1B);
  EXPECT_EQ(sim::card_saa_register(1, 0x15), 0x00);
  saa_detach();
}

TEST_F(SaaDriver, AttachAgainStartsFromScratch) {
  saa_attach(CARD, SaaClock::mhz8);
  set_word(1, 1000);
  psg_write(1 * 4 + 3, 0xC0);
  saa_attach(CARD, SaaClock::mhz7_16);
  EXPECT_EQ(sim::dos_blocks_in_use(), 1u);
  EXPECT_EQ(sim::dos_bytes_in_use(), 37388u);
  EXPECT_EQ(sim::card_saa_register(0, 0x15), 0x00);
  EXPECT_EQ(sim::card_saa_register(0, 0x0A), 0x00);
  // Waveforms start again from 0: noise is one change away.
  mark();
  psg_write(1 * 4 + 3, 0xC0);
  EXPECT_EQ(since_mark().size(), 2u);
  saa_detach();
  EXPECT_EQ(sim::dos_blocks_in_use(), 0u);

  // An attach that drives nothing undoes the one before too: the chips are
  // silenced, the table is released and the PSG stays silent.
  saa_attach(CARD, SaaClock::mhz8);
  mark();
  saa_attach(CARD, SaaClock::not_used);
  EXPECT_EQ(since_mark(), clearing());
  EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
  mark();
  set_word(0, 1000);
  psg_write(2, 0xFF);
  EXPECT_TRUE(since_mark().empty());
  saa_detach();
  EXPECT_TRUE(since_mark().empty());
}

}  // namespace
