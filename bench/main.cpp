// tallop_bench16 / tallop_bench32: what TALLOP costs and how well it keeps
// time, measured on the simulated PC, printed as Markdown.
//
//   tallop_bench32 [--data DIR] [--parts ticks,speed,accuracy,memory]
//                  [--runs N] [--mame PATH] [--before PROGRAM] [--brief]
//                  [--label TEXT]
//   tallop_bench32 --smoke [--data DIR]
//   tallop_bench32 --made DIR
//
// --before names another build of the host program (an earlier commit's
// tallop32, say): the speed table times it beside this one's, as a whole
// process on the same files, and checks that it gives the same captures.
// --made writes the files the measurements make (beside the bundled ones)
// into DIR, for playing them or timing another build on them.
//
// --smoke runs a few quick checks on one small file and fails when the
// simulation is not deterministic, a tick does more than its floor allows,
// the tick rate is not what the source gives, or the largest file the build
// can hold is not loaded.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "flavour.h"
#include "hw/saaym.h"
#include "measure.h"
#include "music/file_image.h"
#include "zsm_bytes.h"
#include "zsm_crowd.h"

namespace {

namespace fs = std::filesystem;

// Input clock of the PC's 8254 timer. part_accuracy and smoke work out the rates a tick source can
// reach from this figure.
constexpr double PIT_HZ = 1193181.0;
// Rate of the system timer at its full 16-bit divisor of 65,536, about 18.2065 Hz. It is both the
// slowest rate the 8254 can give and the rate the BIOS clock expects.
constexpr double BIOS_HZ = PIT_HZ / 65536.0;
// Above this a tick does work it need not do.
constexpr double RATIO_LIMIT = 1.10;
// The order matters, because callers pick by index: entry 0 (3.58 MHz) serves every tick
// measurement, entry 1 (4 MHz) the accuracy check in smoke. part_accuracy goes through both.
constexpr uint32_t YM_CLOCKS[2] = {CARD_YM_CLOCK_3_58MHZ_HZ, CARD_YM_CLOCK_4MHZ_HZ};
// All of these are 19 or more, so pit_rate never falls back to the BIOS rate for them, and timer
// B's q stays within 8 bits: the largest is 3906 / 50 = 78.
constexpr uint16_t ACCURACY_RATES[4] = {50, 60, 150, 240};
// ACCURACY_TEXT quotes this length, so change both together. At 240 Hz it makes a file of 24,000
// ticks.
constexpr uint32_t ACCURACY_SECONDS = 100;

// What the command line asks for. The defaults describe a full run over the bundled files, without
// mame and without a second program to compare.
struct Options {
  std::string data = TALLOP_TEST_DATA "/zsm";
  // Names are only ever compared in want(), so an unknown one selects nothing and raises no error.
  // The parts run in main's order, whatever the order given here.
  std::vector<std::string> parts = {"ticks", "speed", "accuracy", "memory"};
  // Rounds of the speed table only. The other parts measure each case once.
  int runs = 5;
  // Left empty, or naming something that is not executable, it drops the mame columns from the
  // speed table.
  std::string mame;
  std::string before;  // another build of the host program, timed beside this one
  std::string made;    // where --made writes the made files
  // Leaves out each part's title and explanation and keeps the line naming the build, the table
  // and the result lines.
  bool brief = false;
  bool smoke = false;
  std::string label;  // said of the build in the headings
};

bool want(const Options& o, const char* part) {
  return std::find(o.parts.begin(), o.parts.end(), part) != o.parts.end();
}

// Empty words are dropped, so "ticks,,speed" gives two parts and an empty text gives none.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string word;
  while (std::getline(in, word, sep)) {
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

// Exit status 2 means that nothing was measured, as when main cannot make its scratch directory.
// Status 1 is kept for a measurement or check that failed.
[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: tallop_bench%d [--data DIR] [--parts ticks,speed,accuracy,memory] "
               "[--runs N] [--mame PATH] [--before PROGRAM] [--brief] [--label TEXT]\n"
               "       tallop_bench%d --smoke [--data DIR]\n"
               "       tallop_bench%d --made DIR\n",
               BUILD_NUMBER, BUILD_NUMBER, BUILD_NUMBER);
  std::exit(2);
}

// Reads the options from left to right, so a repeated option keeps its last value. The modes are
// not checked against each other here: main looks at --made first, then at --smoke, then at the
// parts.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the word after the current option. It moves the loop's own i, caught by reference, so
    // the loop does not read the value as an option. An option with nothing after it ends in
    // usage(), which does not return.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--data") {
      o.data = value();
    } else if (a == "--parts") {
      o.parts = split(value(), ',');
    } else if (a == "--runs") {
      // atoi gives 0 for text that is no number, and the lower bound turns that, like 0 or a
      // negative count, into one run.
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--mame") {
      o.mame = value();
    } else if (a == "--before") {
      o.before = value();
    } else if (a == "--made") {
      o.made = value();
    } else if (a == "--brief") {
      o.brief = true;
    } else if (a == "--label") {
      o.label = value();
    } else if (a == "--smoke") {
      o.smoke = true;
    } else {
      usage();
    }
  }
  return o;
}

// Looks at dir itself and not at directories below it, and matches the extension exactly, in lower
// case.
std::vector<std::string> real_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".zsm") out.push_back(e.path().string());
  }
  // A directory is listed in no particular order. Sorting keeps the rows in the same order from
  // run to run and from build to build.
  std::sort(out.begin(), out.end());
  return out;
}

std::string base_name(const std::string& path) {
  return fs::path(path).filename().string();
}

// ---- Files made for the measurements ---------------------------------------

std::string write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Handing the path back lets a caller write a file and pass it on in one expression.
  return path;
}

// More PSG voices at once than the card has channels, voices 0-11 resting
// often: with V1 voices 12-15 move from channel to channel.
const char* const CROWD_FILE = "crowd16.zsm";
// This is a position in that list, so inserting or moving entries there changes which crowd is
// measured.
constexpr size_t CROWD_OWNERS_STACCATO = 4;  // of zsm::crowds()

