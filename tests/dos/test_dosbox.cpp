// TALLOP16.COM on DOS, in DOSBox: the texts against the host program, the
// probe on DOSBox's Game Blaster (two SAA1099s at 0x220, no YM2151), a held
// note played through those SAA1099s and recorded, the file errors, and that
// DOS runs on after every run with the machine as it was.
//
// Each test is one DOSBox run: a scratch folder mounted as C: with the
// programs and fixtures, a batch file that runs the commands with their
// output redirected to files, then exits. Skipped when dosbox or the .COM is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "paths.h"
#include "sound_check.h"
#include "zsm_writer.h"

namespace fs = std::filesystem;

namespace {

using dosbox::AUDIO_RATE;
using dosbox::find_sound;
using dosbox::line_starting;
using dosbox::psg_hz;
using dosbox::Sound;
using dosbox::sounding_s;
using dosbox::square_wave_hz;
using dosbox::with_dos_line_ends;

// What the host program tallop16 prints for args in dir; see
// dosbox::host_output.
std::string host_output(const fs::path& dir, const std::string& args, const std::string& saaym,
                        const std::string& sim) {
  return dosbox::host_output(TALLOP16_HOST_PATH, dir, args, saaym, sim);
}

// A DOSBox run with TALLOP16 and the state program in its folder.
class DosboxRun : public dosbox::Run {
 public:
  explicit DosboxRun(const std::string& name)
      : dosbox::Run(name, {TALLOP16_COM_PATH, SYSSTATE_COM_PATH}) {}
  // TALLOP16 with args, its output into out.
  void tallop(const std::string& args, const std::string& out) { program("TALLOP16", args, out); }
};

#define SKIP_WITHOUT_DOSBOX()                                                   \
  do {                                                                          \
    if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";        \
    if (!fs::exists(TALLOP16_COM_PATH)) GTEST_SKIP() << "TALLOP16.COM missing"; \
  } while (0)

// The host program on a machine without the card.
const char* const SIM_NO_CARD = "card=none speed=max";
// The host program on a machine with the card at 0x220, as SAAYM=A220S1 says.
const char* const SIM_CARD = "card=0x220 speed=max";

TEST(DosBox, UsageAndHelpTextsAreTheHostProgramsWithDosLineEnds) {
  SKIP_WITHOUT_DOSBOX();
  // "-H" is not "-h": it is a file name, and the card is looked for first.
  const std::vector<std::string> cases = {"", "-h", "-hello", "-h SONG.ZSM", "-H"};
  DosboxRun dos("texts");
  for (size_t i = 0; i < cases.size(); ++i)
    dos.tallop(cases[i], "OUT" + std::to_string(i) + ".TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string text = dos.output("OUT" + std::to_string(i) + ".TXT");
    EXPECT_EQ(text, with_dos_line_ends(host_output(dos.dir(), cases[i], "", SIM_NO_CARD)))
        << "arguments: \"" << cases[i] << "\"";
  }
  EXPECT_EQ(dos.output("OUT0.TXT"), "Usage:  TALLOP FILENAME.ZSM\r\n");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
}

TEST(DosBox, GameBlasterIsNotTakenForTheCardAndDosRunsOnUnchanged) {
  SKIP_WITHOUT_DOSBOX();
  DosboxRun dos("probe");
  dos.file("SONG3.ZSM", zsm::read_file(zsm::data_path("song3.zsm")));
  dos.command("SYSSTATE > BEFORE.TXT");
  dos.tallop("SONG3.ZSM", "PROBE.TXT");
  dos.command("SYSSTATE > AFTER.TXT");
  // A second program in the same run: DOS and its memory are intact.
  dos.tallop("", "AGAIN.TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  EXPECT_EQ(dos.output("PROBE.TXT"),
            "TALLOP v1.0 (16-bit) by Brenk\r\n\r\nTexElec SAAYM not found!\r\n");
  EXPECT_EQ(dos.output("AGAIN.TXT"), "Usage:  TALLOP FILENAME.ZSM\r\n");
  EXPECT_NE(dos.output("BEFORE.TXT").find("timer bios rate"), std::string::npos)
      << dos.output("BEFORE.TXT");
  EXPECT_EQ(dos.output("AFTER.TXT"), dos.output("BEFORE.TXT"));
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
}

// Two held notes on PSG voice 0, one second each, then silence.
struct HeldNotes {
  static constexpr uint16_t first_note = 1181;  // 440 Hz
  static constexpr uint16_t second_note = 703;  // 262 Hz, an octave lower in the SAA1099
  std::vector<uint8_t> file;
  HeldNotes();
};

HeldNotes::HeldNotes() {
  // Voice 0 at full volume on both sides: one second of each note at 60
  // ticks a second, then silence. Between the delays, extension commands
  // carry the stream past the first 32 KiB chunk, so that the second note
  // ends on a command from the second chunk.
  const int ticks_per_note = 60;
  const int pieces = 6;
  zsm::Stream stream;
  auto note = [&](uint16_t word) {
    stream.psg(0, static_cast<uint8_t>(word)).psg(1, static_cast<uint8_t>(word >> 8));
  };
  note(first_note);
  stream.psg(3, 0x3F).psg(2, 0xFF);
  for (int note_index = 0; note_index < 2; ++note_index) {
    for (int p = 0; p < pieces; ++p) {
      stream.delay(static_cast<uint8_t>(ticks_per_note / pieces));
      // Well within one tick's byte budget.
      stream.pad_to(stream.offset() + 3000);
    }
    if (note_index == 0) note(second_note);
  }
  stream.psg(2, 0x00).end();
  EXPECT_GT(stream.offset(), 32768u);
  zsm::Header header;
  header.fm_channel_mask = 0;
  header.psg_channel_mask = 0x0001;
  header.tick_rate = 60;
  file = zsm::build(header, stream);
}

// The recording holds the two notes for their second each, at their pitch.
void expect_notes_heard(const std::vector<double>& left, const HeldNotes& held) {
  ASSERT_GT(left.size(), static_cast<size_t>(AUDIO_RATE));
  Sound sound = find_sound(left);
  double length = sound.end_s - sound.start_s;
  EXPECT_NEAR(length, 2.0, 2.0 * 0.05) << "sound from " << sound.start_s << " s to " << sound.end_s;
  double second = sound.start_s + 1.0;
  double first_hz = square_wave_hz(left, sound.start_s + 0.1, second - 0.1);
  double second_hz = square_wave_hz(left, second + 0.1, sound.end_s - 0.1);
  std::printf("sound %.3f s to %.3f s; notes at %.2f Hz and %.2f Hz\n", sound.start_s, sound.end_s,
              first_hz, second_hz);
  EXPECT_NEAR(first_hz, psg_hz(held.first_note), psg_hz(held.first_note) * 0.01);
  EXPECT_NEAR(second_hz, psg_hz(held.second_note), psg_hz(held.second_note) * 0.01);
}

TEST(DosBox, HeldNotesSoundAtTheirPitchForTheFilesLength) {
  SKIP_WITHOUT_DOSBOX();
  HeldNotes held;
  DosboxRun dos("held");
  dos.file("HELD.ZSM", held.file);
  dos.command("SET SAAYM=A220S1");
  dos.command("SYSSTATE > BEFORE.TXT");
  dos.tallop("HELD.ZSM", "PLAY.TXT");
  dos.command("SYSSTATE > AFTER.TXT");
  dos.record_audio();
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));

