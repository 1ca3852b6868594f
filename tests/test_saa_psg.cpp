// The SAA1099 pair as a VERA PSG, on the simulated card.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "card/psg_choices.h"
#include "card/saa_psg.h"
#include "sim/card.h"
#include "sim_fixture.h"
#include "zsm_crowd.h"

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

// ---- Shared channels (SAAYM's V1) ----------------------------------------

class SharedChannels : public SaaDriver {
 protected:
  void SetUp() override {
    SaaDriver::SetUp();
    saa_attach(CARD, SaaClock::mhz8, SaaVoices::shared);
  }
  void TearDown() override {
    saa_detach();
    SaaDriver::TearDown();
  }
  // The voice's pitch and full volume on both sides: it starts to sound.
  void sound(uint8_t voice, uint16_t word) {
    set_word(voice, word);
    psg_write(static_cast<uint8_t>(4 * voice + 2), 0xFF);
  }
  void quiet(uint8_t voice) { psg_write(static_cast<uint8_t>(4 * voice + 2), 0xC0); }
  // Which voice sounds on each channel now, by its pitch (words 1000 + voice
  // here), or -1.
  static int voice_on(uint8_t c) {
    int chip = c / SAA_CHANNELS, channel = c % SAA_CHANNELS;
    if (sim::card_saa_register(static_cast<uint8_t>(chip), static_cast<uint8_t>(channel)) == 0)
      return -1;
    for (int v = 0; v < PSG_VOICES; ++v) {
      if (setting(chip, channel) == entry_for(static_cast<uint16_t>(1000 + 40 * v))) return v;
    }
    return -2;  // sounding, at no voice's pitch
  }
  static uint16_t entry_for(uint16_t word) {
    // What the fixed mapping sets voice 0's channel to for the word.
    return words_entry_[word];
  }
  static void learn_entries() {
    // The table's entries for the test's words, read off the fixed mapping.
    saa_attach(CARD, SaaClock::mhz8);
    for (int v = 0; v < PSG_VOICES; ++v) {
      uint16_t word = static_cast<uint16_t>(1000 + 40 * v);
      psg_write(0, static_cast<uint8_t>(word));
      psg_write(1, static_cast<uint8_t>(word >> 8));
      words_entry_[word] = setting(0, 0);
    }
  }
  static inline std::map<uint16_t, uint16_t> words_entry_;
};

uint16_t word_of(int voice) {
  return static_cast<uint16_t>(1000 + 40 * voice);
}

TEST_F(SharedChannels, EveryVoiceSoundsAtItsPitchWhileTwelveOrFewerSound) {
  learn_entries();
  saa_attach(CARD, SaaClock::mhz8, SaaVoices::shared);
  // Voices 4-15 start, twelve at once: each gets a channel and sounds there
  // at its own pitch, no channel twice.
  for (uint8_t v = 4; v < 16; ++v) sound(v, word_of(v));
  std::vector<int> seen;
  for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) {
    int v = voice_on(c);
    EXPECT_GE(v, 4) << "channel " << int(c);
    EXPECT_EQ(saa_channel_of(static_cast<uint8_t>(v)), c);
    seen.push_back(v);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  // Voices 4-11 kept the channels the fixed mapping gives them.
  for (uint8_t v = 4; v < 12; ++v) EXPECT_EQ(saa_channel_of(v), v);
}

TEST_F(SharedChannels, AVoiceKeepsItsChannelWhileSilentUntilAnotherNeedsIt) {
  learn_entries();
  saa_attach(CARD, SaaClock::mhz8, SaaVoices::shared);
  sound(14, word_of(14));
  uint8_t c = saa_channel_of(14);
  ASSERT_NE(c, SAA_NO_CHANNEL);
  quiet(14);
  EXPECT_EQ(voice_on(c), -1);
  // Its pitch, moved while silent, is set on its channel; sounding again
  // takes one amplitude write.
  set_word(14, word_of(14));
  mark();
  psg_write(14 * 4 + 2, 0xFF);
  EXPECT_EQ(since_mark(), (std::vector<SaaWrite>{{c / 6, static_cast<uint8_t>(c % 6), 0xAA}}));
  EXPECT_EQ(voice_on(c), 14);
  // Fill every other channel; a thirteenth voice then takes the silent
  // voice's channel, with its own pitch.
  quiet(14);
  for (uint8_t v = 0; v < 12; ++v) {
    if (v != c) sound(v, word_of(v));
  }
  EXPECT_EQ(saa_channel_of(14), c) << "still bound while no one needs it";
  sound(12, word_of(12));
  EXPECT_EQ(saa_channel_of(12), c);
  EXPECT_EQ(saa_channel_of(14), SAA_NO_CHANNEL);
  EXPECT_EQ(voice_on(c), 12);
}