std::vector<uint8_t> crowd_file() {
  return zsm::crowd_file(zsm::crowds()[CROWD_OWNERS_STACCATO]);
}

// A file that cannot be opened comes back as an empty vector, with no error. at_rate copes with
// that by checking the length before it touches the header.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// One mark write on every tick for seconds at rate: the capture then shows
// each tick at the sample it happened in.
std::vector<uint8_t> accuracy_file(uint16_t rate, uint32_t seconds) {
  zsm::Header h;
  h.fm_channel_mask = 0x01;
  h.psg_channel_mask = 0;
  h.tick_rate = rate;
  zsm::Stream s;
  // The product is 32 bits wide: 240 Hz for 100 s is 24,000 ticks, and so 24,000 marks.
  uint32_t ticks = rate * seconds;
  for (uint32_t i = 0; i < ticks; ++i) {
    // The value runs from 1 to 255 and round again, so it is never 0 and two marks in a row always
    // differ: tick 0 writes 1, tick 254 writes 255, tick 255 writes 1. The delay of one after each
    // write leaves exactly one mark per tick.
    s.ym(bench::MARK_REGISTER, static_cast<uint8_t>(1 + i % 255)).delay(1);
  }
  s.end();
  return zsm::build(h, s);
}

// A bundled file played at another tick rate: its stream as it is, the
// header's rate changed.
std::vector<uint8_t> at_rate(const std::string& path, uint16_t rate) {
  std::vector<uint8_t> b = read_file(path);
  // The rate lies in bytes 12 and 13, low byte first: 240 becomes 0xF0, 0x00. A file too short to
  // have a header is returned unchanged.
  if (b.size() >= ZSM_HEADER_BYTES) {
    b[12] = static_cast<uint8_t>(rate);
    b[13] = static_cast<uint8_t>(rate >> 8);
  }
  return b;
}

// A file of exactly size bytes that plays one tick and ends: the rest is
// bytes behind the end of the data.
std::vector<uint8_t> sized_file(uint32_t size) {
  zsm::Stream s;
  s.ym(0x08, 0x00).end();
  std::vector<uint8_t> b = zsm::build(zsm::Header{}, s);
  // resize only pads while size is at least the length of the built file; a smaller size would cut
  // off the header or the stream. The callers ask for 512 KiB and more.
  b.resize(size, 0);
  return b;
}

// ---- What the sources can give -----------------------------------------------

double pit_rate(uint16_t rate) {
  // The 8254's divisor has 16 bits. 1,193,181 / 19 = 62,799 still fits and 1,193,181 / 18 = 66,287
  // does not, so slower files get ticks at the BIOS rate.
  if (rate < 19) return BIOS_HZ;
  // The inner division is done in integers because the chip takes only whole divisors. At 150 Hz
  // the divisor is 7,954, which gives 150.0102 Hz and not 150.
  return PIT_HZ / static_cast<double>(static_cast<uint32_t>(PIT_HZ) / rate);
}

// Timer B as the driver sets it: q = steps / rate, register 0x12 = 256 - q.
double timer_b_rate(uint16_t rate, uint8_t ym_mode, uint32_t ym_hz) {
  // Steps a second at the chip's clock / 1024, cut to a whole number: 4,000,000 / 1024 = 3906.25
  // and 3,579,545 / 1024 = 3495.65. Mode 1 stands for 4 MHz, anything else for 3.58 MHz.
  uint32_t steps = ym_mode == 1 ? 3906 : 3495;
  uint32_t q = steps / rate;
  // The register is 8 bits wide, so 256 - nb below gives q back only for q from 1 to 256. Rates
  // from 16 up to the number of steps keep it in that range.
  uint32_t nb = (256 - q) & 0xFF;
  // At 150 Hz and 4 MHz, q = 3906 / 150 = 26 and the register holds 230, so the rate is 4,000,000
  // / (1024 x 26) = 150.24 Hz. The real clock is used here, not the rounded steps.
  return static_cast<double>(ym_hz) / (1024.0 * (256 - nb));
}

double chained_bios_rate(double tick_hz, uint16_t rate) {
  // Such files already tick at the BIOS rate, so the BIOS handler is due on every tick.
  if (rate < 19) return tick_hz;
  // The factor 14.065 is about 256 / 18.2, so adding 256 a tick passes the threshold some 18.2
  // times a second. At 60 Hz the threshold is 843, and 60.0011 x 256 / 843 = 18.221 Hz. The
  // product fits 32 bits for every 16-bit rate.
  uint32_t threshold = static_cast<uint32_t>(rate) * 14065u / 1000u;
  return tick_hz * 256.0 / threshold;
}

// ---- Output --------------------------------------------------------------------

void heading(const Options& o, int number, const char* title, const char* text) {
  // The text goes through %s and not in as the format, because the explanations may contain
  // percent signs.
  if (!o.brief) std::printf("## %d. %s\n\n%s\n", number, title, text);
  std::printf("### TALLOP%d%s%s\n\n", BUILD_NUMBER, o.label.empty() ? "" : ", ", o.label.c_str());
}

// Takes its own copy, since sorting would otherwise disturb the caller's order of runs. The vector
// must not be empty; part_speed checks that first. An even count gives the mean of the middle two:
// 10, 12, 13, 20 gives 12.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- 1. Time in interrupt context -------------------------------------------

