// Both DOS programs in DOSBox, as a user first meets them: the texts against
// the host program of the same flavour, the probe on DOSBox's Game Blaster
// (two SAA1099s at 0x220, no YM2151), held notes played through those
// SAA1099s (and the card's, in the DOSBox that carries it) and recorded,
// keys typed ahead, the file errors, and that DOS runs on after every run
// with the machine as it was (SYSSTATE before and after). TALLOP16's
// platform services are tried on their own at the end.
//
// Each test is one DOSBox run: a scratch folder mounted as C: with the
// programs and fixtures, a batch file that runs the commands with their
// output redirected to files, then exits. Skipped when dosbox or the .COM
// is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos_batch.h"
#include "dosbox_run.h"
#include "held_notes.h"
#include "paths.h"
#include "sound_check.h"
#include "zsm_writer.h"

namespace fs = std::filesystem;

namespace {

using namespace dos;
using dosbox::expect_notes_heard;
using dosbox::HeldNotes;
using dosbox::line_starting;
using dosbox::two_notes;

// The host program on a machine without the card.
const char* const SIM_NO_CARD = "card=none speed=max";
// The host program on a machine with the card at 0x220, as SAAYM=A220S1 says.
const char* const SIM_CARD = "card=0x220 speed=max";
const char* const NOT_FOUND = "TexElec SAAYM not found!\r\n";

// A DOSBox run of the program under test, with the state program beside it.
class DosRun : public dosbox::Run {
 public:
  DosRun(const DosProgram& p, const std::string& name)
      : dosbox::Run(name + "-" + p.command, {p.dos_path, SYSSTATE_COM_PATH}), program_(p) {
    machine() = p.machine;
  }
  // The program with args, its output into out.
  void tallop(const std::string& args, const std::string& out) {
    program(program_.command, args, out);
  }
  // What the host program of the same flavour prints for args here, with
  // DOS line ends; see dosbox::host_output.
  std::string host(const std::string& args, const std::string& saaym, const std::string& sim) {
    return with_dos_line_ends(dosbox::host_output(program_.host_path, dir(), args, saaym, sim));
  }

 private:
  const DosProgram& program_;
};

class DosPrograms : public testing::TestWithParam<DosProgram> {
 protected:
  void SetUp() override {
    if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";
    if (!fs::exists(GetParam().dos_path)) GTEST_SKIP() << GetParam().dos_path << " missing";
    if (!fs::exists(SYSSTATE_COM_PATH)) GTEST_SKIP() << "SYSSTATE.COM missing";
  }
};

// ---- Texts, the probe, the machine afterwards ------------------------------

TEST_P(DosPrograms, UsageAndHelpTextsAreTheHostProgramsWithDosLineEnds) {
  // "-H" is not "-h": it is a file name, and the card is looked for first.
  const std::vector<std::string> cases = {"", "-h", "-hello", "-h SONG.ZSM", "-H", "-r2 -h"};
  DosRun dos(GetParam(), "texts");
  for (size_t i = 0; i < cases.size(); ++i)
    dos.tallop(cases[i], "OUT" + std::to_string(i) + ".TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(dos.output("OUT" + std::to_string(i) + ".TXT"), dos.host(cases[i], "", SIM_NO_CARD))
        << "arguments: \"" << cases[i] << "\"";
  }
  EXPECT_EQ(dos.output("OUT0.TXT"), "Usage:  TALLOP FILENAME.ZSM\r\n");
  EXPECT_NE(dos.output("OUT1.TXT").find("\r\n\r\nUsage: " + GetParam().command + " "),
            std::string::npos)
      << dos.output("OUT1.TXT");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
}

TEST_P(DosPrograms, GameBlasterIsNotTakenForTheCardAndTheMachineIsAsBeforeForTheNextProgram) {
  DosRun dos(GetParam(), "probe");
  dos.file("SONG3.ZSM", zsm::read_file(zsm::data_path("song3.zsm")));
  dos.state("BEFORE.TXT");
  dos.tallop("SONG3.ZSM", "PROBE.TXT");
  dos.state("AFTER.TXT");
  // The next programs in the same DOSBox: a real-mode one (SYSSTATE, just
  // above), then the program again.
  dos.tallop("-h", "AGAIN.TXT");
  dos.state("LAST.TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string probe = dos.output("PROBE.TXT");
  EXPECT_EQ(probe, dos.host("SONG3.ZSM", "", SIM_NO_CARD));
  ASSERT_GE(probe.size(), std::string(NOT_FOUND).size());
  EXPECT_EQ(probe.substr(probe.size() - std::string(NOT_FOUND).size()), NOT_FOUND) << probe;
  EXPECT_EQ(dos.output("AGAIN.TXT"), dos.host("-h", "", SIM_NO_CARD));
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("timer bios rate"), std::string::npos) << before;
  EXPECT_NE(before.find("masks "), std::string::npos) << before;
  dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
  dos.expect_as_before("BEFORE.TXT", "LAST.TXT", "the machine after the next program");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
}

// ---- Playing ---------------------------------------------------------------------

TEST_P(DosPrograms, HeldNotesSoundAtTheirPitchForTheFilesLength) {
  HeldNotes held = two_notes();
  DosRun dos(GetParam(), "held");
  dos.file("HELD.ZSM", held.file);
  dos.command("SET SAAYM=A220S1");
  dos.state("BEFORE.TXT");
  dos.tallop("HELD.ZSM", "PLAY.TXT");
  dos.state("AFTER.TXT");
  DOSBOX_RECORD_OR_SKIP(dos);
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));

  EXPECT_EQ(dos.output("PLAY.TXT"), dos.host("HELD.ZSM", "A220S1", SIM_CARD));
  EXPECT_NE(dos.output("PLAY.TXT").find("SYSTEM timer @ 60Hz"), std::string::npos);
  // The system timer and its vector are given back.
  dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
  expect_notes_heard(dos.left_channel(), held);
}