// What the host programs' report hears of the driver: every move as it is
// made, so that a mirror kept from the hook alone is the driver's mapping
// after every write, from the attach on.
uint8_t g_heard_channel[PSG_VOICES];
void hear(uint8_t voice, uint8_t channel) {
  g_heard_channel[voice] = channel;
}

TEST_F(SharedChannels, TheHookHearsEveryMoveOfAVoiceAsTheDriverMakesIt) {
  for (uint8_t& c : g_heard_channel) c = 0;
  voice_channel_hook = hear;
  saa_attach(CARD, SaaClock::mhz8, SaaVoices::shared);
  auto heard_all = [] {
    for (uint8_t v = 0; v < PSG_VOICES; ++v) {
      if (g_heard_channel[v] != saa_channel_of(v)) return false;
    }
    return true;
  };
  EXPECT_TRUE(heard_all());
  // Thirteen voices for twelve channels, then the owners take theirs back.
  for (uint8_t v = 4; v < 16; ++v) {
    sound(v, word_of(v));
    EXPECT_TRUE(heard_all()) << "voice " << int(v) << " sounds";
  }
  for (uint8_t v = 0; v < 4; ++v) {
    quiet(static_cast<uint8_t>(12 + v));
    sound(v, word_of(v));
    EXPECT_TRUE(heard_all()) << "voice " << int(v) << " takes its channel";
  }
  voice_channel_hook = nullptr;
}

TEST_F(SharedChannels, AVoiceThatFindsNoChannelWaitsForTheFirstToFallSilent) {
  learn_entries();
  saa_attach(CARD, SaaClock::mhz8, SaaVoices::shared);
  for (uint8_t v = 0; v < 12; ++v) sound(v, word_of(v));
  // The thirteenth and fourteenth wait, unheard; their waveform and pitch
  // are kept.
  psg_write(13 * 4 + 3, 0xC0);  // noise
  sound(13, word_of(13));
  sound(15, word_of(15));
  EXPECT_EQ(saa_channel_of(13), SAA_NO_CHANNEL);
  EXPECT_EQ(saa_channel_of(15), SAA_NO_CHANNEL);
  for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) EXPECT_EQ(voice_on(c), c);
  // Voice 7 falls silent: the lowest waiting voice takes its channel at
  // once, with its noise.
  quiet(7);
  EXPECT_EQ(saa_channel_of(13), 7);
  EXPECT_EQ(voice_on(7), 13);
  EXPECT_EQ(sim::card_saa_register(1, 0x15), 0x02);
  EXPECT_EQ(sim::card_saa_register(1, 0x14), 0x3D);
  // Voice 15 stops before a channel falls free: it never sounded, and the
  // next free channel stays free.
  quiet(15);
  quiet(2);
  EXPECT_EQ(voice_on(2), -1);
  EXPECT_EQ(saa_channel_of(15), SAA_NO_CHANNEL);
  // A tone voice on the channel the noise voice had gets the tone back.
  quiet(13);
  sound(7, word_of(7));
  EXPECT_EQ(saa_channel_of(7), 7);
  EXPECT_EQ(sim::card_saa_register(1, 0x14), 0x3F);
  EXPECT_EQ(sim::card_saa_register(1, 0x15), 0x00);
}

TEST_F(SharedChannels, NoiseVoicesGoToGeneratorsOfTheirOwnWhereTheyCan) {
  // Voices 12-15 all sound noise, nothing else sounds: each gets a
  // channel whose noise generator (channels 0-2 or 3-5 of a chip) no other
  // noise voice uses.
  std::vector<int> groups;
  for (uint8_t v = 12; v < 16; ++v) {
    psg_write(static_cast<uint8_t>(4 * v + 3), 0xC0);
    sound(v, 2000);
    uint8_t c = saa_channel_of(v);
    ASSERT_NE(c, SAA_NO_CHANNEL);
    groups.push_back(c / SAA_NOISE_GROUP_CHANNELS);
    int chip = c / SAA_CHANNELS;
    EXPECT_TRUE(sim::card_saa_register(static_cast<uint8_t>(chip), 0x15) & (1u << (c % 6)));
  }
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(std::unique(groups.begin(), groups.end()), groups.end());
}

