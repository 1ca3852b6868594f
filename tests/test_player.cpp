// The ZSM stream player, tick by tick, on fixture streams and on the real
// files in tests/data/zsm: what it writes to each chip's handler and when,
// what it hands the extension handler, the ticks it takes and what it
// returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "music/file_image.h"
#include "music/zsm_player.h"
#include "sim_fixture.h"
#include "zsm_writer.h"

namespace {

// Tells which of the two recorders a write came through. Both chips share one list, so the order
// between YM and PSG writes can be checked too.
enum class Chip { ym, psg };

struct Write {
  uint32_t tick;
  Chip chip;
  uint8_t reg;
  uint8_t value;
  // All four fields count, so comparing two lists checks the tick and the order of the writes as
  // well as their content.
  bool operator==(const Write& o) const {
    return tick == o.tick && chip == o.chip && reg == o.reg && value == o.value;
  }
};

// gtest prints writes with this when a comparison fails. The casts to int are needed because a
// uint8_t would come out as a character.
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << "{tick " << w.tick << (w.chip == Chip::ym ? " ym " : " psg ") << int(w.reg) << ", "
            << int(w.value) << "}";
}

Write ym(uint32_t tick, uint8_t reg, uint8_t value) {
  return {tick, Chip::ym, reg, value};
}
Write psg(uint32_t tick, uint8_t reg, uint8_t value) {
  return {tick, Chip::psg, reg, value};
}

// The recorders get no more than a register and a value, so the list they fill and the tick they
// stamp on each write have to be globals. SetUp and play() reset both.
std::vector<Write> g_writes;
uint32_t g_tick = 0;  // the number of the tick being run, from 1

void ym_recorder(uint8_t reg, uint8_t value) {
  g_writes.push_back(ym(g_tick, reg, value));
}
void psg_recorder(uint8_t reg, uint8_t value) {
  g_writes.push_back(psg(g_tick, reg, value));
}

// The extension commands the player passed on: the channel, then the data.
std::vector<std::vector<uint8_t>> g_extensions;
void ext_recorder(uint8_t channel, const uint8_t* data, uint8_t length) {
  std::vector<uint8_t> e{channel};
  e.insert(e.end(), data, data + length);
  g_extensions.push_back(e);
}

class PlayerTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    g_writes.clear();
    g_extensions.clear();
    g_tick = 0;
  }
  void TearDown() override {
    free_file_image(image);
    free_file_image(old_image);
  }

  // Loads a new image; the one before stays allocated until the end of the
  // test, since the player may still have it recorded.
  void load_bytes(const std::vector<uint8_t>& file) {
    free_file_image(old_image);
    old_image = image;
    image = nullptr;
    bytes = file;
    ASSERT_EQ(zsm::load_image(bytes, image), LoadResult::loaded);
  }
  void load(const zsm::Header& header, const zsm::Stream& stream) {
    load_bytes(zsm::build(header, stream));
  }
  PlayerInit init() { return player_init(image, ym_recorder, psg_recorder, ext); }

  // Loads, initialises and starts; the writes and the tick count start afresh.
  void play(const zsm::Header& header, const zsm::Stream& stream, uint16_t repeat = 0) {
    load(header, stream);
    ASSERT_EQ(init(), PlayerInit::ready);
    g_writes.clear();
    g_tick = 0;
    // Started after the reset, so a write made by player_start itself would be kept and would show
    // up with tick 0.
    player_start(repeat);
  }

  void tick(uint32_t n = 1) {
    for (uint32_t i = 0; i < n; ++i) {
      // Counted up before the call, because the recorders read g_tick while player_tick runs.
      ++g_tick;
      player_tick();
    }
  }
  // Ticks until playback ends by itself, at most limit ticks.
  void run_to_end(uint32_t limit) {
    while (player_is_playing() && g_tick < limit) tick();
    // g_tick is left at the tick in which playback ended, and tests check it afterwards. The limit
    // is held against g_tick, so ticks run before this call count towards it.
    ASSERT_FALSE(player_is_playing()) << "still playing after " << limit << " ticks";
  }

  std::vector<Write> writes_of(Chip chip, uint8_t reg) const {
    std::vector<Write> out;
    for (const Write& w : g_writes) {
      if (w.chip == chip && w.reg == reg) out.push_back(w);
    }
    return out;
  }

  // Stopped: it says so, further ticks write nothing, and it takes every
  // tick of a batch (nothing is owed to it). The tick count is left alone.
  void expect_stopped() {
    EXPECT_FALSE(player_is_playing());
    const size_t writes = g_writes.size();
    const size_t extensions = g_extensions.size();
    for (int i = 0; i < 3; ++i) player_tick();
    EXPECT_EQ(player_ticks(300), 300u);
    EXPECT_FALSE(player_is_playing());
    EXPECT_EQ(g_writes.size(), writes);
    EXPECT_EQ(g_extensions.size(), extensions);
  }

  std::vector<uint8_t> bytes;
  FileImage* image = nullptr;
  FileImage* old_image = nullptr;
  ExtensionHandler ext = nullptr;  // the player's extension handler
};