const char* const TICKS_TEXT =
    "Virtual time from the CPU's entry into the tick interrupt to its interrupt return, as the\n"
    "simulated PC records it, for every tick of a whole play-through (discovery and the BIOS\n"
    "clock's own interrupts not counted). Sources: `irq=0` (the card's line not wired: system\n"
    "timer, IRQ 0) and `irq=5` (timer B on the card's line), YM2151 at 3.579545 MHz; on the\n"
    "card's line also with `SAAYM=V1` (PSG voices 0-11 on their own SAA1099 channels, 12-15 on\n"
    "those they leave silent).\n"
    "Besides the bundled files, crowd16.zsm: sixteen PSG voices at once whose voices 0-11\n"
    "rest often and briefly (tests/support/zsm_crowd.h), so that with V1 voices 12-15 move\n"
    "from channel to channel as 0-11 take theirs back.\n"
    "\n"
    "The floor is what the tick must do on the bus, laid out as fast as the bus allows (one\n"
    "port access is 1 us): per YM2151 write a status read that finds the chip ready, which\n"
    "cannot come before 64 chip clocks after the previous data write, then the address\n"
    "write, a status read and the data write; per SAA1099 write its two port writes; per\n"
    "tick the card's status read, the end of interrupt and the timer-B restart (itself a\n"
    "YM2151 write) on the card line, or the end of interrupt alone on the system timer (by\n"
    "the tick handler or by the BIOS handler it chains to; the chaining decision itself\n"
    "takes no bus cycle). The busy time is counted only as far as it is left when the write\n"
    "comes: the first write of a tick finds the chip idle. Ratio = time / floor. The\n"
    "\"max\" column is the largest ratio of any single tick.\n\n";

// Measures each file on three sources and prints a row for each. The part fails when a run fails
// or when a single tick exceeds RATIO_LIMIT, even if the file's mean is well below it.
bool part_ticks(const Options& o, const std::vector<std::string>& files) {
  heading(o, 1, "Time in interrupt context per tick", TICKS_TEXT);
  std::printf(
      "| file | source | ticks | period ms | mean us | floor us | ratio | worst us | floor us | "
      "ratio | max | worst / period | mean / period |\n"
      "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  double highest = 0;
  std::string where;
  bool ok = true;
  // The sources, and the card's line with SAAYM's V1 (shared channels).
  const struct {
    uint8_t irq;
    bool shared;
    const char* name;
  } sources[] = {{0, false, "IRQ 0"}, {5, false, "card IRQ 5"}, {5, true, "card IRQ 5, V1"}};
  for (const std::string& f : files) {
    for (const auto& source : sources) {
      const uint8_t irq = source.irq;
      bench::TickStats s{};
      // The setting is in the environment for this one measurement only. It is taken out again
      // straight after, whether or not the run succeeded, so that the next source starts from the
      // state main set up.
      if (source.shared) setenv("SAAYM", "V1", 1);
      // s.ok is looked at only when the call itself succeeded. Both have to hold before the
      // figures in s are used.
      bool measured = bench::measure_ticks(f, irq, YM_CLOCKS[0], s) && s.ok;
      unsetenv("SAAYM");
      if (!measured) {
        std::printf("| %s | %s | run failed | | | | | | | | | | |\n", base_name(f).c_str(),
                    source.name);
        ok = false;
        // Leaves the figures of a failed run out of the divisions below and out of the highest
        // ratio. The failure is carried by ok alone.
        continue;
      }
      std::printf(
          "| %s | %s | %u | %.3f | %.2f | %.2f | %.3f | %.1f | %.1f | %.3f | %.3f | %.2f%% | "
          "%.3f%% |\n",
          base_name(f).c_str(), source.name, s.ticks, s.period_us / 1000, s.mean_us,
          s.mean_floor_us, s.mean_us / s.mean_floor_us, s.worst_us, s.worst_floor_us,
          s.worst_us / s.worst_floor_us, s.max_ratio, 100 * s.worst_us / s.period_us,
          100 * s.mean_us / s.period_us);
      if (s.max_ratio > highest) {
        highest = s.max_ratio;
        where =
            base_name(f) + (irq ? ", card line" : ", system timer") + (source.shared ? ", V1" : "");
      }
    }
  }
  std::printf("\nHighest ratio of any tick: %.3f (%s); limit %.2f: %s.\n\n", highest, where.c_str(),
              RATIO_LIMIT, highest <= RATIO_LIMIT ? "met" : "NOT MET");
  // Both conditions are needed: if every run failed, highest is still 0 and would pass the limit
  // by itself.
  return ok && highest <= RATIO_LIMIT;
}

// ---- 2. Speed of the simulation -------------------------------------------------

const char* const SPEED_TEXT =
    "Wall time of a whole `speed=max` run of each file as `tallop` makes it (machine reset,\n"
    "card discovery with its IRQ and clock measurement, loading, playback to the end of the\n"
    "stream, the capture written to a file in memory (tmpfs), the end-of-run check), in a\n"
    "child of the benchmark process, so process start-up is not counted: the median and\n"
    "the best of the runs, which go round the files in turn. \"Run\" is the run's length\n"
    "in virtual time, discovery included; \"x real time\" = run / wall. Every run of a file\n"
    "gives the same capture, byte for byte (checked). With mame installed, `mame vgmplay`\n"
    "renders that capture to a WAV file (zero-filled ROMs for the chips it asks for and we\n"
    "do not use), timed as a whole process, start-up included, for the capture's length\n"
    "and 2 s more; the last columns are its wall time over our median and over the whole\n"
    "process's.\n"
    "\n"
    "Where the time goes: while the music waits for its next tick, the program's main loop\n"
    "asks whether it is still playing, checks the BIOS keyboard (5 us of virtual time) and\n"
    "lets the tick timer look for a lost timer-B interrupt (a status read on every 16th\n"
    "pass): about 200,000 passes per second of music, which were most of a run. The\n"
    "simulated PC skips them: where the last 96 passes repeat one pattern of at most\n"
    "32 passes that changes nothing but the clock (no write, no interrupt, no service, reads\n"
    "only of ports without side effects, the same answers), it moves the clock on by whole\n"
    "patterns up to the next device event, exactly where running them would have left it,\n"
    "so every capture stays byte for byte as it was. What is left is the passes after each\n"
    "event, until the pattern shows again (two repetitions of it), and the ticks themselves:\n"
    "in a dense song, the driver's polls of the YM2151's status before each write, about\n"
    "seventeen a write while the chip is busy. The clock runs on to the next device event\n"
    "while the interrupt flag is clear (inside the tick), and a polled status that the card\n"
    "says stands until the busy time ends is given again without asking the chip.\n"
    "\n"
    "The table's last two files are made here: gamemusic.zsm, the densest bundled file, at\n"
    "240 ticks a second (its writes four times as fast); and a song as dense as the densest\n"
    "real ones (tests/support/zsm_crowd.h): four minutes at 240 Hz of eight FM channels and\n"
    "eight PSG voices, 777,957 writes in 2,122,587 bytes, 184 of them in the busiest tick\n"
    "(a new instrument on every FM channel at once), every sounding channel's pitch or\n"
    "level moving on most ticks. `tallop_bench32 --made DIR` writes them. Link-time\n"
    "optimisation (`-DTALLOP_LTO=ON`, the build the host programs ship) inlines the calls\n"
    "into other source files; the speed is given for both builds. The run is the same,\n"
    "event for event, in both. The \"process\" columns time the host program (`tallop32`,\n"
    "with the report's recording handlers it ships with, no report asked) as a whole\n"
    "process on the same file, start-up and capture included, the median of as many runs\n"
    "(each checked to give the same capture), which is what mame is held against. With\n"
    "`--before` an earlier build of it is timed beside it the same way, its captures\n"
    "compared, and mame held against it too (the last column). The shortest files (2 to\n"
    "4 s of music) carry besides about half a\n"
    "millisecond that every run costs whatever its length: the machine's reset and first\n"
    "touches of memory, discovery, the chips brought up (the SAA1099 frequency table alone\n"
    "is 18,694 divisions), the capture written. Wall times on a shared machine vary from\n"
    "run to run by a third or more: bench.sh pins its runs to the cores `CPUS` names.\n"
    "\n";

// The made files of the speed table: the densest bundled file (by writes a
// second) at 240 ticks a second, four times as fast; and a song as dense as
// the densest real ones (zsm::dense_file(): four minutes at 240 Hz of eight
// FM channels and eight PSG voices, 778,000 writes).
const char* const FAST_FILE = "gamemusic240.zsm";
// part_speed finds the dense song's row by comparing base names with this, so the file has to be
// written under exactly this name.
const char* const DENSE_FILE = zsm::DENSE_FILE_NAME;
// What the speed table holds them to: the simulation against real time, and
// mame rendering a capture against the host program making it.
constexpr double GAMEMUSIC_GOAL = 5000;
// These goals are printed with "met" or "NOT MET" and do not enter part_speed's result, so a slow
// machine alone does not fail the benchmark.
constexpr double DENSE_GOAL = 5000;
constexpr double FAST_GOAL = 2000;
constexpr double MAME_GOAL = 150;

// Wall seconds of a host program playing zsm as a whole process, from its
// start (no shell before it) to its end, start-up and its capture included;
// negative when it failed.
double process_run(const std::string& program, const std::string& zsm, const std::string& vgm) {
  std::string sim = "TALLOP_SIM=speed=max vgm=" + vgm;
  // The child gets this process's environment with TALLOP_SIM replaced. The array holds bare
  // pointers into environ and into sim, so neither may change before the spawn.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    // The eleven characters compared include the equals sign, so a variable whose name merely
    // begins with TALLOP_SIM is kept. Dropping an inherited setting leaves the child with exactly
    // one.
    if (std::strncmp(*e, "TALLOP_SIM=", 11) != 0) env.push_back(*e);
  }
  env.push_back(&sim[0]);
  env.push_back(nullptr);
  // posix_spawn wants argument strings it can take as char*, hence the writable copies.
  std::string prog = program, file = zsm;
  char* argv[] = {&prog[0], &file[0], nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  // The actions are carried out in the order they were added: standard output goes to /dev/null
  // first, then standard error is made a copy of it. The other way round, the child's messages
  // would land in the Markdown on our standard output.
  posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &quiet, nullptr, argv, env.data());
  int status = 0;
  // The order of the tests matters: pid is meaningful only when the spawn succeeded, and status
  // only when waitpid returned that child. A child ended by a signal counts as failed, like one
  // with a non-zero exit status.
  bool ok =
      rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&quiet);
  // -1 cannot be mistaken for a time, since the clock is steady. Callers test the sign before they
  // use the value.
  return ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

