// scripts/play.sh as a musician runs it: the files it makes and their names,
// what it says, its exit status, a file that repeats for ever, a render that
// fails, the sound played where there is an output, and Ctrl-C during
// real-time play. It runs the host program as built (TALLOP_PROGRAM), with no
// sound output unless a case gives it a player.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "process.h"
#include "zsm_crowd.h"
#include "zsm_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string SCRIPT = std::string(TALLOP_SOURCE_DIR) + "/scripts/play.sh";
using Env = std::vector<std::pair<std::string, std::string>>;

bool have_mame() {
  return file_exists("/usr/games/mame") || file_exists("/usr/bin/mame");
}

// A fresh folder to run in.
std::string fresh_dir(const std::string& name) {
  static int serial = 0;
  std::string d = zsm::temp_path(name + std::to_string(serial++));
  fs::create_directories(d);
  return d;
}

Env base_env(const Env& more = {}) {
  Env env = {{"TALLOP_PROGRAM", TALLOP_HOST_PROGRAM},
             {"TALLOP_SOUND", "none"},
             {"TALLOP_SIM", ""},
             {"OUT", ""},
             {"BUILD", ""}};
  for (const auto& kv : more) {
    bool replaced = false;
    for (auto& e : env) {
      if (e.first == kv.first) {
        e.second = kv.second;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(kv);
  }
  return env;
}

ProcessResult play(const std::vector<std::string>& args, const std::string& cwd,
                   const Env& env = base_env()) {
  std::vector<std::string> argv = {"bash", SCRIPT};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd, env);
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void expect_nothing_claimed(const ProcessResult& r) {
  for (const char* word : {"capture:", "sound:", "report:"}) {
    EXPECT_EQ(r.out.find(word), std::string::npos) << word << " in:\n" << r.out;
  }
}

uint32_t le32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// Seconds of music in a capture, from its sample count.
double capture_seconds(const std::string& path) {
  std::string v = read_text(path);
  if (v.size() < 0x100) return -1;
  return le32(v, 0x18) / 44100.0;
}

std::string copy_song(const std::string& dir, const std::string& name,
                      const std::string& from = "song3.zsm") {
  std::string path = dir + "/" + name;
  fs::copy_file(zsm::data_path(from), path);
  return path;
}

struct WrongLine {
  std::vector<std::string> args;
  int status;
  const char* out;
  std::string err;
};

TEST(PlayScript, HelpAndWrongCommandLinesMakeNothing) {
  const std::string song = zsm::data_path("song3.zsm");
  const WrongLine cases[] = {
      {{"-h"}, 0, "usage: bash scripts/play.sh [options] FILE.ZSM", ""},
      {{"--help", song}, 0, "--seconds N", ""},
      {{}, 2, "", "play.sh: no file given"},
      {{"--bogus", song}, 2, "", "play.sh: unknown option --bogus"},
      {{"--seconds", "soon", song}, 2, "", "--seconds needs a number of seconds above 0"},
      {{"--seconds", "0", song}, 2, "", "--seconds needs a number of seconds above 0"},
      {{"-o", song}, 2, "", "play.sh: -o needs a value before the file name"},
      // The file first: its options would take the last word as theirs.
      {{song, "-o", "take"},
       2,
       "",
       "play.sh: options come before the file name: " + song + " is not an option"},
      {{song, "--real"},
       2,
       "",
       "play.sh: options come before the file name: " + song + " is not an option"},
  };
  for (const WrongLine& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::string dir = fresh_dir("wrong");
    ProcessResult r = play(c.args, dir);
    EXPECT_TRUE(r.exited(c.status)) << r.status << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("\nusage: bash scripts/play.sh [options] FILE.ZSM (-h for help)\n"),
                std::string::npos)
          << r.err;
    }
    expect_nothing_claimed(r);
    EXPECT_TRUE(files_in(dir).empty());
  }
}