// ---- player_init and the header ----------------------------------------------

TEST_F(PlayerTest, InitWithoutImageForgetsTheImageBefore) {
  zsm::Header loops;
  loops.loop_offset = 16;
  loops.tick_rate = 100;
  play(loops, zsm::Stream().ym(0x20, 0xC0).psg(0x02, 0x3F).delay(5).end(), REPEAT_FOREVER);
  tick();
  ASSERT_EQ(g_writes.size(), 2u);
  g_writes.clear();

  EXPECT_EQ(player_init(nullptr, ym_recorder, psg_recorder), PlayerInit::no_image);
  ZsmHeader h = player_copy_header();
  EXPECT_EQ(h.magic, 0);
  EXPECT_EQ(h.version, 0);
  EXPECT_EQ(h.loop_offset, 0u);
  EXPECT_EQ(h.fm_channel_mask, 0);
  EXPECT_EQ(h.tick_rate, 0);
  expect_stopped();
  // Started all the same, it has nothing to play and stops at its first tick.
  player_start(REPEAT_FOREVER);
  tick();
  EXPECT_TRUE(g_writes.empty());
  expect_stopped();
}

TEST_F(PlayerTest, InitRejectsAnotherVersionButKeepsTheFilesHeader) {
  zsm::Header loops;
  loops.loop_offset = 16;
  play(loops, zsm::Stream().ym(0x20, 0xC0).psg(0x02, 0x3F).delay(5).end(), REPEAT_FOREVER);
  tick();
  g_writes.clear();

  zsm::Header h;
  h.version = 2;
  h.tick_rate = 100;
  load(h, zsm::Stream().psg(0, 1).end());
  EXPECT_EQ(init(), PlayerInit::wrong_version);
  ZsmHeader copy = player_copy_header();
  EXPECT_EQ(copy.version, 2);
  EXPECT_EQ(copy.tick_rate, 100);
  // Neither the rejected file nor the run before it is played.
  expect_stopped();
  EXPECT_TRUE(g_writes.empty());
}

TEST_F(PlayerTest, CopyHeaderDecodesEveryField) {
  zsm::Header h;
  h.magic = 0x6D7A;
  // The fields hold distinct values with distinct bytes, so a swapped byte order or a field read
  // at the wrong offset shows up. The two offsets are 24 bits wide and use all three bytes.
  h.loop_offset = 0x123456;
  h.pcm_offset = 0xABCDEF;
  h.fm_channel_mask = 0x81;
  h.psg_channel_mask = 0xC003;
  h.tick_rate = 0x1234;
  h.reserved = 0xBEEF;
  load(h, zsm::Stream().end());
  ASSERT_EQ(init(), PlayerInit::ready);
  ZsmHeader copy = player_copy_header();
  EXPECT_EQ(copy.magic, 0x6D7A);
  EXPECT_EQ(copy.version, 1);
  EXPECT_EQ(copy.loop_offset, 0x123456u);
  EXPECT_EQ(copy.pcm_offset, 0xABCDEFu);
  EXPECT_EQ(copy.fm_channel_mask, 0x81);
  EXPECT_EQ(copy.psg_channel_mask, 0xC003);
  EXPECT_EQ(copy.tick_rate, 0x1234);
  EXPECT_EQ(copy.reserved, 0xBEEF);
}

// A second run in the same process, as a fuzzer or a test binary makes it,
// sees nothing of the first: neither its handlers, nor its playback, nor
// its pending delay and repeats.
TEST_F(PlayerTest, InitForgetsAnEarlierRunMidPlayback) {
  zsm::Header loops;
  loops.loop_offset = 16;
  play(loops, zsm::Stream().ym(0x20, 0xC0).psg(0x02, 0x3F).delay(5).end(), REPEAT_FOREVER);
  tick();
  ASSERT_EQ(g_writes, (std::vector<Write>{ym(1, 0x20, 0xC0), psg(1, 0x02, 0x3F)}));
  g_writes.clear();

  // The earlier run's handlers do not count as output for a silent file...
  zsm::Header silent;
  silent.fm_channel_mask = 0;
  silent.psg_channel_mask = 0;
  load(silent, zsm::Stream().ym(0x20, 0xC0).end());
  EXPECT_EQ(init(), PlayerInit::nothing_to_play);
  expect_stopped();
  EXPECT_TRUE(g_writes.empty());

  // ...nor write for a chip that has no channels in the next one, which
  // plays from its first tick, once.
  zsm::Header psg_only;
  psg_only.fm_channel_mask = 0;
  psg_only.loop_offset = 16;
  play(psg_only, zsm::Stream().ym(0x20, 0xC1).psg(0x02, 0x3E).delay(1).end(), 0);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0x02, 0x3E)}));
  EXPECT_EQ(g_tick, 2u);
}

// Which handlers init keeps, seen in what one tick of ym(1, 2) psg(3, 4)
// writes: a handler is kept only where its chip has channels, a missing one
// (nullptr) is never called, and the stream starts behind the header.
struct SelectionCase {
  const char* name;
  uint8_t fm_mask;
  uint16_t psg_mask;
  RegisterWriteHandler ym;
  RegisterWriteHandler psg;
  PlayerInit result;
  bool ym_written;  // in the first tick, where ready
  bool psg_written;
};

