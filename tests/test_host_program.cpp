// The host programs as a user runs them: TALLOP_SIM, the capture, real-time
// pacing, and the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "json_value.h"
#include "process.h"
#include "sim/vgm.h"
#include "zsm_crowd.h"
#include "zsm_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string PROGRAM =
    std::string(TALLOP_BINARY_DIR) + "/tallop" + std::to_string(TALLOP_BITS);

using Result = ProcessResult;

void child_exec(const std::vector<std::string>& args, const std::string& sim) {
  setenv("TALLOP_SIM", sim.c_str(), 1);
  unsetenv("SAAYM");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(PROGRAM.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(PROGRAM.c_str(), argv.data());
  _exit(127);
}

// Runs the program with standard input from /dev/null, on the machine sim.
Result run(const std::vector<std::string>& args, const std::string& sim) {
  std::vector<std::string> argv = {PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, ".", {{"TALLOP_SIM", sim}, {"SAAYM", ""}}, 60);
}

std::string banner() {
  return std::string("TALLOP ") + TALLOP_VERSION_STRING + " by Brenk\n\n";
}

std::vector<uint8_t> read_all(const std::string& path) {
  return zsm::read_file(path);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(HostProgram, MalformedSettingIsRefusedBeforeAnythingRuns) {
  for (const char* bad :
       {"card=0xZZ", "irq=4", "speed=slow", "key=1", "noise=2@0", "noise=5@0.001", "mem=x",
        "bogus=1", "vgm", "report=", "report=page.htm", "report=.html"}) {
    SCOPED_TRACE(bad);
    Result r = run({zsm::data_path("song3.zsm")}, bad);
    EXPECT_NE(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("sim: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  }
}

TEST(HostProgram, SettingsShapeTheMachine) {
  std::string song = zsm::data_path("song3.zsm");
  Result none = run({song}, "speed=max card=none");
  EXPECT_EQ(none.out, banner() + "TexElec SAAYM not found!\n");
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(WEXITSTATUS(none.status), 0);

  Result system = run({song}, "speed=max,irq=0,card=270");
  EXPECT_NE(system.out.find("SYSTEM timer @ 60Hz"), std::string::npos) << system.out;
  EXPECT_EQ(system.err, "");

  Result mem = run({zsm::data_path("song1.zsm")}, "speed=max mem=16");
  EXPECT_NE(mem.out.find("Insufficient memory to load file!"), std::string::npos) << mem.out;
  EXPECT_EQ(mem.err, "");

  // Esc at 0.5 s of virtual time ends a song that would repeat for ever; a
  // device interrupting on IRQ 3 all along does not disturb it.
  Result keyed = run({"-r", song}, "speed=max key=1@0.5 noise=3@7");
  EXPECT_NE(keyed.out.find("YM2151 timer @ 60Hz"), std::string::npos) << keyed.out;
  EXPECT_EQ(keyed.err, "");
  EXPECT_LT(keyed.seconds, 5.0);
}

TEST(HostProgram, CaptureHasTheChipsClocksAndEveryWrite) {
  std::string vgm = zsm::temp_path("capture.vgm");
  Result r =
      run({zsm::data_path("song3.zsm")}, "speed=max ym=4000000 saa=8000000 irq=2 vgm=" + vgm);
  ASSERT_EQ(r.err, "");
  std::vector<uint8_t> v = read_all(vgm);
  ASSERT_GT(v.size(), 0x100u);
  EXPECT_EQ(std::string(v.begin(), v.begin() + 4), "Vgm ");
  EXPECT_EQ(le32(v, 0x08), 0x171u);
  EXPECT_EQ(le32(v, 0x30), 4000000u);
  EXPECT_EQ(le32(v, 0xC8), 8000000u | 0x40000000u);
  EXPECT_EQ(le32(v, 0x04) + 4, v.size()) << "EOF offset";
  EXPECT_EQ(v.back(), 0x66);
  // song3 is 112 ticks at 60 Hz; with discovery the capture lasts over 2 s.
  EXPECT_GT(le32(v, 0x18), 44100u * 2);
}

// A capture that was written whole: its end-of-file offset and end command.
void expect_whole_capture(const std::string& path, double at_least_s) {
  ASSERT_TRUE(file_exists(path)) << path;
  std::vector<uint8_t> v = read_all(path);
  ASSERT_GT(v.size(), 0x100u);
  EXPECT_EQ(le32(v, 0x04) + 4, v.size()) << "EOF offset";
  EXPECT_EQ(v.back(), 0x66);
  EXPECT_GT(le32(v, 0x18), static_cast<uint32_t>(44100 * at_least_s));
}

TEST(HostProgram, ReportIsWrittenWithItsSummaryBeside) {
  // A note on PSG voice 13, which the card has no channel for.
  zsm::Stream s;
  s.psg(52, 0x9D).psg(53, 0x04).psg(55, 0x3F).psg(54, 0xFF).delay(30).psg(54, 0xC0).end();
  std::string song = zsm::write_temp_file(zsm::build({}, s));
  std::string page = zsm::temp_path("voice13.html");
  for (const char* speed : {"max", "real"}) {
    SCOPED_TRACE(speed);
    Result r = run({song}, std::string("speed=") + speed + " report=" + page);
    EXPECT_EQ(r.err, "");
    std::string html = read_text(page);
    EXPECT_NE(html.find("src=\"voice13.wav\""), std::string::npos);
    std::string text = read_text(zsm::temp_path("voice13.txt"));
    // Cut to 100 columns, continued under the item's text.
    EXPECT_NE(text.find("  - PSG voices 12-15 dropped (the card has channels for 0-11 only): 1 "
                        "note and 0.5 s of sound on\n"
                        "    voice 13, 100 % of all the PSG's sound (5 writes, 1 of them volumes "
                        "above 0)\n"),
              std::string::npos)
        << text;
  }
}

// The report says what the run did, not what the file would have asked:
// where the program showed only its help, found no card or could not make
// the file ready, it
// played nothing and knows no tick rate; where it stopped before the first
// tick, the rate is the header's as the player took it.
TEST(HostProgram, AReportOfARunThatPlayedNothingSaysSo) {
  zsm::Stream s;
  s.psg(2, 0x3F).delay(30).end();
  zsm::Header plays;
  plays.tick_rate = 62;
  zsm::Header unknown_version = plays;
  unknown_version.version = 9;
  struct Row {
    const char* what;
    zsm::Header header;
    const char* option;  // before the file's name; "" for none
    const char* sim;
    const char* line;
    bool rate_known;
  } rows[] = {
      {"its help only", plays, "-h", "",
       "  Nothing played: the program ended before it looked for the card.\n", false},
      {"no card", plays, "", "card=none", "  Nothing played: the program found no card.\n", false},
      {"a version the player does not take", unknown_version, "", "",
       "  Nothing played: the program could not make the file ready to play.\n", false},
      {"Esc before the first tick", plays, "", "key=1@0", "  Nothing lost:", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string song = zsm::write_temp_file(zsm::build(row.header, s));
    std::string page = zsm::temp_path("nothing.html");
    std::vector<std::string> args = {song};
    if (*row.option) args.insert(args.begin(), row.option);
    Result r = run(args, std::string("speed=max report=") + page + " " + row.sim);
    EXPECT_EQ(r.err, "");
    std::string text = read_text(zsm::temp_path("nothing.txt"));
    EXPECT_NE(text.find(row.line), std::string::npos) << text;
    json::Value j;
    std::string error;
    ASSERT_TRUE(json::parse(read_text(zsm::temp_path("nothing.json")), j, error)) << error;
    const json::Value& asked = j["ticks"]["asked_hz"];
    if (row.rate_known) {
      EXPECT_EQ(asked.number, 62);
      EXPECT_EQ(asked.type, json::Type::number);
    } else {
      EXPECT_TRUE(asked.is_null());
    }
  }
}

// A report of a run that drops notes says what V1 keeps of them, and where
// it keeps more shows the run with V1 too: a second capture beside the
// first and its rendering on the page; not where V1 keeps nothing more (the
// second capture is not left), nor when SAAYM has V1 already.
TEST(HostProgram, AReportThatDropsNotesShowsTheRunWithV1Too) {
  zsm::Stream dropping;
  dropping.psg(52, 0x9D).psg(53, 0x04).psg(55, 0x3F).psg(54, 0xFF).delay(30).psg(54, 0xC0).end();
  zsm::Stream keeping;
  keeping.psg(0, 0x9D).psg(1, 0x04).psg(3, 0x3F).psg(2, 0xFF).delay(30).psg(2, 0xC0).end();
  // All sixteen voices at once: V1 has no channel for 12-15 either.
  zsm::Stream crowded = zsm::all_sixteen(30);
  const struct {
    const char* what;
    zsm::Stream* stream;
    const char* saaym;
    bool said;  // the page says what V1 keeps
    bool twin;  // and has the run with it
  } cases[] = {{"voice 13", &dropping, "", true, true},
               {"voice 0", &keeping, "", false, false},
               {"voice 13, V1 already", &dropping, "V1", false, false},
               {"sixteen at once", &crowded, "", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string song = zsm::write_temp_file(zsm::build({}, *c.stream));
    std::string base = zsm::temp_path("twin");
    std::filesystem::remove(base + "-v1.vgm");
    std::vector<std::string> argv = {PROGRAM, song};
    Result r =
        run_process(argv, ".",
                    {{"TALLOP_SIM", "speed=max report=" + base + ".html vgm=" + base + ".vgm"},
                     {"SAAYM", c.saaym}},
                    60);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Playing"), r.out.rfind("Playing")) << "the second run prints nothing";
    std::string html = read_text(base + ".html");
    EXPECT_EQ(std::filesystem::exists(base + "-v1.vgm"), c.twin);
    EXPECT_EQ(html.find("id=\"roll-data-v1\"") != std::string::npos, c.twin);
    EXPECT_EQ(html.find("data-v1-wav=\"twin-v1.wav\"") != std::string::npos, c.twin);
    EXPECT_EQ(html.find("<h2>With <code>SAAYM=V1</code></h2>") != std::string::npos, c.said);
    EXPECT_EQ(read_text(base + ".json").find("\"v1\":null") == std::string::npos, c.said);
    // The first capture is the run's own: the card's writes without V1.
    std::vector<uint8_t> first = read_all(base + ".vgm");
    if (c.twin) {
      EXPECT_NE(first, read_all(base + "-v1.vgm"));
      EXPECT_NE(html.find("which keeps 1 of its 1 note dropped"), std::string::npos);
    }
  }
}

TEST(HostProgram, MaxSpeedRunsASongInAFractionOfItsLength) {
  // song1: 4352 ticks at 62 Hz, 70 s of music.
  Result r = run({zsm::data_path("song1.zsm")}, "speed=max");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.seconds, 7.0);
}

TEST(HostProgram, RealSpeedTakesTheMusicsTime) {
  // song3: 112 ticks at 60 Hz, 1.87 s, after about 0.3 s of discovery.
  Result r = run({zsm::data_path("song3.zsm")}, "speed=real");
  EXPECT_EQ(r.err, "");
  EXPECT_GT(r.seconds, 2.0);
  EXPECT_LT(r.seconds, 4.5);
}

// What the card received from every bundled file, on the system timer and
// on timer B, as recorded when the captures were last checked by ear: a
// change of code that is not meant to change what the program plays must
// leave each capture's writes as they were, every one with its value in its
// order, and the run's length within a few samples (a read added to the
// detection or to a tick moves the writes after it by its bus time).
struct RecordedCapture {
  const char* file;
  int bits;
  int irq;
  size_t writes;
  uint64_t writes_fnv1a;  // of each write's chip, register and value
  uint32_t samples;       // the run's length, in samples of 1/44100 s
};
constexpr int64_t RECORDED_SAMPLES_SLACK = 8;

const RecordedCapture RECORDED_CAPTURES[] = {
    {"bothfm.zsm", 16, 0, 932, 0x7b8f759d44aab718ull, 134279},
    {"bothfm.zsm", 16, 5, 1108, 0x4fc474ce207b777cull, 137771},
    {"bothfm.zsm", 32, 0, 932, 0x7b8f759d44aab718ull, 134279},
    {"bothfm.zsm", 32, 5, 1108, 0x4fc474ce207b777cull, 137771},
    {"gamemusic.zsm", 16, 0, 9001, 0x7131047e1f059f7bull, 3773935},
    {"gamemusic.zsm", 16, 5, 14129, 0xf5bec9688b087ff9ull, 3761197},
    {"gamemusic.zsm", 32, 0, 9001, 0x7131047e1f059f7bull, 3773935},
    {"gamemusic.zsm", 32, 5, 14129, 0xf5bec9688b087ff9ull, 3761197},
    {"histmusic.zsm", 16, 0, 1214, 0xb77506fb5b9c8270ull, 387115},
    {"histmusic.zsm", 16, 5, 1734, 0x709e8ba4132eba64ull, 389479},
    {"histmusic.zsm", 32, 0, 1214, 0xb77506fb5b9c8270ull, 387115},
    {"histmusic.zsm", 32, 5, 1734, 0x709e8ba4132eba64ull, 389479},
    {"leftpsg.zsm", 16, 0, 957, 0xe6e2cc2e43b5a729ull, 134279},
    {"leftpsg.zsm", 16, 5, 1133, 0x1a3afb20cb5c038bull, 137771},
    {"leftpsg.zsm", 32, 0, 957, 0xe6e2cc2e43b5a729ull, 134279},
    {"leftpsg.zsm", 32, 5, 1133, 0x1a3afb20cb5c038bull, 137771},
    {"riff1.zsm", 16, 0, 3596, 0x1ec3fb2473fb0273ull, 386381},
    {"riff1.zsm", 16, 5, 4115, 0x6bc893aa6a9b2149ull, 388749},
    {"riff1.zsm", 32, 0, 3596, 0x1ec3fb2473fb0273ull, 386381},
    {"riff1.zsm", 32, 5, 4115, 0x6bc893aa6a9b2149ull, 388749},
    {"song1.zsm", 16, 0, 14267, 0x9947793951f855deull, 3105460},
    {"song1.zsm", 16, 5, 18626, 0x59bb5ffad4c4ad18ull, 3088657},
    {"song1.zsm", 32, 0, 14267, 0x9947793951f855deull, 3105460},
    {"song1.zsm", 32, 5, 18626, 0x59bb5ffad4c4ad18ull, 3088657},
    {"song2.zsm", 16, 0, 1749, 0xea1a5b1d4f623d12ull, 2731616},
    {"song2.zsm", 16, 5, 5212, 0xc829277f72897c82ull, 2717394},
    {"song2.zsm", 32, 0, 1749, 0xea1a5b1d4f623d12ull, 2731616},
    {"song2.zsm", 32, 5, 5212, 0xc829277f72897c82ull, 2717394},
    {"song3.zsm", 16, 0, 920, 0x78de218b82d4eb50ull, 92385},
    {"song3.zsm", 16, 5, 1039, 0xc514739aa40631faull, 96064},
    {"song3.zsm", 32, 0, 920, 0x78de218b82d4eb50ull, 92385},
    {"song3.zsm", 32, 5, 1039, 0xc514739aa40631faull, 96064},
    {"song5.zsm", 16, 0, 1555, 0x4adb0d4fece93809ull, 157838},
    {"song5.zsm", 16, 5, 1790, 0xe3878126c6be83e4ull, 160631},
    {"song5.zsm", 32, 0, 1555, 0x4adb0d4fece93809ull, 157838},
    {"song5.zsm", 32, 5, 1790, 0xe3878126c6be83e4ull, 160631},
};

// Each chip write of a VGM capture as three bytes: the chip (0 the
// YM2151, 1 and 2 the SAA1099s), the register, the value; waits left out.
std::vector<uint8_t> capture_writes(const std::vector<uint8_t>& vgm) {
  std::vector<uint8_t> out;
  size_t at = sim::VGM_DATA_OFFSET + le32(vgm, sim::VGM_DATA_OFFSET);
  while (at < vgm.size()) {
    uint8_t cmd = vgm[at];
    if (cmd == sim::VGM_CMD_YM2151 || cmd == sim::VGM_CMD_SAA1099) {
      uint8_t reg = vgm[at + 1];
      uint8_t chip = cmd == sim::VGM_CMD_YM2151 ? 0 : (reg & sim::VGM_SECOND_CHIP ? 2 : 1);
      out.insert(out.end(), {chip, static_cast<uint8_t>(reg & ~(chip ? sim::VGM_SECOND_CHIP : 0)),
                             vgm[at + 2]});
      at += 3;
    } else if (cmd == sim::VGM_CMD_WAIT) {
      at += 3;
    } else if (cmd == sim::VGM_CMD_END) {
      break;
    } else {
      ++at;  // the one-byte waits
    }
  }
  return out;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

TEST(HostProgram, EveryBundledFileGivesTheCaptureItGaveBefore) {
  int checked = 0;
  for (const RecordedCapture& c : RECORDED_CAPTURES) {
    if (c.bits != TALLOP_BITS) continue;
    SCOPED_TRACE(std::string(c.file) + " irq=" + std::to_string(c.irq));
    std::string vgm = zsm::temp_path("recorded.vgm");
    Result r =
        run({zsm::data_path(c.file)}, "speed=max irq=" + std::to_string(c.irq) + " vgm=" + vgm);
    ASSERT_EQ(r.err, "");
    std::vector<uint8_t> v = read_all(vgm);
    ASSERT_GT(v.size(), sim::VGM_DATA_START);
    std::vector<uint8_t> writes = capture_writes(v);
    EXPECT_EQ(writes.size(), 3 * c.writes);
    EXPECT_EQ(fnv1a(writes), c.writes_fnv1a);
    EXPECT_LE(std::abs(static_cast<int64_t>(le32(v, sim::VGM_TOTAL_SAMPLES)) - c.samples),
              RECORDED_SAMPLES_SLACK);
    ++checked;
  }
  // Every bundled file has its two rows for this flavour.
  EXPECT_EQ(checked, 2 * static_cast<int>(zsm::real_file_names().size()));
}

// The program on a pseudo-terminal, with keys typed at it.
struct Terminal {
  int master = -1;
  pid_t pid = -1;
  termios before{};
};

Terminal start_on_terminal(const std::vector<std::string>& args, const std::string& sim) {
  Terminal t;
  termios mode{};
  cfmakeraw(&mode);
  mode.c_lflag |= ICANON | ECHO | ISIG;
  mode.c_cc[VINTR] = 3;
  // What the terminal is before the program runs: as given here (read back
  // after the fork, it could already be the program's own mode).
  t.before = mode;
  t.pid = forkpty(&t.master, nullptr, &mode, nullptr);
  if (t.pid == 0) child_exec(args, sim);
  return t;
}

std::string drain(int fd) {
  std::string s;
  char buf[1024];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// What the program printed up to its information block (at most 10 s).
std::string wait_for_playback(Terminal& t) {
  std::string out;
  Clock::time_point t0 = Clock::now();
  while (out.find("Loop") == std::string::npos &&
         std::chrono::duration<double>(Clock::now() - t0).count() < 10) {
    out += drain(t.master);
  }
  return out;
}

// Waits for the child, reading what it prints; false on timeout.
bool wait_exit(Terminal& t, double limit_s, int& status, std::string& out) {
  Clock::time_point t0 = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - t0).count() < limit_s) {
    out += drain(t.master);
    if (waitpid(t.pid, &status, WNOHANG) == t.pid) return true;
  }
  kill(t.pid, SIGKILL);
  waitpid(t.pid, &status, 0);
  return false;
}

// Esc typed on the terminal stops playback, Ctrl-C ends the program by its
// signal; either way the terminal is put back as it was.
TEST(HostProgram, KeysTypedOnTheTerminalEndPlaybackAndPutTheTerminalBack) {
  const struct {
    const char* what;
    std::string keys;
    bool by_signal;  // SIGINT; else exit status 0
  } cases[] = {
      {"Esc, after another key", "x\x1b", false},
      {"Ctrl-C", "\x03", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // song2 is a minute long and repeats for ever with -r.
    Terminal t = start_on_terminal({"-r", zsm::data_path("song2.zsm")}, "speed=real");
    std::string out = wait_for_playback(t);
    ASSERT_NE(out.find("Playing"), std::string::npos) << out;
    termios during{};
    tcgetattr(t.master, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, unechoed";
    ASSERT_EQ(write(t.master, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    int status = 0;
    ASSERT_TRUE(wait_exit(t, 5, status, out)) << "the keys did not end playback";
    if (c.by_signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    } else {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    termios after{};
    tcgetattr(t.master, &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), t.before.c_lflag & (ICANON | ECHO | ISIG));
    close(t.master);
  }
}

// Ctrl-C in the middle of a real-time run, typed on the terminal or sent to
// a program without one: what was played is kept, the capture and the report,
// and the program still ends by the signal.
TEST(HostProgram, CtrlCKeepsTheCaptureAndTheReport) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "without one");
    std::string vgm = zsm::temp_path(terminal ? "ctrlc-tty.vgm" : "ctrlc.vgm");
    std::string page = zsm::temp_path(terminal ? "ctrlc-tty.html" : "ctrlc.html");
    std::string sim = "speed=real vgm=" + vgm + " report=" + page;
    std::vector<std::string> args = {"-r", zsm::data_path("gamemusic.zsm")};
    int status = 0;
    std::string out;
    if (terminal) {
      Terminal t = start_on_terminal(args, sim);
      out = wait_for_playback(t);
      ASSERT_NE(out.find("Playing"), std::string::npos) << out;
      usleep(1000000);
      ASSERT_EQ(write(t.master, "\x03", 1), 1);
      ASSERT_TRUE(wait_exit(t, 5, status, out));
      termios after{};
      tcgetattr(t.master, &after);
      EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), t.before.c_lflag & (ICANON | ECHO | ISIG));
      close(t.master);
    } else {
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        child_exec(args, sim);
      }
      usleep(1500000);
      kill(pid, SIGINT);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // Discovery, then about a second of the song.
    expect_whole_capture(vgm, 0.8);
    std::string text = read_text(page.substr(0, page.size() - 5) + ".txt");
    EXPECT_NE(text.find("PSG voices 12-15 dropped"), std::string::npos) << text;
    EXPECT_NE(read_text(page).find("</html>"), std::string::npos);
  }
}

}  // namespace