TEST(PlayScript, FailuresAreSaidAndNothingIsClaimed) {
  struct Failure {
    const char* what;
    std::vector<std::string> args;  // relative to the folder it runs in
    const char* err;                // a whole line
    const char* program_said;       // the program's own message, or nullptr: it did not run
  };
  std::string dir = fresh_dir("fail");
  fs::create_directories(dir + "/a folder");
  zsm::Header v2;
  v2.version = 2;
  zsm::Stream s;
  s.delay(1).end();
  std::vector<uint8_t> bytes = zsm::build(v2, s);
  write_text(dir + "/version 2.zsm", std::string(bytes.begin(), bytes.end()));
  write_text(dir + "/empty.zsm", "");
  write_text(dir + "/notes.zsm", "hello world\n");
  copy_song(dir, "song3.zsm");
  const Failure cases[] = {
      {"a missing file", {"no such.zsm"}, "play.sh: no such file: no such.zsm", nullptr},
      {"a folder", {"a folder"}, "play.sh: not a file: a folder", nullptr},
      {"no folder for the output",
       {"-o", "nowhere/take", "song3.zsm"},
       "play.sh: cannot write the capture to nowhere/take.vgm: there is no folder nowhere",
       nullptr},
      // Writable by its mode for root, yet nothing can be made in it.
      {"a folder that cannot be written",
       {"-o", "/proc/take", "song3.zsm"},
       "play.sh: cannot write the capture to /proc/take.vgm: the folder /proc is not writable",
       nullptr},
      {"a file of another version",
       {"version 2.zsm"},
       "play.sh: the program did not play version 2.zsm (its message is above)",
       "Version 2 ZSM files currently not supported."},
      {"a file that is not a ZSM file",
       {"notes.zsm"},
       "play.sh: the program did not play notes.zsm: it is not a ZSM file, which begins with "
       "\"zm\" (the program's message is above)",
       "Version 108 ZSM files currently not supported."},
      {"an empty file",
       {"empty.zsm"},
       "play.sh: the program did not play empty.zsm: it is not a ZSM file, which begins with "
       "\"zm\" (the program's message is above)",
       "Insufficient memory to load file!"},
  };
  std::vector<std::string> before = files_in(dir);
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = play(c.args, dir);
    EXPECT_TRUE(r.exited(1)) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string(c.err) + "\n"), std::string::npos) << r.err;
    if (c.program_said) {
      EXPECT_NE(r.out.find(c.program_said), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("TALLOP"), std::string::npos) << "the program ran:\n" << r.out;
    }
    expect_nothing_claimed(r);
    EXPECT_EQ(files_in(dir), before);
  }
}