// gtest prints the parameter with this; without it a failure would show the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const SelectionCase& c) {
  return os << c.name;
}

class PlayerSelection : public PlayerTest, public testing::WithParamInterface<SelectionCase> {};

TEST_P(PlayerSelection, KeepsAHandlerOnlyWhereItsChipHasChannels) {
  const SelectionCase& c = GetParam();
  zsm::Header h;
  h.fm_channel_mask = c.fm_mask;
  h.psg_channel_mask = c.psg_mask;
  load(h, zsm::Stream().ym(1, 2).psg(3, 4).end());
  ASSERT_EQ(player_init(image, c.ym, c.psg), c.result);
  if (c.result == PlayerInit::ready) {
    player_start(0);
    tick();
    std::vector<Write> expected;
    if (c.ym_written) expected.push_back(ym(1, 1, 2));
    if (c.psg_written) expected.push_back(psg(1, 3, 4));
    EXPECT_EQ(g_writes, expected);
    expect_stopped();
  }
}

const RegisterWriteHandler kNull = null_write_handler;

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSelection,
    testing::Values(SelectionCase{"NoChannels", 0, 0, ym_recorder, psg_recorder,
                                  PlayerInit::nothing_to_play, false, false},
                    SelectionCase{"FmWithoutYmHandler", 0xFF, 0, nullptr, psg_recorder,
                                  PlayerInit::nothing_to_play, false, false},
                    SelectionCase{"NullHandlerCountsAsNone", 0xFF, 0, kNull, psg_recorder,
                                  PlayerInit::nothing_to_play, false, false},
                    SelectionCase{"PsgMaskUpperByteOnly", 0, 0x0100, ym_recorder, psg_recorder,
                                  PlayerInit::ready, false, true},
                    SelectionCase{"FmOnly", 0x01, 0, ym_recorder, psg_recorder, PlayerInit::ready,
                                  true, false},
                    SelectionCase{"Both", 0xFF, 0xFFFF, ym_recorder, psg_recorder,
                                  PlayerInit::ready, true, true},
                    SelectionCase{"BothMasksPsgHandlerMissing", 0xFF, 0xFFFF, ym_recorder, nullptr,
                                  PlayerInit::ready, true, false}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, WritesForASlotWithoutOutputAreDropped) {
  zsm::Header h;
  h.fm_channel_mask = 0;
  // The YM commands still have to be read in full although nothing is written for them. Otherwise
  // their operands would be taken for commands and the PSG writes in between would come out wrong.
  play(h, zsm::Stream().ym(0x08, 0x01).psg(0x02, 0x03).ym(0x20, 0xC0).psg(0x05, 0x06).end());
  tick();
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0x02, 0x03), psg(1, 0x05, 0x06)}));
  expect_stopped();
}

// Header bytes a short file does not have read as 0; nothing past the data
// is read.
struct ShortCase {
  const char* name;
  std::vector<uint8_t> file;
  PlayerInit result;
  // What the decoded header must show. A file of the single byte 0x7A gives magic 0x007A, as the
  // missing upper byte counts as 0.
  uint16_t magic;
  uint8_t version;
};

std::ostream& operator<<(std::ostream& os, const ShortCase& c) {
  return os << c.name;
}

class PlayerShortImage : public PlayerTest, public testing::WithParamInterface<ShortCase> {};

TEST_P(PlayerShortImage, MissingHeaderBytesReadAsZero) {
  const ShortCase& c = GetParam();
  load_bytes(c.file);
  EXPECT_EQ(init(), c.result);
  ZsmHeader h = player_copy_header();
  EXPECT_EQ(h.magic, c.magic);
  EXPECT_EQ(h.version, c.version);
  EXPECT_EQ(h.psg_channel_mask, 0);
  EXPECT_EQ(h.tick_rate, 0);
  EXPECT_EQ(h.reserved, 0);
  if (c.result == PlayerInit::ready) {
    // The stream would start behind the data: the first tick ends it.
    player_start(REPEAT_FOREVER);
    // The ten-byte case is the one that gets here. Its loop offset reads as 0, which means no loop
    // point, so even REPEAT_FOREVER cannot keep it playing.
    tick();
    EXPECT_TRUE(g_writes.empty());
    expect_stopped();
  }
}