// Seconds of sound mame is asked for: the capture and a little more, as
// scripts/render.sh asks.
uint32_t mame_seconds(uint32_t samples) {
  // 44,100 is the VGM sample rate, and the division drops the part of a second left over:
  // 4,450,000 samples are 100.9 s, which gives 100 + 2 = 102.
  return samples / 44100 + 2;
}

// Wall seconds of mame rendering the capture (scripts/render.sh, as play.sh
// renders); negative when it failed.
double mame_render(const std::string& mame, const std::string& vgm) {
  // Swaps the last four characters, so vgm must end in a three-letter extension with its dot:
  // song.zsm.vgm becomes song.zsm.wav.
  std::string wav = vgm.substr(0, vgm.size() - 4) + ".wav";
  std::string cmd = "MAME=" + mame + " bash " + std::string(TALLOP_SOURCE_DIR) +
                    "/scripts/render.sh " + vgm + " " + wav + " >/dev/null 2>&1";
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  struct stat st;
  // A zero exit status is not enough: the WAV file must also exist and hold something, or the time
  // would be that of a render that made no sound file.
  if (rc != 0 || stat(wav.c_str(), &st) != 0 || st.st_size == 0) return -1;
  // Frees the room in the scratch directory, which may be in memory, and keeps a later render from
  // finding this one's output.
  std::remove(wav.c_str());
  return std::chrono::duration<double>(t1 - t0).count();
}

const char* met(bool ok) {
  return ok ? "met" : "NOT MET";
}