TEST(PlayScript, MakesTheSoundThePageAndTheCaptureUnderTheNameAsked) {
  if (!have_mame()) GTEST_SKIP() << "mame is not installed";
  struct Naming {
    const char* what;
    std::vector<std::string> options;
    std::string base;  // the files' name without its ending, as play.sh prints it
    const char* link;  // the page's name and its WAV's, without the ending, as links
  };
  std::string dir = fresh_dir("names");
  fs::create_directories(dir + "/sub dir");
  fs::create_directories(dir + "/abs");
  const Naming cases[] = {
      {"the file's own name, with spaces", {}, "my song", "my%20song"},
      {"a name of its own", {"-o", "take 1"}, "take 1", "take%201"},
      {"a name with an ending", {"--out=take 2.wav"}, "take 2", "take%202"},
      {"a name with a comma and a letter beyond ASCII",
       {"-o", "caf\u00e9, take 3"},
       "caf\u00e9, take 3",
       "caf%C3%A9%2C%20take%203"},
      {"a folder", {"-o", "sub dir/"}, "sub dir/my song", "my%20song"},
      {"an absolute name", {"-o", dir + "/abs/out.html"}, dir + "/abs/out", "out"},
  };
  copy_song(dir, "my song.zsm");
  for (const Naming& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.options;
    args.push_back("my song.zsm");
    ProcessResult r = play(args, dir);
    ASSERT_TRUE(r.exited(0)) << r.status << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("capture: " + c.base + ".vgm\nsound:   " + c.base +
                         ".wav\nreport:  " + c.base + ".html\n"),
              std::string::npos)
        << r.out;
    std::string path = c.base[0] == '/' ? c.base : dir + "/" + c.base;
    EXPECT_GT(capture_seconds(path + ".vgm"), 2.0);
    EXPECT_EQ(read_text(path + ".wav").substr(0, 4), "RIFF");
    std::string page = read_text(path + ".html");
    EXPECT_NE(page.find("</html>"), std::string::npos);
    // The page links the WAV beside it even where its script does not run.
    EXPECT_NE(page.find(std::string("<body data-page=\"") + c.link + ".html\">"),
              std::string::npos);
    EXPECT_NE(page.find(std::string(" src=\"") + c.link + ".wav\"></audio>"), std::string::npos);
    EXPECT_FALSE(file_exists(path + ".txt")) << "the summary is printed, not kept";
    EXPECT_EQ(read_text(path + ".json").rfind("{\"title\":\"my song.zsm\"", 0), 0u);
    // song3.zsm drops notes V1 keeps: the file as it plays with V1 is
    // beside it, and the page links it by its own name.
    EXPECT_GT(capture_seconds(path + "-v1.vgm"), 2.0);
    EXPECT_EQ(read_text(path + "-v1.wav").substr(0, 4), "RIFF");
    EXPECT_NE(page.find(std::string(" data-v1-wav=\"") + c.link + "-v1.wav\""), std::string::npos);
    EXPECT_NE(r.out.find("with V1: " + c.base + "-v1.wav"), std::string::npos) << r.out;
    // The summary, and where the sound is when there is no output.
    EXPECT_NE(r.out.find("What the card makes of my song.zsm"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PSG voices 12-15 dropped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No sound output found here: the sound is in " + c.base + ".wav"),
              std::string::npos)
        << r.out;
  }
}

// A mame that renders any capture as a WAV of nothing, at once: for tests
// about the capture alone.
std::string quick_mame_path(const std::string& dir) {
  std::string bin = dir + "/quick-mame";
  fs::create_directories(bin);
  write_text(bin + "/mame",
             "#!/bin/sh\n"
             "while [ $# -gt 0 ]; do\n"
             "  if [ \"$1\" = -wavwrite ]; then\n"
             "    { printf 'RIFF\\044\\0\\0\\0WAVE'; head -c 100 /dev/zero; } > \"$2\"\n"
             "  fi\n"
             "  shift\n"
             "done\n",
             true);
  return bin + ":" + std::getenv("PATH");
}

// "(the page switches to it)" only where the page has the run with V1:
// song3.zsm, whose voices 12 and 13 V1 plays, and sixteen voices at once,
// of which V1 keeps nothing more, through a program that leaves a capture
// with V1 beside the first either way.
TEST(PlayScript, SaysThePageSwitchesToV1OnlyWhereItDoes) {
  zsm::Stream crowded = zsm::all_sixteen(30);
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool v1;
  } cases[] = {{"song3.zsm", zsm::read_file(zsm::data_path("song3.zsm")), true},
               {"sixteen at once", zsm::build({}, crowded), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = fresh_dir("v1-twin");
    std::string program = dir + "/program";
    write_text(program,
               std::string("#!/bin/sh\n\"") + TALLOP_HOST_PROGRAM +
                   "\" \"$@\"\nstatus=$?\n"
                   "vgm=$(printf '%s' \"$TALLOP_SIM\" | tr ' ,' '\\n\\n' | sed -n 's/^vgm=//p')\n"
                   "[ -e \"${vgm%.vgm}-v1.vgm\" ] || cp \"$vgm\" \"${vgm%.vgm}-v1.vgm\"\n"
                   "exit $status\n",
               true);
    write_text(dir + "/song.zsm", std::string(c.file.begin(), c.file.end()));
    ProcessResult r = play({"song.zsm"}, dir,
                           base_env({{"PATH", quick_mame_path(dir)}, {"TALLOP_PROGRAM", program}}));
    ASSERT_TRUE(r.exited(0)) << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("(the page switches to it)") != std::string::npos, c.v1) << r.out;
    EXPECT_EQ(file_exists(dir + "/song-v1.wav"), c.v1);
    EXPECT_EQ(read_text(dir + "/song.html").find(" data-v1-wav=\"") != std::string::npos, c.v1);
  }
}