// The version is the third byte, so files of one or two bytes have version 0 and are refused. With
// three bytes the version is right but both masks read as 0. The tenth byte adds FM channels, and
// init is ready although no stream follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerShortImage,
    testing::Values(
        ShortCase{"OneByte", {0x7A}, PlayerInit::wrong_version, 0x007A, 0},
        ShortCase{"TwoBytes", {0x7A, 0x6D}, PlayerInit::wrong_version, 0x6D7A, 0},
        ShortCase{"ThreeBytesVersionOne", {0x7A, 0x6D, 1}, PlayerInit::nothing_to_play, 0x6D7A, 1},
        // fm_channel_mask is the tenth byte.
        ShortCase{"TenBytesWithFmChannels",
                  {0x7A, 0x6D, 1, 0, 0, 0, 0, 0, 0, 0xFF},
                  PlayerInit::ready,
                  0x6D7A,
                  1}),
    [](const testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

// ---- Ticks, delays and commands ----------------------------------------------

TEST_F(PlayerTest, TicksDoNothingUntilStartThenRunFromOffset16) {
  load(zsm::Header{}, zsm::Stream().psg(0x01, 0x11).delay(5).end());
  ASSERT_EQ(init(), PlayerInit::ready);
  tick(3);
  EXPECT_TRUE(g_writes.empty());
  EXPECT_FALSE(player_is_playing());
  player_start(0);
  EXPECT_TRUE(player_is_playing());
  tick();
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(4, 0x01, 0x11)}));
}

TEST_F(PlayerTest, ADelayLetsTheNextCommandRunThatManyTicksLater) {
  play(zsm::Header{}, zsm::Stream().ym(0x08, 0x01).delay(2).ym(0x08, 0x02).end());
  tick();
  EXPECT_EQ(g_writes, (std::vector<Write>{ym(1, 0x08, 0x01)}));
  tick();
  EXPECT_EQ(g_writes.size(), 1u);
  EXPECT_TRUE(player_is_playing());
  tick();
  EXPECT_EQ(g_writes, (std::vector<Write>{ym(1, 0x08, 0x01), ym(3, 0x08, 0x02)}));
  expect_stopped();
}

// What follows the end-of-data command (a PCM block, say) is never played
// as commands, on the first pass or after a loop-back.
TEST_F(PlayerTest, TheEndOfDataCommandEndsTheStreamBeforeWhatFollows) {
  const zsm::Stream s = zsm::Stream().psg(0, 1).delay(1).end().psg(0, 2).delay(1);
  play(zsm::Header{}, s);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1)}));
  EXPECT_EQ(g_tick, 2u);
  zsm::Header h;
  h.loop_offset = 16;
  play(h, s, 1);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1), psg(2, 0, 1)}));
  EXPECT_EQ(g_tick, 3u);
}

TEST_F(PlayerTest, DelayLengthsFromOneTo127) {
  for (uint8_t d : {1, 2, 126, 127}) {
    SCOPED_TRACE(int(d));
    play(zsm::Header{}, zsm::Stream().psg(0, 1).delay(d).psg(0, 2).end());
    run_to_end(1000);
    // The delay is read in tick 1, so the next command runs in tick 1 + d, at the longest in tick
    // 128. A delay of 0 has no encoding, because 0x80 is the end-of-data command.
    EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1), psg(1u + d, 0, 2)}));
  }
}

TEST_F(PlayerTest, OneCommandCarries63YmPairs) {
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  std::vector<Write> expected;
  for (int i = 0; i < 63; ++i) {
    // Registers rise from 0x20 to 0x5E while values fall from 0xFF to 0xC1, so a lost, repeated or
    // swapped byte cannot go unnoticed.
    pairs.push_back({static_cast<uint8_t>(0x20 + i), static_cast<uint8_t>(0xFF - i)});
    expected.push_back(ym(1, static_cast<uint8_t>(0x20 + i), static_cast<uint8_t>(0xFF - i)));
  }
  play(zsm::Header{}, zsm::Stream().ym(pairs).psg(0x3F, 0x01).end());
  // 63 is the largest count the low six bits hold, and 0x40 + 63 = 0x7F. This makes sure that the
  // writer made one full command and did not split the pairs.
  EXPECT_EQ(bytes[16], 0x7F);
  tick();
  expected.push_back(psg(1, 0x3F, 0x01));
  EXPECT_EQ(g_writes, expected);
}

TEST_F(PlayerTest, ExtensionDataIsPassedOverOrToItsHandlerUninterpreted) {
  struct Case {
    const char* what;
    std::vector<uint8_t> extension;
    std::vector<uint8_t> handed;  // the channel, then the data
  };
  // The data bytes would be writes and a delay if they were interpreted.
  const Case cases[] = {
      {"five bytes, channel bits set",
       {0x40, 0xC5, 0x01, 0x11, 0x02, 0x22, 0x81},
       {3, 0x01, 0x11, 0x02, 0x22, 0x81}},
      {"nothing", {0x40, 0x00}, {0}},
      {"nothing, channel bits set", {0x40, 0x80}, {2}},
      {"63 bytes on channel 1",
       [] {
         std::vector<uint8_t> e{0x40, 0x7F};
         for (int i = 0; i < 63; ++i) e.push_back(static_cast<uint8_t>(i));
         return e;
       }(),
       [] {
         std::vector<uint8_t> e{1};
         for (int i = 0; i < 63; ++i) e.push_back(static_cast<uint8_t>(i));
         return e;
       }()},
  };
  for (ExtensionHandler handler : {static_cast<ExtensionHandler>(nullptr), ext_recorder}) {
    ext = handler;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      g_extensions.clear();
      play(zsm::Header{}, zsm::Stream().raw(c.extension).psg(0x3F, 0x99).end());
      tick();
      EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0x3F, 0x99)}));
      expect_stopped();
      EXPECT_EQ(g_extensions, handler ? std::vector<std::vector<uint8_t>>{c.handed}
                                      : std::vector<std::vector<uint8_t>>{});
    }
  }
}