TEST_F(SharedChannels, SilentVoicesTakeNoChannel) {
  // Volume 0, a volume below the SAA1099's first step, no side on.
  for (uint8_t value : {0xC0, 0xCF, 0x3F}) {
    SCOPED_TRACE(int(value));
    mark();
    set_word(13, 1000);
    psg_write(13 * 4 + 3, 0xC0);
    psg_write(13 * 4 + 2, value);
    EXPECT_TRUE(since_mark().empty());
    EXPECT_EQ(saa_channel_of(13), SAA_NO_CHANNEL);
  }
}

TEST_F(SharedChannels, AVoiceOf0To11TakesItsChannelBackAndTheOtherMovesOrWaits) {
  learn_entries();
  saa_attach(CARD, SaaClock::mhz8, SaaVoices::shared);
  sound(12, word_of(12));
  const uint8_t lent = saa_channel_of(12);
  ASSERT_NE(lent, SAA_NO_CHANNEL);
  // Its owner starts: it sounds there at once, and voice 12 goes on on
  // another channel, at its pitch.
  sound(lent, word_of(lent));
  EXPECT_EQ(voice_on(lent), lent);
  EXPECT_EQ(saa_channel_of(lent), lent);
  const uint8_t moved = saa_channel_of(12);
  ASSERT_NE(moved, SAA_NO_CHANNEL);
  EXPECT_NE(moved, lent);
  EXPECT_EQ(voice_on(moved), 12);
  // Every other owner starts, moved's last: voice 12 has nowhere to go and
  // waits, unheard.
  for (uint8_t v = 0; v < 12; ++v) {
    if (v != lent && v != moved) sound(v, word_of(v));
  }
  EXPECT_EQ(saa_channel_of(12), moved);
  sound(moved, word_of(moved));
  EXPECT_EQ(saa_channel_of(12), SAA_NO_CHANNEL);
  for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) EXPECT_EQ(voice_on(c), c);
  // The first channel to fall silent is its, until the owner starts again.
  quiet(5);
  EXPECT_EQ(saa_channel_of(12), 5);
  EXPECT_EQ(voice_on(5), 12);
  sound(5, word_of(5));
  EXPECT_EQ(voice_on(5), 5);
  EXPECT_EQ(saa_channel_of(12), SAA_NO_CHANNEL);
  // A silent voice 12 bound to a channel gives it up without a write of
  // its own.
  quiet(12);
  quiet(9);
  sound(12, word_of(12));
  EXPECT_EQ(saa_channel_of(12), 9);
  quiet(12);
  mark();
  sound(9, word_of(9));
  EXPECT_EQ(saa_channel_of(12), SAA_NO_CHANNEL);
  EXPECT_EQ(voice_on(9), 9);
  for (const SaaWrite& w : since_mark()) EXPECT_EQ(w.chip, 1) << w;
}

// A channel as a listener hears it: amplitude, tone value, octave, tone and
// noise enables.
struct Heard {
  uint8_t amplitude, tone, octave;
  bool tone_on, noise_on;
  bool operator==(const Heard& o) const {
    return amplitude == o.amplitude && tone == o.tone && octave == o.octave &&
           tone_on == o.tone_on && noise_on == o.noise_on;
  }
};

std::ostream& operator<<(std::ostream& os, const Heard& h) {
  return os << "{amplitude 0x" << std::hex << int(h.amplitude) << ", tone 0x" << int(h.tone)
            << std::dec << ", octave " << int(h.octave) << (h.tone_on ? ", tone" : "")
            << (h.noise_on ? ", noise" : "") << "}";
}