TEST(PlayScript, AFileThatRepeatsForEverStopsWhereAsked) {
  struct Length {
    std::vector<std::string> options;
    double lo, hi;  // seconds of capture
  };
  // song3 is 112 ticks (1.86 s on timer B) after 0.3 s of discovery, and
  // loops whole.
  const Length cases[] = {
      {{"-r", "--seconds", "3"}, 3.0, 3.1},
      {{"--seconds=1.5", "-r"}, 1.5, 1.6},
      {{"-r"}, 120.0, 120.1},
      {{"-r0", "-r"}, 120.0, 120.1},
      {{"-r2"}, 5.8, 6.3},
      {{"-r256", "-r"}, 120.0, 120.1},
      {{"-r1", "-r"}, 4.0, 4.4},
  };
  for (const Length& c : cases) {
    std::string trace;
    for (const std::string& o : c.options) trace += o + " ";
    SCOPED_TRACE(trace);
    std::string dir = fresh_dir("repeat");
    std::vector<std::string> args = c.options;
    args.push_back(zsm::data_path("song3.zsm"));
    ProcessResult r = play(args, dir, base_env({{"PATH", quick_mame_path(dir)}}));
    ASSERT_TRUE(r.exited(0)) << r.status << "\n" << r.err;
    double s = capture_seconds(dir + "/song3.vgm");
    EXPECT_GE(s, c.lo);
    EXPECT_LE(s, c.hi);
  }
}