TEST_F(PlayerTest, StopDuringAWaitEndsPlaybackAtOnce) {
  play(zsm::Header{}, zsm::Stream().psg(0, 1).delay(10).psg(0, 2).end());
  tick(4);
  ASSERT_TRUE(player_is_playing());
  player_stop();
  EXPECT_FALSE(player_is_playing());
  // The second write was due in tick 11. Running on to tick 24 shows that it was dropped and not
  // merely late.
  tick(20);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1)}));
}

// ---- End of data, loops and repeats ------------------------------------------

// A first write, then a loop section of one write and a one-tick delay.
zsm::Stream looping_stream(zsm::Header& h) {
  zsm::Stream s;
  s.psg(0, 0xAA);
  // Taken between the two parts, so the loop section leaves out the first write: the 16 header
  // bytes and the 2 bytes of that write give 18.
  h.loop_offset = s.offset();
  s.psg(1, 0xBB).delay(1).end();
  return s;
}

TEST_F(PlayerTest, RepeatCountsPlayTheLoopSectionAgain) {
  for (uint16_t repeat : {0, 1, 2, 255, 0x0105}) {
    SCOPED_TRACE(repeat);
    zsm::Header h;
    zsm::Stream s = looping_stream(h);
    play(h, s, repeat);
    run_to_end(1000);
    EXPECT_EQ(writes_of(Chip::psg, 0).size(), 1u);
    EXPECT_EQ(writes_of(Chip::psg, 1).size(), 1u + (repeat & 0xFF));
  }
}

TEST_F(PlayerTest, RepeatTwoPlaysTheLoopTwiceAfterTheFirstPass) {
  zsm::Header h;
  zsm::Stream s = looping_stream(h);
  play(h, s, 2);
  run_to_end(100);
  // Each end of data loops back in the tick its delay ends.
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 0xAA), psg(1, 1, 0xBB), psg(2, 1, 0xBB),
                                          psg(3, 1, 0xBB)}));
  // Ticks 2 and 3 each meet the end of data and loop back, taking the count from 2 to 0. Tick 4
  // meets it with nothing left and stops without a write.
  EXPECT_EQ(g_tick, 4u);
  expect_stopped();
}

TEST_F(PlayerTest, WithoutLoopPointEveryRepeatSettingStopsAtTheFirstEnd) {
  for (uint16_t repeat : {uint16_t{0}, uint16_t{3}, REPEAT_FOREVER, uint16_t{0x8005}}) {
    SCOPED_TRACE(repeat);
    // The default header has loop offset 0, which means that there is no loop point. The end of
    // data in tick 2 then stops playback, and the repeat setting is not consulted.
    play(zsm::Header{}, zsm::Stream().psg(0, 1).delay(1).end());
    run_to_end(10);
    EXPECT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_tick, 2u);
  }
}

// For ever outlasts every count a byte holds: the loop section plays once
// a tick, tick after tick, far beyond 255 loop-backs.
TEST_F(PlayerTest, RepeatForeverNeverRunsOut) {
  for (uint16_t repeat : {REPEAT_FOREVER, uint16_t{0x8005}}) {
    SCOPED_TRACE(repeat);
    zsm::Header h;
    zsm::Stream s = looping_stream(h);
    play(h, s, repeat);
    for (uint32_t t = 1; t <= 4 * 256 + 10; ++t) {
      tick();
      ASSERT_TRUE(player_is_playing()) << "tick " << t;
      ASSERT_EQ(writes_of(Chip::psg, 1).size(), t) << "tick " << t;
    }
    EXPECT_EQ(writes_of(Chip::psg, 0).size(), 1u);
  }
}

TEST_F(PlayerTest, ALoopPointInsideTheHeaderRunsTheHeaderBytes) {
  zsm::Header h;
  h.loop_offset = 14;
  h.reserved = 0x7705;  // bytes 14, 15: PSG write of 0x77 to register 5
  play(h, zsm::Stream().psg(0, 1).delay(1).end(), 1);
  run_to_end(10);
  // A loop offset below 16 is followed like any other. The bytes 0x05 and 0x77 run as a PSG write,
  // then the cursor runs on into offset 16 and repeats the stream's own write, all in tick 2.
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1), psg(2, 5, 0x77), psg(2, 0, 1)}));
}

// ---- Chunk boundaries (TALLOP16; the same streams run in one block in
// TALLOP32) ---------------------------------------------------------------------