// On the card in the DOSBox that carries it, found by probing (so at its
// standard 7.159 MHz SAA1099 clock) and ticking on timer B: its SAA1099s are
// heard in DOSBox's sound, at pitch.
TEST_P(DosPrograms, HeldNotesSoundAtTheirPitchOnTheCardsSaa1099s) {
  const dosbox::CardDosbox& card = dosbox::card_dosbox();
  if (card.path.empty()) GTEST_SKIP() << "no DOSBox with the card: " << card.why_not;
  HeldNotes held = two_notes();
  DosRun dos(GetParam(), "held-card");
  dos.machine().has_card = true;
  dos.machine().sbtype = "none";
  dos.file("HELD.ZSM", held.file);
  dos.tallop("HELD.ZSM", "PLAY.TXT");
  DOSBOX_RECORD_OR_SKIP(dos);
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  EXPECT_EQ(dos.output("PLAY.TXT"),
            dos.host("HELD.ZSM", "", dos.machine().card.sim_words() + " speed=max"));
  EXPECT_NE(dos.output("PLAY.TXT").find("YM2151 timer @ 60Hz"), std::string::npos);
  expect_notes_heard(dos.left_channel(), held);
}

// Five notes of 1.2 s, each tick 4000 bytes further into the file: the last
// one is set past 1 MiB. TALLOP32 plays it to the end; TALLOP16, which holds
// 16 chunks of 32 KiB, refuses it before a note is heard.
TEST_P(DosPrograms, APsgFileOfOverAMebibytePlaysEachNoteAtItsPitchOrIsRefusedWhereItCannot) {
  HeldNotes held({1181, 703, 938, 1405, 1053}, 72, 4000);
  ASSERT_GT(held.note_offsets.back(), 1u << 20);
  DosRun dos(GetParam(), "large");
  dos.file("LARGE.ZSM", held.file);
  dos.command("SET SAAYM=A220S1");
  dos.state("BEFORE.TXT");
  dos.tallop("LARGE.ZSM", "PLAY.TXT");
  dos.state("AFTER.TXT");
  DOSBOX_RECORD_OR_SKIP(dos);
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string text = dos.output("PLAY.TXT");
  EXPECT_EQ(text, dos.host("LARGE.ZSM", "A220S1", SIM_CARD));
  dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
  if (GetParam().file_in_dos_blocks) {
    EXPECT_NE(text.find("Insufficient memory to load file!\r\n"), std::string::npos) << text;
    EXPECT_EQ(dosbox::sounding_s(dos.left_channel()), 0.0);
  } else {
    EXPECT_NE(text.find("SYSTEM timer @ 60Hz"), std::string::npos) << text;
    expect_notes_heard(dos.left_channel(), held);
  }
}