  EXPECT_EQ(dos.output("PLAY.TXT"),
            with_dos_line_ends(host_output(dos.dir(), "HELD.ZSM", "A220S1", SIM_CARD)));
  EXPECT_NE(dos.output("PLAY.TXT").find("SYSTEM timer @ 60Hz"), std::string::npos);
  // The system timer and its vector are given back.
  EXPECT_EQ(dos.output("AFTER.TXT"), dos.output("BEFORE.TXT"));
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";

  expect_notes_heard(dos.left_channel(), held);
}

// On the card in the DOSBox that carries it, found by probing (so at its
// standard 7.159 MHz SAA1099 clock) and ticking on timer B: its SAA1099s are
// heard in DOSBox's sound, at pitch.
TEST(DosBox, HeldNotesSoundAtTheirPitchOnTheCardsSaa1099s) {
  SKIP_WITHOUT_DOSBOX();
  const dosbox::CardDosbox& card = dosbox::card_dosbox();
  if (card.path.empty()) GTEST_SKIP() << "no DOSBox with the card: " << card.why_not;
  HeldNotes held;
  DosboxRun dos("held-card");
  dos.machine().has_card = true;
  dos.machine().sbtype = "none";
  dos.file("HELD.ZSM", held.file);
  dos.tallop("HELD.ZSM", "PLAY.TXT");
  dos.record_audio();
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  EXPECT_EQ(dos.output("PLAY.TXT"),
            with_dos_line_ends(host_output(dos.dir(), "HELD.ZSM", "",
                                           dos.machine().card.sim_words() + " speed=max")));
  EXPECT_NE(dos.output("PLAY.TXT").find("YM2151 timer @ 60Hz"), std::string::npos);

  expect_notes_heard(dos.left_channel(), held);
}