TEST_F(PlayerTest, CommandsSplitAcrossAChunkBoundary) {
  // Where the command byte lies: its operands then start at the last byte
  // of chunk 0, at the first of chunk 1, or straddle the boundary.
  for (uint32_t at : {32765u, 32766u, 32767u, 32768u}) {
    SCOPED_TRACE(at);
    play(zsm::Header{}, zsm::Stream().pad_to(at).ym({{0x20, 0x31}, {0x28, 0x4A}}).end());
    tick();
    EXPECT_EQ(g_writes, (std::vector<Write>{ym(1, 0x20, 0x31), ym(1, 0x28, 0x4A)}));
    play(zsm::Header{}, zsm::Stream().pad_to(at).psg(0x12, 0x34).end());
    tick();
    EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0x12, 0x34)}));
    // An extension's data read across the boundary reaches its handler
    // whole, and the stream goes on behind it.
    ext = ext_recorder;
    play(zsm::Header{}, zsm::Stream().pad_to(at).ext(2, {1, 2, 3, 4}).psg(0x12, 0x34).end());
    g_extensions.clear();
    tick();
    ext = nullptr;
    EXPECT_EQ(g_extensions.back(), (std::vector<uint8_t>{2, 1, 2, 3, 4}));
    EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0x12, 0x34)}));
  }
}

TEST_F(PlayerTest, ALoopPointBeyond32767ResumesInTheRightChunk) {
  zsm::Header h;
  // 40000 is 32768 + 7232, so the loop must resume 7232 bytes into chunk 1. Losing the chunk
  // number would resume at 7232 in chunk 0, inside the padding, and the second 0x77 would not come
  // in tick 2.
  h.loop_offset = 40000;
  play(h, zsm::Stream().psg(6, 0x66).pad_to(40000).psg(7, 0x77).delay(1).end(), 1);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 6, 0x66), psg(1, 7, 0x77), psg(2, 7, 0x77)}));
}

// ---- Streams that run into the end of the image ----------------------------

TEST_F(PlayerTest, StreamWithoutEndOfDataEndsAtTheEndOfTheImage) {
  zsm::Stream s = zsm::Stream().psg(0, 1).delay(1).psg(0, 2);
  play(zsm::Header{}, s, 5);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1), psg(2, 0, 2)}));
  expect_stopped();

  zsm::Header h;
  h.loop_offset = 16;
  play(h, s, 1);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1), psg(2, 0, 2), psg(2, 0, 1), psg(3, 0, 2)}));
  expect_stopped();
}

TEST_F(PlayerTest, ACommandCutOffByTheEndIsNotExecuted) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
  };
  // A command runs whole or not at all: 0x43 announces three pairs and brings two, and not even
  // those two may be written.
  const Case cases[] = {
      {"YM command, third of three pairs missing", {0x43, 0x20, 0x01, 0x21, 0x02}},
      {"YM command, value missing", {0x41, 0x20}},
      {"YM command, no pairs at all", {0x45}},
      {"PSG write, value missing", {0x05}},
      {"extension, length missing", {0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a loop point the cut command ends playback...
    play(zsm::Header{}, zsm::Stream().psg(0, 1).raw(c.tail));
    tick();
    EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1)}));
    expect_stopped();
    // ...with one it loops back, exactly as an end-of-data command would.
    zsm::Header h;
    h.loop_offset = 16;
    play(h, zsm::Stream().psg(0, 1).delay(1).raw(c.tail), 1);
    run_to_end(10);
    // Tick 2 reaches the cut command, loops back and repeats the first write. In tick 3 the single
    // repeat is used up and playback stops.
    EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1), psg(2, 0, 1)}));
  }
}

TEST_F(PlayerTest, ALoopOffsetOutsideTheDataStopsPlayback) {
  const zsm::Stream s = zsm::Stream().psg(0, 1).end();
  const uint32_t size = ZSM_HEADER_BYTES + static_cast<uint32_t>(s.bytes().size());
  for (uint32_t loop : {size, size + 100, 40000u, 0xFFFFFFu}) {
    SCOPED_TRACE(loop);
    zsm::Header h;
    h.loop_offset = loop;
    play(h, s, 3);
    tick();
    EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1)}));
    expect_stopped();
  }
}

TEST_F(PlayerTest, AnExtensionSkipPastTheEndStopsPlayback) {
  ext = ext_recorder;
  zsm::Header h;
  h.loop_offset = 16;
  // Two data bytes are there, five are to be skipped.
  play(h, zsm::Stream().psg(0, 1).delay(1).raw({0x40, 0x05, 0xEE, 0xEE}), 1);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1)}));
  expect_stopped();
  EXPECT_TRUE(g_extensions.empty());

  // A skip that lands exactly at the end is whole; the stream then ends
  // there and loops back.
  play(h, zsm::Stream().psg(0, 1).delay(1).raw({0x40, 0x02, 0xEE, 0xEE}), 1);
  run_to_end(10);
  EXPECT_EQ(g_writes, (std::vector<Write>{psg(1, 0, 1), psg(2, 0, 1)}));
  // Only the whole one reaches the handler, on each pass.
  EXPECT_EQ(g_extensions, (std::vector<std::vector<uint8_t>>(2, {0, 0xEE, 0xEE})));
}

// ---- The work bound of one tick ----------------------------------------------