// The largest file the build can load: TALLOP16's chunks, TALLOP32's one
// block.
bool build_holds(size_t bytes) {
  // Without chunks there is no limit to check here. With 16 chunks of 32 KiB, 524,288 bytes pass
  // and 524,289 do not.
  return !IMAGE_CHUNKED || bytes <= static_cast<size_t>(MAX_CHUNKS) * CHUNK_BYTES;
}

// The made files of the speed table the build can load, written into dir
// (all of them with every_one: TALLOP16 holds 512 KiB, less than the dense
// song).
std::vector<std::string> made_speed_files(const Options& o, const std::string& dir,
                                          bool every_one) {
  // The order of the two pushes is the order of the table's last rows, which SPEED_TEXT describes.
  std::vector<std::string> out;
  const std::string densest = o.data + "/gamemusic.zsm";
  // When the bundled file is missing, the fast version is left out without an error.
  if (access(densest.c_str(), R_OK) == 0)
    out.push_back(write_file(dir + "/" + FAST_FILE, at_rate(densest, 240)));
  // The song is built in any case, because its size decides whether this build can load it.
  std::vector<uint8_t> dense = zsm::dense_file();
  if (every_one || build_holds(dense.size()))
    out.push_back(write_file(dir + "/" + DENSE_FILE, dense));
  return out;
}

// Works in two passes: the first collects all runs of all files, the second prints the rows and
// lets mame render each capture once. It returns false for a failed run, for captures that differ,
// and for a --before program that fails or gives another capture. A failed mame render shows only
// in the table.
bool part_speed(const Options& o, const std::vector<std::string>& files,
                const std::string& scratch) {
  heading(o, 2, "Speed of the simulation", SPEED_TEXT);
  // A path that cannot be executed is treated like one not given: its columns disappear and the
  // rest is still measured.
  bool mame = !o.mame.empty() && access(o.mame.c_str(), X_OK) == 0;
  bool before = !o.before.empty() && access(o.before.c_str(), X_OK) == 0;
  // The runs go round the files, so that a spell of load on a shared machine
  // falls on all of them rather than on one file's runs; the whole-process
  // runs too, this build's and the earlier one's in turn.
  struct FileRuns {
    // Every round writes the same path again, and the file of the last round stays for mame_render
    // in the second pass.
    std::string vgm;
    std::vector<double> walls;
    std::vector<double> processes;
    // Failed runs of the earlier program are left out, so this may be shorter than processes, or
    // empty.
    std::vector<double> befores;
    // Capture of round 0, the reference for every later round and for the host program's own runs.
    std::vector<uint8_t> first_capture;
    bench::SpeedResult last{};
    // Once false, the file is skipped in the remaining rounds and its row reads as failed, even if
    // earlier rounds went well.
    bool ok = true;
    // Kept apart from ok so that a different capture from the earlier program marks only its own
    // column, and this build's times are still printed.
    bool same_as_before = true;
  };
  std::vector<FileRuns> runs(files.size());
  // The rounds are the outer loop and the files the inner one; swapping them would bring all runs
  // of a file together again.
  for (int i = 0; i < o.runs; ++i) {
    for (size_t k = 0; k < files.size(); ++k) {
      FileRuns& fr = runs[k];
      if (!fr.ok) continue;
      fr.vgm = scratch + "/" + base_name(files[k]) + ".vgm";
      if (!bench::measure_speed(files[k], fr.vgm, fr.last) || !fr.last.played) {
        fr.ok = false;
        continue;
      }
      fr.walls.push_back(fr.last.wall_s);
      std::vector<uint8_t> capture = read_file(fr.vgm);
      if (i == 0) {
        fr.first_capture = capture;
      } else if (capture != fr.first_capture) {
        fr.ok = false;  // the same run must give the same capture
      }
      // One path serves every file and both programs, so each capture has to be read back before
      // the next run writes over it.
      const std::string process_vgm = scratch + "/process.vgm";
      double p = process_run(TALLOP_HOST_PROGRAM, files[k], process_vgm);
      if (p < 0 || read_file(process_vgm) != fr.first_capture) {
        fr.ok = false;  // the host program gives the capture the benchmark's run gives
        continue;
      }
      fr.processes.push_back(p);
      if (before) {
        double b = process_run(o.before, files[k], process_vgm);
        if (b > 0) fr.befores.push_back(b);
        // Stays false after the first failure or difference, whatever later rounds give.
        fr.same_as_before = fr.same_as_before && b > 0 && read_file(process_vgm) == capture;
      }
    }
  }

  std::printf(
      "| file | run s | wall ms | x real time | best ms | x real time, best | process ms | "
      "process x real time |%s%s\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|%s%s\n",
      before ? " before: process ms | x real time | capture |" : "",
      mame ? (before ? " mame s | mame x real time | mame / ours | mame / process | before |"
                     : " mame s | mame x real time | mame / ours | mame / process |")
           : "",
      before ? "---:|---:|---|" : "",
      mame ? (before ? "---:|---:|---:|---:|---:|" : "---:|---:|---:|---:|") : "");
  // 0 stands for "no row for this file". The goals line uses it to tell whether the dense song was
  // played.
  double game_times = 0, dense_times = 0, dense_process_times = 0, fast_times = 0;
  // Larger than any real ratio, so the first render replaces it. If it is still there at the end,
  // no render succeeded and the mame goal is not printed.
  double least_mame_ratio = 1e300;
  std::string least_mame_file;
  bool ok = true;
  double slowest = 1e300;
  std::string slowest_file;
  for (size_t k = 0; k < files.size(); ++k) {
    const FileRuns& fr = runs[k];
    const std::string name = base_name(files[k]);
    // This also guards the lines below: median and min_element need at least one value each.
    if (!fr.ok || fr.walls.empty() || fr.processes.empty()) {
      std::printf("| %s | run failed or captures differ | | | | | | |%s%s\n", name.c_str(),
                  before ? " | | |" : "", mame ? (before ? " | | | | |" : " | | | |") : "");
      ok = false;
      continue;
    }
    double wall = median(fr.walls);
    double best = *std::min_element(fr.walls.begin(), fr.walls.end());
    double process = median(fr.processes);
    // The simulation counts picoseconds. A run of 120 s of virtual time whose median wall time is
    // 20 ms comes out at 6,000 times real time.
    double run_s = static_cast<double>(fr.last.virtual_ps) / 1e12;
    double times = run_s / wall;
    if (times < slowest) {
      slowest = times;
      slowest_file = name;
    }
    if (name == "gamemusic.zsm") game_times = times;
    if (name == DENSE_FILE) {
      dense_times = times;
      dense_process_times = run_s / process;
    }
    if (name == FAST_FILE) fast_times = times;
    std::printf("| %s | %.2f | %.1f | %.0f | %.1f | %.0f | %.1f | %.0f |", name.c_str(), run_s,
                wall * 1000, times, best * 1000, run_s / best, process * 1000, run_s / process);
    double before_process = fr.befores.empty() ? -1 : median(fr.befores);
    if (before) {
      if (fr.befores.empty()) {
        // Each branch, here and in the mame columns, has to print as many cells as the header has,
        // empty ones included, or the Markdown row breaks.
        std::printf(" failed | | |");
      } else {
        double b = median(fr.befores);
        std::printf(" %.1f | %.0f | %s |", b * 1000, run_s / b,
                    fr.same_as_before ? "the same" : "DIFFERS");
      }
      ok = ok && fr.same_as_before;
    }
    if (mame) {
      double m = mame_render(o.mame, fr.vgm);
      if (m < 0) {
        std::printf(" failed | | | |%s", before ? " |" : "");
      } else {
        std::printf(" %.2f | %.1f | %.0f | %.0f |", m, mame_seconds(fr.last.capture_samples) / m,
                    m / wall, m / process);
        if (before && before_process > 0) std::printf(" %.0f |", m / before_process);
        if (before && before_process <= 0) std::printf(" |");
        // Compared with the whole process and not with the median wall time, because mame's own
        // time includes its start-up too.
        if (m / process < least_mame_ratio) {
          least_mame_ratio = m / process;
          least_mame_file = name;
        }
      }
    }
    std::printf("\n");
  }
  std::printf("\nSlowest: %s at %.0f times real time.\n", slowest_file.c_str(), slowest);
  std::printf("Goals: gamemusic.zsm at %.0f times real time or more (%.0f: %s), ", GAMEMUSIC_GOAL,
              game_times, met(game_times >= GAMEMUSIC_GOAL));
  if (dense_times > 0) {
    std::printf("%s at %.0f or more (%.0f, %.0f as a whole process: %s), ", DENSE_FILE, DENSE_GOAL,
                dense_times, dense_process_times,
                met(dense_times >= DENSE_GOAL && dense_process_times >= DENSE_GOAL));
  } else {
    std::printf("%s not played (larger than this build loads), ", DENSE_FILE);
  }
  std::printf("%s at %.0f or more (%.0f: %s)", FAST_FILE, FAST_GOAL, fast_times,
              met(fast_times >= FAST_GOAL));
  if (mame && least_mame_ratio < 1e300) {
    std::printf(
        ", mame at least %.0f times slower than the whole process on each capture "
        "(%.0f at the least, %s: %s)",
        MAME_GOAL, least_mame_ratio, least_mame_file.c_str(), met(least_mame_ratio >= MAME_GOAL));
  }
  std::printf(".\n\n");
  // Goes to standard error as well, so that it can be seen while the Markdown is redirected to a
  // file.
  std::fprintf(stderr, "bench: slowest %s\n", slowest_file.c_str());
  return ok;
}

