// The whole program: the real entry point on a configured simulated PC and
// card, standard output compared byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "frontend/tallop.h"
#include "hw/ym2151.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "sim_fixture.h"
#include "zsm_writer.h"

namespace {

// Expected at the start of the output of each run that has an argument; without one, the usage
// line stands alone.
const std::string BANNER = std::string("TALLOP ") + TALLOP_VERSION_STRING + " by Brenk\n\n";

// A YM2151 write that only the test streams make: it marks one pass of a
// loop section in the capture.
constexpr uint8_t MARK_REG = YM_REG_CONNECTION;
constexpr uint8_t MARK_VALUE = 0xC7;

// A test sets up the machine in cfg, boots it, and calls run(), which goes through the real
// tallop_main in this process. It then judges the captured text, the writes that reached the
// simulated card and the simulated clock.
class Program : public SimTest {
 protected:
  void SetUp() override {
    // SAAYM describes the card to the program, so a value from the host's own environment would
    // change the results.
    unsetenv("SAAYM");
    SimTest::SetUp();
  }
  // One test sets the variable, and it would otherwise stay set for the tests that follow in this
  // process.
  void TearDown() override { unsetenv("SAAYM"); }

  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), "TALLOP");
    std::vector<char*> argv;
    // The pointers go into the strings held by args, so the program name has to be inserted before
    // this; a later insert could move the strings.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out;
    sim::console_capture(&out);
    // Taken after boot, so a test can measure the time of the run alone.
    start = sim::now();
    int status = tallop_main(static_cast<int>(args.size()), argv.data());
    sim::console_capture(nullptr);
    // The program ends with status 0 in every case tested here, error messages included; the text
    // is what tells them apart.
    EXPECT_EQ(status, 0);
    expect_clean_machine();
    return out;
  }

  // The mark is written once in each pass of the loop section, so the number of entries is the
  // number of passes and their spacing is the length of a pass.
  static std::vector<sim::Picos> marks() {
    std::vector<sim::Picos> at;
    for (const sim::ChipWrite& w : sim::card_writes()) {
      if (w.chip == sim::Chip::ym2151 && w.reg == MARK_REG && w.value == MARK_VALUE)
        at.push_back(w.at);
    }
    return at;
  }

  // An intro, then a loop section of two ticks that carries the mark.
  static std::string looping_file() {
    zsm::Stream s;
    s.ym(0x28, 0x4A).delay(1);
    zsm::Header h;
    // The intro is 3 bytes of YM command and 1 of delay, so the loop starts at 16 + 4 = 20 and the
    // mark lies inside it.
    h.loop_offset = s.offset();
    s.ym(MARK_REG, MARK_VALUE).delay(2).end();
    return zsm::write_temp_file(zsm::build(h, s));
  }

  static std::string playing_block(const std::string& name, const char* timer, unsigned rate,
                                   const char* loop) {
    // The carriage return lets the second line overwrite the first on a screen; the capture holds
    // both. The rate is padded to two places, so 5 prints as " 5Hz".
    return "Loading " + name + "\rPlaying " + name + "\nVersion   : 1\nTick Rate : " + timer +
           " timer @ " + (rate < 10 ? " " : "") + std::to_string(rate) + "Hz\nLoop      : " + loop +
           "\n\n";
  }

  sim::Picos start = 0;
};

TEST_F(Program, NoArgumentGivesTheUsageLineOnly) {
  EXPECT_EQ(run({}), "Usage:  TALLOP FILENAME.ZSM\n");
}

TEST_F(Program, HelpForAnyFirstArgumentStartingWithMinusH) {
  const std::string help = BANNER + "Usage: TALLOP" + std::to_string(BUILD_NUMBER) +
                           " [options] FILENAME.ZSM\n\nWhere options can be:\n"
                           "-rN\tRepeat N times (if the ZSM repeats). -r only to repeat forever.\n";
  EXPECT_EQ(run({"-h"}), help);
  EXPECT_EQ(run({"-hello", "song.zsm"}), help);
  EXPECT_TRUE(sim::card_writes().empty()) << "nothing is probed for help";
  // -H is not -h: it is the file name.
  EXPECT_EQ(run({"-H"}), BANNER + "Loading -H\nUnable to open -H!\n");
}