TEST_F(PlayerTest, ADelayFreeStreamIsSpreadOverTicksWithoutLoss) {
  zsm::Stream s;
  std::vector<std::pair<uint8_t, uint8_t>> expected;
  for (int i = 0; i < 3000; ++i) {
    auto reg = static_cast<uint8_t>(i % 64);
    auto value = static_cast<uint8_t>(i / 64);
    s.psg(reg, value);
    expected.push_back({reg, value});
  }
  play(zsm::Header{}, s.end());
  tick();
  EXPECT_TRUE(player_is_playing());
  EXPECT_GT(g_writes.size(), 0u);
  EXPECT_LE(2 * g_writes.size(), PLAYER_TICK_BYTE_BUDGET);
  // The next tick goes on at once, and ends the stream.
  run_to_end(10);
  EXPECT_EQ(g_tick, 2u);
  ASSERT_EQ(g_writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(g_writes[i].reg, expected[i].first) << i;
    ASSERT_EQ(g_writes[i].value, expected[i].second) << i;
  }
}

TEST_F(PlayerTest, YmCommandsCountAllTheirBytesAgainstTheBound) {
  zsm::Stream s;
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  for (int i = 0; i < 63; ++i) pairs.push_back({static_cast<uint8_t>(i), 0});
  // Each command is 1 + 2 * 63 = 127 bytes, 12700 in all.
  const int commands = 100;
  for (int c = 0; c < commands; ++c) {
    for (auto& p : pairs) p.second = static_cast<uint8_t>(c);
    s.ym(pairs);
  }
  play(zsm::Header{}, s.end());
  run_to_end(100);
  ASSERT_EQ(g_writes.size(), 63u * commands);
  // Index of the first write not yet assigned to a tick; it moves on through the list as the loop
  // below takes the ticks in turn.
  uint32_t first = 0;
  for (size_t i = 0; i < g_writes.size(); ++i) {
    // In order, and no command split over two ticks.
    ASSERT_EQ(g_writes[i].reg, i % 63) << i;
    ASSERT_EQ(g_writes[i].value, i / 63) << i;
    // A new command starts at each multiple of 63, and there alone may the tick change.
    if (i % 63 != 0) {
      ASSERT_EQ(g_writes[i].tick, g_writes[i - 1].tick) << i;
    }
  }
  for (uint32_t t = 1; t <= g_tick; ++t) {
    size_t pairs_in_tick = 0;
    for (; first < g_writes.size() && g_writes[first].tick == t; ++first) ++pairs_in_tick;
    // Two bytes a pair and one command byte for every 63 pairs: a tick with one command counts 126
    // + 1 = 127.
    EXPECT_LE(2 * pairs_in_tick + pairs_in_tick / 63, PLAYER_TICK_BYTE_BUDGET) << "tick " << t;
  }
  // Had everything fitted into one tick, the checks on splitting would have tested nothing.
  EXPECT_GT(g_tick, 1u);
}

TEST_F(PlayerTest, ALoopWithoutDelayRepeatedForeverYieldsEveryTick) {
  zsm::Header h;
  h.loop_offset = 16;
  zsm::Stream s;
  for (uint8_t i = 0; i < 10; ++i) s.psg(i, i);
  // Without a delay the loop gives no point at which to wait. A tick that ran until the next delay
  // would not return, so the byte budget has to end it.
  play(h, s.end(), REPEAT_FOREVER);
  for (int t = 1; t <= 20; ++t) {
    size_t before = g_writes.size();
    tick();
    ASSERT_TRUE(player_is_playing());
    size_t n = g_writes.size() - before;
    EXPECT_GT(n, 0u);
    EXPECT_LE(2 * n, PLAYER_TICK_BYTE_BUDGET);
  }
  // The section plays in order without a gap across the tick boundaries.
  for (size_t i = 0; i < g_writes.size(); ++i) ASSERT_EQ(g_writes[i].reg, i % 10) << i;
}

TEST_F(PlayerTest, TicksTakenAtOnceShareOneTicksBytesAndSayHowManyTheyTook) {
  // 66 ticks are due, as at one interrupt of a 65,535 Hz file: ten PSG
  // writes (20 bytes) a tick fit many times over; a loop that never waits
  // takes the whole budget in its first tick, and the other 65 are left.
  struct Case {
    const char* what;
    bool waits;
    uint16_t taken;
  };
  for (const Case& c : {Case{"a delay every tick", true, 66}, Case{"no delay", false, 1}}) {
    SCOPED_TRACE(c.what);
    zsm::Header h;
    h.loop_offset = 16;
    zsm::Stream s;
    for (uint8_t i = 0; i < 10; ++i) s.psg(i, i);
    if (c.waits) s.delay(1);
    play(h, s.end(), REPEAT_FOREVER);
    EXPECT_EQ(player_ticks(66), c.taken);
    EXPECT_LE(2 * g_writes.size(), PLAYER_INTERRUPT_BYTE_BUDGET);
    if (c.waits) {
      EXPECT_EQ(g_writes.size(), 660u);
    }
  }
  // A stopped player takes every tick.
  zsm::Header h;
  zsm::Stream s;
  play(h, s.psg(0, 1).end());
  EXPECT_EQ(player_ticks(5), 5u);
  EXPECT_FALSE(player_is_playing());
}