// ---- 3. Tick accuracy ----------------------------------------------------------------

const char* const ACCURACY_TEXT =
    "A file made for it at each tick rate: one YM2151 write (the mark) in every tick for\n"
    "100 s. The tick rate is measured over the whole play-through from the tick interrupts'\n"
    "entry times and from the capture (the VGM sample in which each mark write lies);\n"
    "\"source gives\" is what the source can physically do at the setting the program makes:\n"
    "the 8254 at 1,193,181 / divisor with divisor = 1,193,181 / rate, timer B at chip clock /\n"
    "1024 / q with q = 3495 / rate (3.579545 MHz) or 3906 / rate (4 MHz), the clock as\n"
    "discovery measured it. Tempo error: the measured rate against the file's own. BIOS: the\n"
    "day count's interrupts during playback (on the system timer, the ticks passed on to the\n"
    "BIOS handler), from the first to the last, against 1,193,181 / 65,536 = 18.2065 Hz;\n"
    "\"BIOS should get\" is the long-run rate of the chaining, tick rate x 256 / threshold\n"
    "with threshold = rate x 14065 / 1000 (on the card line the BIOS keeps its own timer).\n"
    "Over 100 s the BIOS figure is good to about 0.5 / (rate x 100) of the BIOS rate: the\n"
    "ticks passed on come in a pattern of 3 and 4 ticks (at 60 Hz), not evenly. Without a\n"
    "line there is no timer-B interrupt to measure the clock by, and 3.579545 MHz is\n"
    "assumed.\n\n";