// SAAYM's V1 gives voices above 11 a channel: held notes on voice 13 are
// heard at their pitch, where the fixed mapping (the same run without V1)
// drops them.
TEST_P(DosPrograms, WithV1AVoiceAbove11SoundsAtItsPitch) {
  HeldNotes held({1181, 703}, dosbox::HELD_TICK_RATE, 0, 13);
  DosRun dos(GetParam(), "v1");
  dos.file("HELD.ZSM", held.file);
  dos.command("SET SAAYM=A220S1");
  dos.tallop("HELD.ZSM", "FIXED.TXT");
  dos.command("SET SAAYM=A220S1V1");
  dos.state("BEFORE.TXT");
  dos.tallop("HELD.ZSM", "SHARED.TXT");
  dos.state("AFTER.TXT");
  DOSBOX_RECORD_OR_SKIP(dos);
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  EXPECT_EQ(dos.output("FIXED.TXT"), dos.host("HELD.ZSM", "A220S1", SIM_CARD));
  EXPECT_EQ(dos.output("SHARED.TXT"), dos.host("HELD.ZSM", "A220S1V1", SIM_CARD));
  dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
  // Only the second run is heard: its two notes, two seconds in all.
  expect_notes_heard(dos.left_channel(), held);
}

TEST_P(DosPrograms, EscTypedAheadStopsPlaybackAtOnceAndOtherKeysAreSwallowed) {
  HeldNotes held = two_notes();
  DosRun dos(GetParam(), "keys");
  fs::copy_file(TYPEKEY_COM_PATH, dos.dir() / "TYPEKEY.COM");
  dos.file("HELD.ZSM", held.file);
  dos.command("SET SAAYM=A220S1");
  dos.command("TYPEKEY 011B");  // Esc
  dos.command("IF ERRORLEVEL 1 ECHO TYPEKEY>> ERRORS.TXT");
  dos.tallop("HELD.ZSM", "ESC.TXT");
  dos.command("TYPEKEY 1E61");  // a
  dos.command("IF ERRORLEVEL 1 ECHO TYPEKEY>> ERRORS.TXT");
  dos.tallop("HELD.ZSM", "KEY.TXT");
  DOSBOX_RECORD_OR_SKIP(dos);
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string host = dos.host("HELD.ZSM", "A220S1", SIM_CARD);
  EXPECT_EQ(dos.output("ESC.TXT"), host);
  EXPECT_EQ(dos.output("KEY.TXT"), host);
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
  // Two seconds in all: the run with the a plays whole, the one with Esc
  // stops before it is heard.
  EXPECT_NEAR(dosbox::sounding_s(dos.left_channel()), held.seconds, 0.1);
}

// ---- Files ---------------------------------------------------------------------------

TEST_P(DosPrograms, FileErrorsAreReportedAndEachRunReturnsToDos) {
  zsm::Stream stream;
  stream.psg(2, 0x3F).delay(1).end();
  zsm::Header version2;
  version2.version = 2;
  zsm::Header silent;  // nothing for either chip
  silent.fm_channel_mask = 0;
  silent.psg_channel_mask = 0;

  DosRun dos(GetParam(), "errors");
  dos.file("EMPTY.ZSM", {});
  dos.file("VERSION2.ZSM", zsm::build(version2, stream));
  dos.file("SILENT.ZSM", zsm::build(silent, stream));
  dos.file("SHORT.ZSM", {0x7A, 0x6D, 0x01});
  // Beyond TALLOP16's 16 chunks of 32 KiB.
  dos.file("BIG.ZSM", std::vector<uint8_t>(16 * 32768 + 1, 0x80));
  fs::create_directory(dos.dir() / "SUBDIR");
  // Device names are no files: DOS opens NUL as an empty one, CON and AUX
  // as ones that wait for input.
  const std::vector<std::string> names = {"NOSUCH.ZSM", "EMPTY.ZSM", "VERSION2.ZSM",  "SILENT.ZSM",
                                          "SHORT.ZSM",  "BIG.ZSM",   "SUBDIR",        "NUL",
                                          "CON.ZSM",    "AUX",       "-r2 NOSUCH.ZSM"};
  dos.command("SET SAAYM=A220S1");
  dos.state("BEFORE.TXT");
  for (size_t i = 0; i < names.size(); ++i)
    dos.tallop(names[i], "ERR" + std::to_string(i) + ".TXT");
  dos.state("AFTER.TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(dos.output("ERR" + std::to_string(i) + ".TXT"),
              dos.host(names[i], "A220S1", SIM_CARD))
        << names[i];
  }
  EXPECT_NE(dos.output("ERR0.TXT").find("Unable to open NOSUCH.ZSM!\r\n"), std::string::npos);
  EXPECT_NE(dos.output("ERR1.TXT").find("Insufficient memory to load file!\r\n"),
            std::string::npos);
  EXPECT_NE(dos.output("ERR2.TXT").find("Version 2 ZSM files currently not supported.\r\n"),
            std::string::npos);
  dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
}