TEST_F(Program, CardNotFoundComesBeforeTheFile) {
  cfg.card_present = false;
  boot();
  // The file does not exist either, yet there is not even a Loading line: the search for the card
  // ends the run first.
  EXPECT_EQ(run({"/no/such/file.zsm"}), BANNER + "TexElec SAAYM not found!\n");
}

TEST_F(Program, FileThatCannotBeOpened) {
  std::string missing = zsm::temp_path("missing.zsm");
  EXPECT_EQ(run({missing}), BANNER + "Loading " + missing + "\nUnable to open " + missing + "!\n");
  std::string dir = zsm::temp_path("");
  EXPECT_EQ(run({dir}), BANNER + "Loading " + dir + "\nUnable to open " + dir + "!\n");
}

TEST_F(Program, OptionsAfterTheFileNameAreTheFileName) {
  std::string f = looping_file();
  // The last argument is taken as the file name whatever it looks like, so the real file is not
  // opened.
  EXPECT_EQ(run({f, "-r2"}), BANNER + "Loading -r2\nUnable to open -r2!\n");
}

TEST_F(Program, TooLittleMemoryAndEmptyFile) {
  std::string empty = zsm::write_temp_file({});
  // An empty file ends in the same message as one that does not fit into memory.
  EXPECT_EQ(run({empty}), BANNER + "Loading " + empty + "\nInsufficient memory to load file!\n");
  cfg.mem_limited = true;
  cfg.mem_limit_bytes = 4096;
  boot();
  std::string big = zsm::data_path("song1.zsm");
  EXPECT_EQ(run({big}), BANNER + "Loading " + big + "\nInsufficient memory to load file!\n");
}

TEST_F(Program, UnsupportedVersionPrintsTheFileVersion) {
  for (uint8_t version : {0, 2, 255}) {
    SCOPED_TRACE(int(version));
    zsm::Header h;
    h.version = version;
    zsm::Stream s;
    s.delay(1).end();
    std::string f = zsm::write_temp_file(zsm::build(h, s));
    EXPECT_EQ(run({f}), BANNER + "Loading " + f + "\nVersion " + std::to_string(version) +
                            " ZSM files currently not supported.\n");
  }
}

TEST_F(Program, NothingToPlay) {
  const std::string msg =
      "\nNothing to play; no YM2151, VERA PSG data, or suitiable hardware to play on.\n";
  zsm::Header h;
  h.fm_channel_mask = 0;
  h.psg_channel_mask = 0;
  zsm::Stream s;
  s.delay(1).end();
  std::string silent = zsm::write_temp_file(zsm::build(h, s));
  EXPECT_EQ(run({silent}), BANNER + "Loading " + silent + msg);
  // A card given in SAAYM with neither chip to drive.
  setenv("SAAYM", "A220", 1);
  // This file does have YM2151 data, so here it is the missing chip that leaves nothing to play.
  std::string f = looping_file();
  EXPECT_EQ(run({f}), BANNER + "Loading " + f + msg);
}

TEST_F(Program, PlaybackPrintsTheInformationBlock) {
  std::string f = zsm::data_path("bothfm.zsm");
  EXPECT_EQ(run({f}), BANNER + playing_block(f, "YM2151", 60, "0x0013(0x00)"));
  // Without a card interrupt the ticks come from the system timer, and the block names it.
  cfg.card_irq = 0;
  boot();
  std::string s5 = zsm::data_path("song5.zsm");
  EXPECT_EQ(run({s5}), BANNER + playing_block(s5, "SYSTEM", 68, "0x0000(0x00)"));
  // A loop point above 64 KiB shows its third byte; a rate below 10 is padded.
  zsm::Header h;
  h.loop_offset = 0x012345;
  h.tick_rate = 5;
  zsm::Stream s;
  s.delay(1).end();
  std::string odd = zsm::write_temp_file(zsm::build(h, s));
  // The low 16 bits come first and the third byte in brackets. The loop point lies far outside
  // this tiny file, but without a repeat playback ends before it is used.
  EXPECT_EQ(run({odd}), BANNER + playing_block(odd, "SYSTEM", 5, "0x2345(0x01)"));
}