// ---- Real files -----------------------------------------------------------------

// What the stream of a well-formed file asks for, read straight from its
// bytes, in ticks counted from 1. Writes for a chip whose channel mask is 0
// are left out, as the player drops them.
std::vector<Write> decode_once(const std::vector<uint8_t>& f, uint32_t& end_tick) {
  // This second, simple decoder shares no code with the player, so a mistake in the player's
  // reading is not repeated in what is expected of it.
  std::vector<Write> out;
  const bool fm = f.at(9) != 0;
  const bool psg_on = (f.at(10) | f.at(11)) != 0;
  size_t pos = 16;
  uint32_t t = 1;
  for (;;) {
    // at() throws when a file ends early, so a damaged file fails the test instead of being read
    // past its end.
    uint8_t cmd = f.at(pos++);
    if (cmd < 0x40) {
      uint8_t v = f.at(pos++);
      if (psg_on) out.push_back(psg(t, cmd, v));
    } else if (cmd == 0x40) {
      // pos is at the length byte, which is counted separately below. With pos 20 and a length of
      // 5 the data lies at 21 to 25, and the next command is at 26.
      pos += f.at(pos) & 0x3F;
      ++pos;
    } else if (cmd < 0x80) {
      for (int n = cmd & 0x3F; n > 0; --n) {
        uint8_t r = f.at(pos++);
        uint8_t v = f.at(pos++);
        if (fm) out.push_back(ym(t, r, v));
      }
    } else if (cmd == 0x80) {
      break;
    } else {
      // 0x85 moves on by 5 ticks. Delays in a row add up.
      t += cmd & 0x7F;
    }
  }
  end_tick = t;
  return out;
}

TEST(RealFiles, ThereAreSome) {
  // With an empty list the suite below would have no files to play, so the list itself is checked.
  EXPECT_FALSE(zsm::real_file_names().empty());
}

class PlayerRealFile : public PlayerTest, public testing::WithParamInterface<std::string> {};

TEST_P(PlayerRealFile, PlaysFromStartToItsEndOfData) {
  std::vector<uint8_t> file = zsm::read_file(zsm::data_path(GetParam()));
  ASSERT_EQ(ram_load_file(image, zsm::data_path(GetParam()).c_str()), LoadResult::loaded);
  bytes = file;
  ASSERT_EQ(init(), PlayerInit::ready);
  player_start(0);
  run_to_end(1000000);

  uint32_t end_tick = 0;
  std::vector<Write> expected = decode_once(file, end_tick);
  EXPECT_GT(g_writes.size(), 0u);
  EXPECT_EQ(g_writes.size(), expected.size());
  EXPECT_TRUE(g_writes == expected);
  // It stopped on the file's own end-of-data command, in the tick it is in.
  EXPECT_EQ(g_tick, end_tick);
  expect_stopped();
}

INSTANTIATE_TEST_SUITE_P(Zsm, PlayerRealFile, testing::ValuesIn(zsm::real_file_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             // gtest accepts letters, digits and underscores in a test name, so
                             // song1.zsm becomes song1_zsm. The cast matters because isalnum is
                             // undefined for negative char values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// ---- Ticks taken at once ------------------------------------------------------

// player_ticks(n) is n calls of player_tick, for batches shorter and longer
// than the delays, across the loop and the end: after k batches, ticking
// one by one, every write comes as it does when every tick is taken alone,
// but that a batch's writes are all made in its call (they carry the
// number of its last tick here), and every batch takes all its ticks.
TEST_F(PlayerTest, TicksTakenAtOnceAreTheTicksOneByOne) {
  zsm::Stream s;
  s.psg(0x02, 0x3F).delay(1).ym(0x08, 0x01).delay(2);
  zsm::Header h;
  h.loop_offset = s.offset();
  s.psg(0x00, 0x10).delay(127).ym(0x08, 0x02).delay(5).delay(127).psg(0x03, 0x07).end();
  play(h, s, 2);
  run_to_end(2000);
  const std::vector<Write> alone = g_writes;
  const uint32_t end = g_tick;
  ASSERT_EQ(writes_of(Chip::psg, 3).size(), 3u);  // every pass played

  for (uint16_t batch : {1, 2, 3, 50, 127, 128, 300, 65535}) {
    for (uint32_t batches = 1; batches <= 12; ++batches) {
      SCOPED_TRACE(testing::Message() << batches << " batches of " << batch);
      play(h, s, 2);
      for (uint32_t b = 0; b < batches; ++b) {
        g_tick += batch;
        EXPECT_EQ(player_ticks(batch), batch);
      }
      const uint32_t batched = g_tick;
      run_to_end(end);
      std::vector<Write> expected = alone;
      for (Write& w : expected) {
        if (w.tick <= batched) w.tick = (w.tick + batch - 1) / batch * batch;
      }
      EXPECT_EQ(g_writes, expected);
      EXPECT_EQ(g_tick, std::max(end, batched));
    }
  }
}

}  // namespace