Heard heard(uint8_t c) {
  uint8_t chip = c / SAA_CHANNELS, ch = c % SAA_CHANNELS;
  uint8_t octaves = sim::card_saa_register(chip, static_cast<uint8_t>(SAA_REG_OCTAVE + ch / 2));
  return {sim::card_saa_register(chip, static_cast<uint8_t>(SAA_REG_AMPLITUDE + ch)),
          sim::card_saa_register(chip, static_cast<uint8_t>(SAA_REG_TONE + ch)),
          static_cast<uint8_t>((octaves >> (4 * (ch % 2))) & 7),
          (sim::card_saa_register(chip, SAA_REG_TONE_ENABLE) >> ch & 1) != 0,
          (sim::card_saa_register(chip, SAA_REG_NOISE_ENABLE) >> ch & 1) != 0};
}

using Channels = std::array<Heard, SAA_ALL_CHANNELS>;

// A stream's PSG writes into the driver, a tick at a time; after each tick,
// the SAA1099 amplitude each voice asks for.
void replay(const std::vector<uint8_t>& stream,
            const std::function<void(const uint8_t (&)[PSG_VOICES])>& tick_done) {
  uint8_t asked[PSG_VOICES] = {};
  for (size_t i = 0; i < stream.size() && stream[i] != 0x80;) {
    if (stream[i] > 0x80) {
      for (int t = stream[i] & 0x7F; t > 0; --t) tick_done(asked);
      ++i;
      continue;
    }
    ASSERT_LT(stream[i], 0x40) << "a crowd has PSG writes and delays only";
    psg_write(stream[i], stream[i + 1]);
    if (stream[i] % 4 == 2) asked[stream[i] / 4] = saa_amplitude_for(stream[i + 1]);
    i += 2;
  }
}

// Crowds of 13-16 voices at once, tick by tick: every channel that sounds
// its voice without V1 sounds it alike with V1, and V1 sounds as many
// voices as there are channels whenever that many ask to sound.
TEST_F(SaaDriver, SharedChannelsPlayWhatTheFixedMappingPlaysAndFillTheRest) {
  for (const zsm::Crowd& crowd : zsm::crowds()) {
    SCOPED_TRACE(crowd.name);
    const std::vector<uint8_t> stream = zsm::crowd_stream(crowd).bytes();
    std::vector<Channels> fixed;
    boot();
    saa_attach(CARD, SaaClock::mhz8);
    replay(stream, [&](const uint8_t(&)[PSG_VOICES]) {
      Channels now;
      for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) now[c] = heard(c);
      fixed.push_back(now);
    });
    saa_detach();

    boot();
    saa_attach(CARD, SaaClock::mhz8, SaaVoices::shared);
    size_t tick = 0, differ = 0, short_of = 0, crowded = 0, others_heard = 0;
    std::string first;
    replay(stream, [&](const uint8_t(&asked)[PSG_VOICES]) {
      ASSERT_LT(tick, fixed.size());
      int asking = 0, sounding = 0;
      for (uint8_t v = 0; v < PSG_VOICES; ++v) asking += asked[v] != 0;
      for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) {
        Heard h = heard(c);
        sounding += h.amplitude != 0;
        if (fixed[tick][c].amplitude == 0) continue;
        if (h == fixed[tick][c] && saa_channel_of(c) == c) continue;
        if (differ++ == 0) {
          first = "tick " + std::to_string(tick) + ", channel " + std::to_string(c) + ": " +
                  testing::PrintToString(h) + ", without V1 " +
                  testing::PrintToString(fixed[tick][c]);
        }
      }
      if (sounding != std::min(asking, int{SAA_ALL_CHANNELS})) ++short_of;
      if (asking > SAA_ALL_CHANNELS) ++crowded;
      for (uint8_t v = PSG_VOICES_DRIVEN; v < PSG_VOICES; ++v) {
        if (asked[v] != 0 && saa_channel_of(v) != SAA_NO_CHANNEL) ++others_heard;
      }
      ++tick;
    });
    saa_detach();
    EXPECT_EQ(tick, fixed.size());
    EXPECT_EQ(differ, 0u) << first;
    EXPECT_EQ(short_of, 0u) << "ticks that sound fewer voices than asked and channels allow";
    // The case is what it claims: voices 12-15 heard, and, but for the
    // sparse one, more voices at once than channels.
    EXPECT_GT(others_heard, 0u);
    if (std::string(crowd.name).find("sparse") == std::string::npos) {
      EXPECT_GT(crowded, 0u);
    }
  }
}

}  // namespace