TEST_F(Program, ALineInSaaymThatNoTickComesOnIsTheSystemTimer) {
  // Lines the tick timer serves tick from timer B; any other counts as none,
  // and the block says so.
  std::string f = looping_file();
  cfg.card_irq = 5;
  cfg.keys = {{1, 500 * sim::PS_PER_MS}};
  for (int line : {0, 1, 4, 5, 6, 9, 15, 300}) {
    SCOPED_TRACE(line);
    boot();
    setenv("SAAYM", ("A220 Y0 S0 I" + std::to_string(line)).c_str(), 1);
    bool timer_b = line == 5;
    EXPECT_EQ(run({"-r", f}),
              BANNER + playing_block(f, timer_b ? "YM2151" : "SYSTEM", 60, "0x0014(0x00)"));
    // Ticking all the while, until Esc: 60 a second.
    EXPECT_GT(marks().size(), 10u);
    EXPECT_LT(sim::now(), 520 * sim::PS_PER_MS);
  }
}

struct RepeatCase {
  std::vector<std::string> options;
  int passes;  // passes of the loop section; 0: for ever (stopped by Esc)
};

class Repeat : public Program, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(Repeat, OptionGivesTheNumberOfPasses) {
  const RepeatCase& c = GetParam();
  if (c.passes == 0) {
    // Key 1 is Esc. A pass takes about a thirtieth of a second, so 12 seconds leave room for some
    // 360 passes, well beyond the 256 that the largest count gives.
    cfg.keys = {{1, 12 * sim::PS_PER_S}};
    boot();
  }
  std::vector<std::string> args = c.options;
  args.push_back(looping_file());
  run(args);
  if (c.passes == 0) {
    // Beyond 256 passes: the count is set back, it never runs out.
    EXPECT_GT(marks().size(), 300u);
  } else {
    EXPECT_EQ(marks().size(), static_cast<size_t>(c.passes));
  }
}

// The count is cut to its low byte: 300 leaves 44 and so 45 passes, -1 leaves 255, and 256 leaves
// 0. The first option that sets a repeat wins, so -r2 -r5 gives 3 passes, but -r0 sets none and
// lets -r5 through. In -r 5 the separate 5 is ignored, as are unknown options and the capital R.
INSTANTIATE_TEST_SUITE_P(Options, Repeat,
                         ::testing::Values(RepeatCase{{}, 1}, RepeatCase{{"-r3"}, 4},
                                           RepeatCase{{"-r300"}, 45}, RepeatCase{{"-r-1"}, 256},
                                           RepeatCase{{"-rabc"}, 1}, RepeatCase{{"-r0"}, 1},
                                           RepeatCase{{"-r256"}, 1}, RepeatCase{{"-r2", "-r5"}, 3},
                                           RepeatCase{{"-r0", "-r5"}, 6}, RepeatCase{{"-r"}, 0},
                                           RepeatCase{{"-r", "-r5"}, 0}, RepeatCase{{"-r", "5"}, 0},
                                           RepeatCase{{"-x", "-q"}, 1}, RepeatCase{{"-R3"}, 1}));

TEST_F(Program, EscStopsPlaybackAndOtherKeysAreSwallowed) {
  // Scan codes and times: A after one second, space after two, Esc after three. With -r nothing
  // else can end playback.
  cfg.keys = {{0x1E, 1 * sim::PS_PER_S}, {0x39, 2 * sim::PS_PER_S}, {1, 3 * sim::PS_PER_S}};
  boot();
  run({"-r", looping_file()});
  std::vector<sim::Picos> m = marks();
  ASSERT_FALSE(m.empty());
  // A mark comes about every 33 ms, so the last one must lie close before the key that stopped
  // playback.
  EXPECT_GT(m.back(), 2900 * sim::PS_PER_MS) << "A and space did not stop it";
  EXPECT_LT(m.back(), 3100 * sim::PS_PER_MS) << "Esc did";
  EXPECT_LT(sim::now(), 3200 * sim::PS_PER_MS);
}