TEST(DosBox, EscTypedAheadStopsPlaybackAtOnceAndOtherKeysAreSwallowed) {
  SKIP_WITHOUT_DOSBOX();
  HeldNotes held;
  DosboxRun dos("keys");
  fs::copy_file(TYPEKEY_COM_PATH, dos.dir() / "TYPEKEY.COM");
  dos.file("HELD.ZSM", held.file);
  dos.command("SET SAAYM=A220S1");
  dos.command("TYPEKEY 011B");  // Esc
  dos.command("IF ERRORLEVEL 1 ECHO TYPEKEY>> ERRORS.TXT");
  dos.tallop("HELD.ZSM", "ESC.TXT");
  dos.command("TYPEKEY 1E61");  // a
  dos.command("IF ERRORLEVEL 1 ECHO TYPEKEY>> ERRORS.TXT");
  dos.tallop("HELD.ZSM", "KEY.TXT");
  dos.record_audio();
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string host = with_dos_line_ends(host_output(dos.dir(), "HELD.ZSM", "A220S1", SIM_CARD));
  EXPECT_EQ(dos.output("ESC.TXT"), host);
  EXPECT_EQ(dos.output("KEY.TXT"), host);
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
  // Two seconds in all: the run with the a plays whole, the one with Esc
  // stops before it is heard.
  double sounding = sounding_s(dos.left_channel());
  EXPECT_NEAR(sounding, 2.0, 0.1);
}

TEST(DosBox, FileErrorsAreReportedAndEachRunReturnsToDos) {
  SKIP_WITHOUT_DOSBOX();
  zsm::Stream stream;
  stream.psg(2, 0x3F).delay(1).end();
  zsm::Header version2;
  version2.version = 2;
  zsm::Header silent;  // nothing for either chip
  silent.fm_channel_mask = 0;
  silent.psg_channel_mask = 0;

  DosboxRun dos("errors");
  dos.file("EMPTY.ZSM", {});
  dos.file("VERSION2.ZSM", zsm::build(version2, stream));
  dos.file("SILENT.ZSM", zsm::build(silent, stream));
  // Beyond 16 chunks of 32 KiB.
  dos.file("BIG.ZSM", std::vector<uint8_t>(16 * 32768 + 1, 0x80));
  fs::create_directory(dos.dir() / "SUBDIR");
  const std::vector<std::string> names = {"NOSUCH.ZSM", "EMPTY.ZSM", "VERSION2.ZSM",  "SILENT.ZSM",
                                          "BIG.ZSM",    "SUBDIR",    "-r2 NOSUCH.ZSM"};
  dos.command("SET SAAYM=A220S1");
  for (size_t i = 0; i < names.size(); ++i)
    dos.tallop(names[i], "ERR" + std::to_string(i) + ".TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(dos.output("ERR" + std::to_string(i) + ".TXT"),
              with_dos_line_ends(host_output(dos.dir(), names[i], "A220S1", SIM_CARD)))
        << names[i];
  }
  EXPECT_NE(dos.output("ERR0.TXT").find("Unable to open NOSUCH.ZSM!\r\n"), std::string::npos);
  EXPECT_NE(dos.output("ERR1.TXT").find("Insufficient memory to load file!\r\n"),
            std::string::npos);
  EXPECT_NE(dos.output("ERR2.TXT").find("Version 2 ZSM files currently not supported.\r\n"),
            std::string::npos);
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
}

// Byte i of PLATTEST's data file.
uint8_t data_byte(uint32_t i) {
  return static_cast<uint8_t>(i * 7 + i / 256);
}

TEST(DosBox, PlatformServicesGiveWhatTheyPromise) {
  SKIP_WITHOUT_DOSBOX();
  DosboxRun dos("platform");
  fs::copy_file(PLATTEST_COM_PATH, dos.dir() / "PLATTEST.COM");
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