TEST(PlayScript, ARenderThatFailsIsSaid) {
  // With no sound output, and with a player already started on the sound
  // to come, which gets none and whose end is not the failure said.
  for (bool with_player : {false, true}) {
    SCOPED_TRACE(with_player ? "a player" : "no player");
    std::string dir = fresh_dir("render");
    std::string bin = dir + "/bin";
    fs::create_directories(bin);
    write_text(bin + "/mame", "#!/bin/sh\necho 'mame: something broke' >&2\nexit 1\n", true);
    write_text(bin + "/player", "#!/bin/sh\ncat > \"" + dir + "/played.wav\"\nexit 1\n", true);
    copy_song(dir, "song3.zsm");
    ProcessResult r = play({"song3.zsm"}, dir,
                           base_env({{"PATH", bin + ":" + std::getenv("PATH")},
                                     {"TALLOP_SOUND", with_player ? bin + "/player" : "none"}}));
    EXPECT_TRUE(r.exited(1)) << r.status;
    EXPECT_NE(r.err.find("play.sh: mame could not render the capture (exit status 1): mame: "
                         "something broke"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("could not play"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("capture: song3.vgm\nreport:  song3.html\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sound:"), std::string::npos);
    EXPECT_FALSE(file_exists(dir + "/song3.wav"));
    EXPECT_EQ(read_text(dir + "/played.wav"), "");
  }
}

std::string real_mame() {
  return file_exists("/usr/games/mame") ? "/usr/games/mame" : "/usr/bin/mame";
}

// A mame that renders as mame does, then, before it ends, waits for the
// player to have had sound (at most a minute) and notes whether it had.
void write_waiting_mame(const std::string& bin, const std::string& dir) {
  write_text(bin + "/mame",
             "#!/bin/sh\n" + real_mame() +
                 " \"$@\"\n"
                 "status=$?\n"
                 "case \" $* \" in *\" -wavwrite \"*)\n"
                 "  i=0\n"
                 "  while [ ! -e \"" +
                 dir +
                 "/heard\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
                 "  if [ -e \"" +
                 dir + "/heard\" ]; then echo before; else echo after; fi > \"" + dir +
                 "/sound came\"\n"
                 "esac\n"
                 "exit $status\n",
             true);
}

TEST(PlayScript, PlaysTheSoundWhereThereIsAnOutput) {
  if (!have_mame()) GTEST_SKIP() << "mame is not installed";
  struct Output {
    const char* what;
    const char* cards;  // what aplay -l lists
    bool plays;
  };
  const Output cases[] = {
      {"an ALSA card", "card 0: Fake [Fake], device 0: Fake PCM [Fake PCM]\\n", true},
      {"no card", "", false},
  };
  for (const Output& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = fresh_dir("sound");
    std::string bin = dir + "/bin";
    fs::create_directories(bin);
    // A PipeWire and a PulseAudio that do not answer, an aplay that lists
    // the cards given and keeps what it was asked to play (noting when it
    // had the header and the first samples), and where it plays, a mame
    // that ends only once the player has had sound, or has waited for it
    // in vain.
    write_text(bin + "/pw-cli", "#!/bin/sh\nexit 1\n", true);
    write_text(bin + "/pactl", "#!/bin/sh\nexit 1\n", true);
    write_text(bin + "/aplay",
               std::string("#!/bin/sh\nif [ \"$1\" = -l ]; then printf '") + c.cards +
                   "'; exit 0; fi\n"
                   "cd \"" +
                   dir +
                   "\"\n"
                   "echo \"$@\" > played\n"
                   "head -c 4844 > played.wav\n"
                   "touch heard\n"
                   "cat >> played.wav\n",
               true);
    if (c.plays) write_waiting_mame(bin, dir);
    copy_song(dir, "song3.zsm");
    ProcessResult r =
        play({"song3.zsm"}, dir,
             base_env({{"TALLOP_SOUND", ""}, {"PATH", bin + ":" + std::getenv("PATH")}}));
    ASSERT_TRUE(r.exited(0)) << r.status << "\n" << r.err;
    // The WAV is mame's, as render.sh makes it.
    ASSERT_TRUE(run_process({"bash", std::string(TALLOP_SOURCE_DIR) + "/scripts/render.sh",
                             "song3.vgm", "rendered.wav"},
                            dir, {{"MAME", real_mame()}})
                    .exited(0));
    EXPECT_TRUE(read_text(dir + "/song3.wav") == read_text(dir + "/rendered.wav"));
    if (c.plays) {
      EXPECT_EQ(read_text(dir + "/played"), "-q -\n");
      EXPECT_EQ(read_text(dir + "/sound came"), "before\n") << "the player had no sound until "
                                                               "the render had ended";
      EXPECT_TRUE(read_text(dir + "/played.wav") == read_text(dir + "/song3.wav"))
          << "the player did not get the WAV as made";
      EXPECT_NE(r.out.find("Playing song3.wav (0:04)"), std::string::npos) << r.out;
    } else {
      EXPECT_FALSE(file_exists(dir + "/played"));
      EXPECT_NE(r.out.find("No sound output found here: the sound is in song3.wav"),
                std::string::npos)
          << r.out;
    }
  }
}

// play.sh in a terminal of its own, in dir, typed Ctrl-C once ready(what
// it has written) holds (a minute at most); what it wrote and its status.
struct TerminalRun {
  int status = -1;
  std::string out;
};

TerminalRun ctrl_c_when(const std::vector<std::string>& args, const std::string& dir,
                        const Env& env, const std::function<bool(const std::string&)>& ready) {
  termios mode{};
  cfmakeraw(&mode);
  mode.c_lflag |= ICANON | ECHO | ISIG;
  mode.c_oflag |= OPOST | ONLCR;
  mode.c_cc[VINTR] = 3;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, &mode, nullptr);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& kv : env) {
      if (kv.second.empty()) {
        unsetenv(kv.first.c_str());
      } else {
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
    }
    std::vector<char*> argv = {const_cast<char*>("bash"), const_cast<char*>(SCRIPT.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("bash", argv.data());
    _exit(127);
  }
  TerminalRun run;
  auto drain = [&](int ms) {
    char buf[4096];
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      run.out.append(buf, static_cast<size_t>(n));
      ms = 10;
    }
  };
  auto t0 = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  while (!ready(run.out) && seconds() < 60) drain(100);
  if (ready(run.out)) {
    EXPECT_EQ(write(master, "\x03", 1), 1);
  } else {
    ADD_FAILURE() << "never ready for Ctrl-C:\n" << run.out;
    kill(pid, SIGINT);
  }
  while (waitpid(pid, &run.status, WNOHANG) != pid) {
    drain(100);
    if (seconds() > 120) {
      kill(pid, SIGKILL);
      waitpid(pid, &run.status, 0);
      ADD_FAILURE() << "play.sh did not end:\n" << run.out;
    }
  }
  drain(10);
  close(master);
  return run;
}

TEST(PlayScript, CtrlCDuringRealTimePlayKeepsWhatWasPlayed) {
  if (!have_mame()) GTEST_SKIP() << "mame is not installed";
  std::string dir = fresh_dir("ctrlc");
  copy_song(dir, "song3.zsm");
  std::chrono::steady_clock::time_point looped{};
  // Past the first pass of the song, 2.5 s into the second.
  TerminalRun run =
      ctrl_c_when({"--real", "-r", "song3.zsm"}, dir, base_env(), [&](const std::string& out) {
        if (out.find("Loop") == std::string::npos) return false;
        auto now = std::chrono::steady_clock::now();
        if (looped == std::chrono::steady_clock::time_point{}) looped = now;
        return now - looped >= std::chrono::milliseconds(2500);
      });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 130) << run.status << "\n"
                                                                       << run.out;
  EXPECT_NE(run.out.find("capture: song3.vgm\r\nsound:   song3.wav\r\nreport:  song3.html"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Stopped by Ctrl-C"), std::string::npos) << run.out;
  double s = capture_seconds(dir + "/song3.vgm");
  EXPECT_GT(s, 2.5);
  EXPECT_LT(s, 10.0);
  EXPECT_EQ(read_text(dir + "/song3.wav").substr(0, 4), "RIFF");
  EXPECT_NE(read_text(dir + "/song3.html").find("</html>"), std::string::npos);
}

TEST(PlayScript, CtrlCWhileTheSoundPlaysStopsThePlayer) {
  if (!have_mame()) GTEST_SKIP() << "mame is not installed";
  std::string dir = fresh_dir("ctrlc-sound");
  copy_song(dir, "song3.zsm");
  // A player that takes the first of the sound, notes its process and
  // plays on, the time of any song.
  write_text(
      dir + "/player",
      "#!/bin/sh\nhead -c 4844 > /dev/null\necho $$ > \"" + dir + "/player.pid\"\nexec sleep 600\n",
      true);
  TerminalRun run = ctrl_c_when({"song3.zsm"}, dir, base_env({{"TALLOP_SOUND", dir + "/player"}}),
                                [](const std::string& out) {
                                  return out.find("\rPlaying song3.wav  ") != std::string::npos;
                                });
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 130) << run.status << "\n"
                                                                       << run.out;
  EXPECT_NE(run.out.find("capture: song3.vgm\r\nsound:   song3.wav\r\nreport:  song3.html"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(read_text(dir + "/song3.wav").substr(0, 4), "RIFF");
  EXPECT_NE(read_text(dir + "/song3.html").find("</html>"), std::string::npos);
  // The player was ended with play.sh (a process of no parent is gone or
  // left for init to reap, at once).
  std::string player = read_text(dir + "/player.pid");
  ASSERT_FALSE(player.empty());
  std::string state;
  for (int i = 0; i < 100; ++i) {
    std::string stat = read_text("/proc/" + std::to_string(std::atoi(player.c_str())) + "/stat");
    state = stat.empty() ? "gone" : stat.substr(stat.rfind(')') + 2, 1);
    if (state == "gone" || state == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(state == "gone" || state == "Z") << "the player is still there: " << state;
}

}  // namespace