TEST_F(Program, EscTypedAheadStopsAtOnce) {
  // The key arrives during discovery, before playback starts.
  cfg.keys = {{1, 10 * sim::PS_PER_MS}};
  boot();
  run({"-r", looping_file()});
  EXPECT_LE(marks().size(), 1u);
}

TEST_F(Program, FileEndsByItselfOnEachTickSource) {
  for (uint8_t irq : {0, 2, 3, 5, 7}) {
    SCOPED_TRACE(int(irq));
    cfg.card_irq = irq;
    boot();
    std::string out = run({"-r9", looping_file()});
    EXPECT_NE(out.find(irq ? "YM2151 timer @ 60Hz" : "SYSTEM timer @ 60Hz"), std::string::npos);
    std::vector<sim::Picos> m = marks();
    // -r9 gives ten passes, hence ten marks and nine intervals between them.
    ASSERT_EQ(m.size(), 10u);
    // Two ticks between marks: 1/30 s from the system timer (60.0 Hz), and
    // 116/3495 s from timer B (58 steps a tick).
    double period_s = static_cast<double>(m.back() - m.front()) / 9 / 1e12;
    // The two periods are 0.0332 s and 0.0333 s, closer together than the tolerance; the printed
    // timer name is what tells the sources apart.
    EXPECT_NEAR(period_s, irq ? 2 * 58 / 3495.0 : 2 / 60.0, 0.0005);
  }
}

TEST_F(Program, RealFileThatWritesTheTimerRegistersPlaysToItsEndOnTimerB) {
  // bothfm.zsm with what one file in three carries: writes that would stop
  // timer B (0x14 = 0x11) and change its rate (0x12), put in at the start.
  std::vector<uint8_t> real = zsm::read_file(zsm::data_path("bothfm.zsm"));
  // 0x42 announces two pairs, so these five bytes are one complete command that can go in front of
  // the first one.
  const std::vector<uint8_t> timer_writes = {0x42, 0x14, 0x11, 0x12, 0x00};
  std::vector<uint8_t> f = real;
  f.insert(f.begin() + 16, timer_writes.begin(), timer_writes.end());
  // The loop point lies behind the inserted bytes and has to move with them: 0x13 becomes 0x18.
  // The field is three bytes, low byte first.
  uint32_t loop = (f[3] | f[4] << 8 | f[5] << 16) + static_cast<uint32_t>(timer_writes.size());
  f[3] = static_cast<uint8_t>(loop);
  f[4] = static_cast<uint8_t>(loop >> 8);
  f[5] = static_cast<uint8_t>(loop >> 16);
  std::string path = zsm::write_temp_file(f);
  cfg.keys = {{1, 10 * sim::PS_PER_S}};  // only if it froze
  boot();
  run({path});
  // 169 ticks at 3495/58 ticks a second: 2.80 s of music after discovery.
  bool timer_reg_touched_by_stream = false;
  for (const sim::ChipWrite& w : sim::card_writes()) {
    timer_reg_touched_by_stream |= w.chip == sim::Chip::ym2151 && w.reg == 0x14 && w.value == 0x11;
  }
  // 0x11 for register 0x14 is the write put in above; its absence from the card's record shows
  // that it was held back.
  EXPECT_FALSE(timer_reg_touched_by_stream);
  EXPECT_GT(sim::now() - start, 2800 * sim::PS_PER_MS);
  // The limit is far below the ten seconds at which Esc would come, so a frozen timer cannot pass
  // as a normal end.
  EXPECT_LT(sim::now() - start, 4500 * sim::PS_PER_MS) << "ended by itself";
}

TEST_F(Program, EveryRealFilePlaysToItsEnd) {
  for (const std::string& name : zsm::real_file_names()) {
    SCOPED_TRACE(name);
    boot();
    std::string path = zsm::data_path(name);
    std::string out = run({path});
    // rfind with position 0 looks for a match at the very start, so this compares the beginning of
    // the output and leaves open the details that differ from file to file.
    EXPECT_EQ(out.rfind(BANNER + "Loading " + path + "\rPlaying " + path, 0), 0u) << out;
  }
}

}  // namespace