// Plays one file per rate on both chip clocks and both tick sources. Only a run that fails makes
// the part fail: the errors are figures for the table, and the limits on them are in smoke.
bool part_accuracy(const Options& o, const std::string& scratch) {
  heading(o, 3, "Tick accuracy", ACCURACY_TEXT);
  std::printf(
      "| rate | YM2151 clock | source | clock found | ticks | source gives Hz | measured Hz "
      "(ticks) | measured Hz (capture) | vs source ppm | tempo error | BIOS Hz | BIOS should get "
      "| BIOS error |\n"
      "|---:|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  bool ok = true;
  for (uint16_t rate : ACCURACY_RATES) {
    std::string file = write_file(scratch + "/rate" + std::to_string(rate) + ".zsm",
                                  accuracy_file(rate, ACCURACY_SECONDS));
    for (uint32_t ym_hz : YM_CLOCKS) {
      for (uint8_t irq : {static_cast<uint8_t>(0), static_cast<uint8_t>(5)}) {
        bench::AccuracyResult r{};
        if (!bench::measure_accuracy(file, irq, ym_hz, r) || !r.ok) {
          std::printf("| %u | %u | irq %u | run failed | | | | | | | | | |\n", rate, ym_hz, irq);
          ok = false;
          continue;
        }
        // Follows the source the program found, not the one that was asked for, so the measured
        // rate is held against the timer that really made the ticks.
        double gives =
            r.irq_found == 0 ? pit_rate(rate) : timer_b_rate(rate, r.ym_mode_found, ym_hz);
        // The worse of the two ways of measuring, as a distance without sign in parts per million:
        // a rate off by 0.0001 of itself shows as 100.
        double worst_ppm =
            std::max(std::fabs(r.tick_hz / gives - 1), std::fabs(r.capture_hz / gives - 1)) * 1e6;
        // On the system timer the BIOS lives on the ticks passed on to it, so its due rate follows
        // from the rate the source gives. On the card line it keeps its own timer.
        double bios_due = r.irq_found == 0 ? chained_bios_rate(gives, rate) : BIOS_HZ;
        // The tempo error is against the file's rate and not the source's, so it can be large
        // while the ppm column is near 0. At 240 Hz and 3.579545 MHz, q = 3495 / 240 = 14 gives
        // 249.69 Hz, a tempo error of about +4.04%.
        std::printf(
            "| %u | %.6f MHz | %s | %s | %u | %.4f | %.4f | %.4f | %.1f | %+.3f%% | %.4f | %.4f | "
            "%+.3f%% |\n",
            rate, ym_hz / 1e6, r.irq_found == 0 ? "IRQ 0" : "card IRQ 5",
            r.irq_found == 0       ? "not measured"
            : r.ym_mode_found == 1 ? "4 MHz"
                                   : "3.58 MHz",
            r.ticks, gives, r.tick_hz, r.capture_hz, worst_ppm, 100 * (r.tick_hz / rate - 1),
            r.bios_hz, bios_due, 100 * (r.bios_hz / BIOS_HZ - 1));
      }
    }
  }
  std::printf("\n");
  return ok;
}

// ---- 4. Memory -----------------------------------------------------------------------

const char* const MEMORY_TEXT =
    "Peak of the DOS memory the program holds at once (`sim::dos_peak_bytes`) in a whole run\n"
    "of a file made to size, which plays one tick and ends (the rest of the file lies behind\n"
    "its end-of-data command). TALLOP16 holds at most 16 chunks of 32 KiB, so 524,288 bytes\n"
    "is the largest file it can load and one byte more is refused; TALLOP32 holds the file\n"
    "in one block, here 16 MiB. Besides the file the run holds the chunk arrays and the\n"
    "SAA1099 frequency table (37,388 bytes at 7.159 MHz).\n\n";

// Checks both sides of the limit where there is one: the largest file must play, and one byte more
// must be refused.
bool part_memory(const Options& o, const std::string& scratch) {
  heading(o, 4, "Memory", MEMORY_TEXT);
  std::vector<std::pair<uint32_t, bool>> sizes;  // size, expected to load
  if (IMAGE_CHUNKED) {
    uint32_t largest = static_cast<uint32_t>(MAX_CHUNKS) * CHUNK_BYTES;
    sizes = {{largest, true}, {largest + 1, false}};
  } else {
    // A single block has no chunk limit to reach, so there is no size here that is expected to be
    // refused.
    sizes = {{16u << 20, true}};
  }
  std::printf(
      "| file bytes | outcome | peak bytes | peak - file | all released |\n"
      "|---:|---|---:|---:|---|\n");
  bool ok = true;
  for (auto [size, loads] : sizes) {
    std::string file =
        write_file(scratch + "/size" + std::to_string(size) + ".zsm", sized_file(size));
    bench::MemoryResult r{};
    bool ran = bench::measure_memory(file, r);
    // A refused file must release its memory just as a played one does, so clean is asked for in
    // both cases.
    bool as_expected = ran && r.clean && (loads ? r.played : r.refused);
    ok = ok && as_expected;
    const char* outcome = !ran        ? "run failed"
                          : r.played  ? "played"
                          : r.refused ? "refused: \"Insufficient memory to load file!\""
                                      : "other";
    // Worked out only for a file that played, when the peak includes the whole file. After a
    // refusal the peak may be smaller than the file, and the unsigned difference would wrap round.
    std::string over = r.played ? std::to_string(r.peak_bytes - size) : "-";
    std::printf("| %u | %s | %zu | %s | %s |\n", size, outcome, r.peak_bytes, over.c_str(),
                r.clean ? "yes" : "no");
    // Removed before the next size is written, so that two files of this size never lie in the
    // scratch directory together.
    fs::remove(file);
  }
  std::printf("\n");
  return ok;
}

// ---- Smoke checks ----------------------------------------------------------------

bool check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

// Returns the process's exit status: 0 when every check passed, 1 otherwise. Every run has a
// result line, so a log shows which one failed.
int smoke(const Options& o, const std::string& scratch) {
  const std::string file = o.data + "/song3.zsm";
  bool ok = true;

  bench::SpeedResult a{}, b{};
  bool ran = bench::measure_speed(file, scratch + "/a.vgm", a) &&
             bench::measure_speed(file, scratch + "/b.vgm", b) && a.played && b.played;
  // ran comes first, so captures are compared only after both runs have played. The virtual length
  // has to agree as well, to the picosecond.
  ok &= check(ran && read_file(scratch + "/a.vgm") == read_file(scratch + "/b.vgm") &&
                  a.virtual_ps == b.virtual_ps,
              "two runs of song3.zsm give the same capture");
  if (ran) {
    std::printf("     %.1f s of virtual time in %.1f ms: %.0f times real time\n",
                a.virtual_ps / 1e12, a.wall_s * 1000, a.virtual_ps / 1e12 / a.wall_s);
  }

  const std::string crowd = write_file(scratch + "/" + CROWD_FILE, crowd_file());
  const struct {
    // Points at file or crowd above, which outlive the table.
    const std::string* file;
    uint8_t irq;
    bool shared;  // SAAYM's V1
  } tick_runs[] = {
      {&file, 0, false}, {&file, 5, false}, {&file, 2, false}, {&file, 5, true}, {&crowd, 5, true}};
  for (const auto& run : tick_runs) {
    const uint8_t irq = run.irq;
    const bool shared = run.shared;
    bench::TickStats s{};
    if (shared) setenv("SAAYM", "V1", 1);
    bool measured = bench::measure_ticks(*run.file, irq, YM_CLOCKS[0], s) && s.ok;
    unsetenv("SAAYM");
    std::string what = base_name(*run.file) + " on irq " + std::to_string(irq) +
                       (shared ? " with V1" : "") + ": no tick above the floor by more than 10%";
    // irq_found is checked too, because a run that fell back to another source could keep to the
    // limit without testing the one named.
    ok &= check(measured && s.irq_found == irq && s.max_ratio <= RATIO_LIMIT, what.c_str());
    if (measured) std::printf("     %u ticks, highest ratio %.3f\n", s.ticks, s.max_ratio);
  }

  std::string rate_file = write_file(scratch + "/rate150.zsm", accuracy_file(150, 2));
  for (uint8_t irq : {static_cast<uint8_t>(0), static_cast<uint8_t>(5)}) {
    bench::AccuracyResult r{};
    bool measured = bench::measure_accuracy(rate_file, irq, YM_CLOCKS[1], r) && r.ok;
    // The 1 is timer_b_rate's mode for 4 MHz and belongs with YM_CLOCKS[1]; change the two
    // together.
    double gives = irq == 0 ? pit_rate(150) : timer_b_rate(150, 1, YM_CLOCKS[1]);
    std::string what = "150 Hz on irq " + std::to_string(irq) +
                       " at 4 MHz: ticks and capture at the rate the source gives";
    // Without a line there is no timer-B interrupt to measure the clock by.
    bool clock_found = irq == 0 || r.ym_mode_found == 1;
    // The limits are 100 ppm for the tick interrupts and 1,000 ppm for the capture, which places
    // the marks in whole samples. The system timer gives 150.0102 Hz and timer B 150.24 Hz, some
    // 1,500 ppm apart, so a run on the wrong source fails both.
    ok &= check(measured && clock_found && std::fabs(r.tick_hz / gives - 1) < 1e-4 &&
                    std::fabs(r.capture_hz / gives - 1) < 1e-3,
                what.c_str());
    if (measured) {
      std::printf("     source %.4f Hz, ticks %.4f Hz, capture %.4f Hz\n", gives, r.tick_hz,
                  r.capture_hz);
    }
  }

  // Where the build has no chunk limit, 4 MiB stands in for the largest file, a quarter of what
  // part_memory uses.
  uint32_t largest = IMAGE_CHUNKED ? static_cast<uint32_t>(MAX_CHUNKS) * CHUNK_BYTES : 4u << 20;
  bench::MemoryResult m{};
  bool loaded = bench::measure_memory(write_file(scratch + "/big.zsm", sized_file(largest)), m);
  // The peak has to be at least the file's size, which shows that the whole file was held and not
  // just its beginning.
  ok &= check(loaded && m.played && m.clean && m.peak_bytes >= largest,
              "the largest file the build holds plays and is released");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // The card is found by probing, as most users run it.
  unsetenv("SAAYM");
  // Scratch files (the captures among them) in memory where there is a
  // tmpfs: a disk's write-back is no part of the simulation's speed.
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set and not empty wins, then /dev/shm if it can be written to, then /tmp.
  std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir_template = base + "/tallop-bench-XXXXXX";
  // mkdtemp writes the final name over the six X's in place, so it needs the string's own buffer,
  // and scratch may be copied from it only afterwards. Each process gets a directory of its own.
  if (!mkdtemp(&dir_template[0])) {
    std::perror("tallop_bench: scratch directory");
    return 2;
  }
  const std::string scratch = dir_template;
  int status = 0;
  if (!o.made.empty()) {
    // Passing true writes the dense song even when this build could not load it, since the files
    // may be meant for another build. The directory must already exist, because write_file does
    // not create one.
    std::vector<std::string> made = made_speed_files(o, o.made, true);
    made.push_back(write_file(o.made + "/" + CROWD_FILE, crowd_file()));
    for (const std::string& f : made) std::printf("%s\n", f.c_str());
  } else if (o.smoke) {
    status = smoke(o, scratch);
  } else {
    std::vector<std::string> files = real_files(o.data);
    bool ok = true;
    if (want(o, "ticks")) {
      // A copy, so that the crowd file appears in the ticks table only and not in the speed table.
      std::vector<std::string> with_crowd = files;
      with_crowd.push_back(write_file(scratch + "/" + CROWD_FILE, crowd_file()));
      // The call stands to the left of && so that the part runs even after an earlier one failed.
      // The same holds for the three parts below.
      ok = part_ticks(o, with_crowd) && ok;
    }
    if (want(o, "speed")) {
      std::vector<std::string> with_made = files;
      for (const std::string& made : made_speed_files(o, scratch, false)) with_made.push_back(made);
      ok = part_speed(o, with_made, scratch) && ok;
    }
    if (want(o, "accuracy")) ok = part_accuracy(o, scratch) && ok;
    if (want(o, "memory")) ok = part_memory(o, scratch) && ok;
    status = ok ? 0 : 1;
  }
  std::error_code ec;
  // With the error code passed in, a failed removal does not throw and leaves the exit status as
  // the measurements set it.
  fs::remove_all(scratch, ec);
  return status;
}