INSTANTIATE_TEST_SUITE_P(Programs, DosPrograms, testing::ValuesIn(dos_programs()), program_name);

// ---- TALLOP16's platform services on their own -----------------------------

// Byte i of PLATTEST's data file.
uint8_t data_byte(uint32_t i) {
  return static_cast<uint8_t>(i * 7 + i / 256);
}

TEST(Dos16Platform, ServicesGiveWhatTheyPromise) {
  if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";
  if (!fs::exists(PLATTEST_COM_PATH)) GTEST_SKIP() << "PLATTEST.COM missing";
  dosbox::Run dos("platform", {PLATTEST_COM_PATH});
  std::vector<uint8_t> data(70000);
  for (uint32_t i = 0; i < data.size(); ++i) data[i] = data_byte(i);
  dos.file("DATA.BIN", data);
  fs::create_directory(dos.dir() / "SUBDIR");
  dos.command("SET TALLOPT=abc");
  dos.command("PLATTEST  one   -r2\t\"x y\"z \"\" > P.TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string out = dos.output("P.TXT");

  // The program's path from the environment, then the words; quotes group.
  EXPECT_EQ(out.substr(0, out.find("env ")),
            "argc 5\r\nargv[0] <C:\\PLATTEST.COM>\r\nargv[1] <one>\r\nargv[2] <-r2>\r\n"
            "argv[3] <x yz>\r\nargv[4] <>\r\n");
  // Whole names only.
  EXPECT_NE(out.find("env TALLOPT abc\r\nenv TALLOP (unset)\r\nenv TALLOPTX (unset)\r\n"
                     "env NOSUCH (unset)\r\n"),
            std::string::npos);
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "[%5d][%-5d][%05u][%x][%X][%lu][%ld][%c][%s][%-6s][%3s][%%][%2u][%04X][%02X]", -42,
                42, 7u, 0xbeefu, 0xBEEFu, 4000000000ul, -100000l, 'Z', "ok", "ab", "abcd", 5u,
                0x1Au, 0xFu);
  EXPECT_EQ(line_starting(out, "["), expected);

  // 550 ms is 10.1 BIOS ticks; a hundred 1 ms waits are far from a hundred
  // ticks, which a wait rounded to whole ticks would take.
  unsigned long ticks = 0;
  ASSERT_EQ(std::sscanf(line_starting(out, "delay 550").c_str(), "delay 550 ms: %lu ticks", &ticks),
            1)
      << out;
  EXPECT_GE(ticks, 9u);
  EXPECT_LE(ticks, 11u);
  ASSERT_EQ(
      std::sscanf(line_starting(out, "delay 100").c_str(), "delay 100 x 1 ms: %lu ticks", &ticks),
      1);
  EXPECT_GE(ticks, 1u);
  EXPECT_LE(ticks, 6u);

  EXPECT_EQ(line_starting(out, "heap reuse"), "heap reuse yes zero yes");
  EXPECT_EQ(line_starting(out, "heap whole"), "heap whole yes, none for 0 yes");
  // All sixteen chunks of the largest image fit beside the program.
  EXPECT_EQ(line_starting(out, "blocks"), "blocks 16 of 32768 bytes, kept yes");
  EXPECT_EQ(line_starting(out, "no block"), "no block for 0 yes, for 1 MiB yes");
  EXPECT_EQ(line_starting(out, "size"), "size 70000 seek ok ok at 0");
  EXPECT_EQ(line_starting(out, "read"), "read 70000 wrong 0 then 0");
  EXPECT_EQ(line_starting(out, "open"), "open SUBDIR refused, NOSUCH.BIN refused");
  // One call through 0x61, one through 0x62 that chains to 0x61's handler.
  EXPECT_EQ(line_starting(out, "isr"), "isr calls 0102 registers kept same stub yes");
  EXPECT_EQ(line_starting(out, "vectors back"), "vectors back yes");
}

}  // namespace
