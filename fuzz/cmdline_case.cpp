// The command line: the whole program (tallop_main) with arbitrary arguments
// on a machine that the input also picks, with its output captured.
//
// The input (cmdline_input.h): the machine, a memory limit, other devices on
// the IRQ lines, a ZSM file, SAAYM and the arguments. Esc is pressed at
// 0.6 s of virtual time, so that every run ends.
//
// The run takes place in a folder of small files with one-letter names
// (make_cmdline_fixtures) and the input's file as "i", so that the
// arguments can name them.
//
// Checks: the output is one of the forms the front end prints (a matcher of
// their grammar, with the file name the last argument), the form fits the
// case (usage, help, card, file), the run ends within a bound of virtual
// time after Esc, and the end-of-run check of the machine finds nothing.
// And what the information block says is what played: the case gives the
// program its tick handlers (fuzz_cmdline_handlers below, its modules built
// with cmdline_handlers/handler_set.h), which note where each
// call came from. "SYSTEM timer": every tick in the system timer's
// interrupt. "YM2151 timer": every tick in the interrupt of one line, the
// line SAAYM names or the card's own, or in the foreground, which serves a
// timer-B tick whose interrupt never came. Where the timer ticks at all (the
// system timer, or timer B with the card's YM2151 at the port driven), no
// tick is missing while the file plays: from the start of the tick timer to
// the end of the file or Esc, ticks come at most two of the source's longest
// periods apart.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "cases.h"
#include "cmdline_handlers/handler_set.h"
#include "cmdline_input.h"
#include "discovery/card_discovery.h"
#include "flavour.h"
#include "frontend/stream_handlers.h"
#include "frontend/tallop.h"
#include "fuzz_support.h"
#include "hw/pc.h"
#include "music/zsm_player.h"
#include "sim/pc.h"

namespace {

constexpr sim::Picos ESC_AT = 600 * sim::PS_PER_MS;
// After Esc: the tick in progress, which at a port where no chip answers can
// take a whole byte budget of YM2151 writes that each wait out their bound
// (2048 x 514 us, 1.05 s); then the wait for the card's last tick
// (STOP_WAIT_MS) and the chips taken down; with room to spare.
constexpr sim::Picos AFTER_ESC = 1500 * sim::PS_PER_MS;

// The longest period of either tick source: timer B at 256 steps (register
// 0x12 at 0), the system timer at the BIOS's count.
constexpr uint32_t TIMER_B_LONGEST_STEPS = 256;
// Two periods: a tick whose interrupt came before the foreground had run
// again is served by the next one. Beyond them, what delays an interrupt
// that is due: other devices' handlers and the foreground's two looks at
// timer B's flag, each well under a millisecond.
constexpr sim::Picos TICK_GAP_SLACK = 5 * sim::PS_PER_MS;

// Bus line 2 arrives as IRQ 9, on the second controller's vectors.
constexpr uint8_t IRQ9_VECTOR = PIC2_VECTOR_BASE + sim::BUS_LINE2_IRQ - PIC_LINES;
// A tick served outside any interrupt.
constexpr int FOREGROUND = -1;

// The vector of the program's handler for a line: IRQ 9's BIOS handler
// passes bus line 2 on as interrupt 0Ah.
constexpr int line_vector(uint8_t line) {
  return PIC1_VECTOR_BASE + line;
}

// One call of the tick handlers.
struct TickCall {
  sim::Picos at = 0;
  sim::Picos end = 0;
  int from = FOREGROUND;    // the vector of the handler it came from
  bool stopped_it = false;  // the player played before the call and not after
};

std::vector<TickCall> g_ticks;
sim::Picos g_handlers_at = 0;  // when the program last took its handlers

// The vector of the interrupt the CPU is in now, from the interrupt log:
// the one taken from the foreground that is still running, or for IRQ 9,
// interrupt 0Ah where its BIOS handler has called the handler there.
int served_from() {
  const std::vector<sim::InterruptSpan>& log = sim::interrupt_log();
  // Interrupts taken from the foreground follow one another; what each
  // called comes after it.
  size_t top = log.size();
  while (top > 0 && log[top - 1].depth != 0) --top;
  if (top == 0 || log[top - 1].exit != UINT64_MAX) return FOREGROUND;
  const int taken = log[top - 1].vector;
  if (taken != IRQ9_VECTOR) return taken;
  const sim::Handler line2 = sim::vector(line_vector(PIC_CASCADE_LINE));
  for (size_t i = top; i < log.size(); ++i) {
    if (log[i].exit == UINT64_MAX && log[i].depth == 1 && log[i].handler == line2)
      return line_vector(PIC_CASCADE_LINE);
  }
  return taken;
}

template <typename Call>
auto noted(Call call) {
  TickCall t;
  t.at = sim::now();
  t.from = served_from();
  const bool playing = player_is_playing();
  auto result = call();
  t.end = sim::now();
  t.stopped_it = playing && !player_is_playing();
  g_ticks.push_back(t);
  return result;
}

void noted_tick() {
  noted([] {
    player_tick();
    return 0;
  });
}

uint16_t noted_ticks(uint16_t ticks) {
  return noted([ticks] { return player_ticks(ticks); });
}

// The folder of fixtures, and where the process was started.
std::string g_fixtures;
std::string g_home;

// A run still going well after Esc does not end: fail there, at once, rather
// than at the fuzzer's timeout.
class Deadline : public sim::Device {
 public:
  sim::Picos next_event() const override { return ESC_AT + 2 * AFTER_ESC; }
  void fire(sim::Picos) override {
    fuzz::fail("the run ends", "still going at twice the bound after Esc");
  }
};

struct FileFacts {
  bool opens = false;  // a regular file
  size_t size = 0;
  std::vector<uint8_t> head;  // its first 16 bytes, 0 where it has none
};

FileFacts facts(const std::string& name) {
  FileFacts f;
  f.head.assign(16, 0);
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return f;
  std::ifstream in(name, std::ios::binary);
  if (!in) return f;
  f.opens = true;
  f.size = static_cast<size_t>(st.st_size);
  in.read(reinterpret_cast<char*>(f.head.data()), 16);
  return f;
}

// Reads the output against the grammar of what the front end prints.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  bool lit(const std::string& t) {
    if (s_.compare(i_, t.size(), t) != 0) return false;
    i_ += t.size();
    return true;
  }
  // %u or %d: digits (a sign for %d), at least one.
  bool number(long& v, bool sign) {
    size_t j = i_;
    bool neg = false;
    if (sign && j < s_.size() && s_[j] == '-') {
      neg = true;
      ++j;
    }
    size_t d = j;
    long n = 0;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9' && j - d < 10)
      n = n * 10 + (s_[j++] - '0');
    if (j == d) return false;
    i_ = j;
    v = neg ? -n : n;
    return true;
  }
  // %0NX
  bool hex(unsigned& v, size_t digits) {
    if (i_ + digits > s_.size()) return false;
    unsigned n = 0;
    for (size_t k = 0; k < digits; ++k) {
      char c = s_[i_ + k];
      if (c >= '0' && c <= '9') {
        n = n * 16 + static_cast<unsigned>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        n = n * 16 + static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    i_ += digits;
    v = n;
    return true;
  }
  bool at_end() const { return i_ == s_.size(); }

 private:
  const std::string& s_;
  size_t i_ = 0;
};

std::string quote(const std::string& s) {
  std::string q;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      q += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      q += b;
    }
  }
  return q;
}

struct Case {
  std::vector<std::string> args;
  bool card_found = false;  // where discovery can find it
  bool mem_limited = false;
  // The lines timer B can tick on: SAAYM's, and without a port in SAAYM the
  // card's, where the detection finds it.
  std::vector<uint8_t> lines;
  bool timer_b_there = false;  // the card's YM2151 at the port the program drives
  std::string out;
};

[[noreturn]] void bad(const Case& c, const std::string& why) {
  std::string d = why + "\n  output: \"" + quote(c.out) + "\"\n  arguments:";
  for (const std::string& a : c.args) d += " \"" + quote(a) + "\"";
  fuzz::fail("output is one of the front end's forms", d);
}

const std::string BANNER = std::string("TALLOP ") + TALLOP_VERSION_STRING + " by Brenk\n\n";

// Which tick source the information block names, where it is printed.
enum class Said { no_playback, ym2151, system };

Said check_output(const Case& c) {
  Reader r(c.out);
  if (c.args.empty()) {
    if (!r.lit("Usage:  TALLOP FILENAME.ZSM\n") || !r.at_end()) bad(c, "usage line expected");
    return Said::no_playback;
  }
  if (!r.lit(BANNER)) bad(c, "banner expected");
  if (c.args[0].compare(0, 2, "-h") == 0) {
    if (!r.lit("Usage: TALLOP" + std::to_string(BUILD_NUMBER) + " [options] FILENAME.ZSM\n\n") ||
        !r.lit("Where options can be:\n") ||
        !r.lit("-rN\tRepeat N times (if the ZSM repeats). -r only to repeat forever.\n") ||
        !r.at_end()) {
      bad(c, "help expected");
    }
    return Said::no_playback;
  }
  if (r.lit("TexElec SAAYM not found!\n")) {
    if (!r.at_end()) bad(c, "nothing after 'not found'");
    if (c.card_found) bad(c, "'not found' with a card to find");
    return Said::no_playback;
  }
  if (!c.card_found) bad(c, "'not found' expected");
  const std::string& name = c.args.back();
  if (!r.lit("Loading " + name)) bad(c, "'Loading' and the last argument expected");
  FileFacts f = facts(name);
  long n = 0;
  if (r.lit("\n")) {
    bool end = false;
    if (r.lit("Insufficient memory to load file!\n")) {
      bool fits = f.size > 0 && (!IMAGE_CHUNKED || f.size <= MAX_CHUNKS * CHUNK_BYTES);
      if (!f.opens || (fits && !c.mem_limited))
        bad(c, "'Insufficient memory' for a file that loads");
      end = true;
    } else if (r.lit("Unable to open " + name + "!\n")) {
      if (f.opens) bad(c, "'Unable to open' for a file that opens");
      end = true;
    } else if (r.lit("Version ") && r.number(n, false) &&
               r.lit(" ZSM files currently not supported.\n")) {
      if (n != f.head[2] || n == 1) bad(c, "the version printed is not the file's");
      end = true;
    } else if (r.lit("Nothing to play; no YM2151, VERA PSG data, or suitiable hardware to play "
                     "on.\n")) {
      end = true;
    } else if (r.lit("Bad data pointer!") ||
               (r.lit("Unknown error: ") && r.number(n, true) && r.lit("\n")) ||
               (r.lit("ram_load_file returned unknown value of ") && r.number(n, true) &&
                r.lit("\n"))) {
      bad(c, "a message for a result that cannot arise");
    }
    if (!end || !r.at_end()) bad(c, "one message after 'Loading' expected");
    return Said::no_playback;
  }
  long rate = 0;
  unsigned loop_low = 0;
  unsigned loop_high = 0;
  bool timer_b = false;
  if (!r.lit("\rPlaying " + name + "\n") || !r.lit("Version   : 1\n") || !r.lit("Tick Rate : ") ||
      !((timer_b = r.lit("YM2151")) || r.lit("SYSTEM")) || !r.lit(" timer @ ")) {
    bad(c, "the information block expected");
  }
  bool padded = r.lit(" ");
  if (!r.number(rate, false) || !r.lit("Hz\n") || !r.lit("Loop      : 0x") || !r.hex(loop_low, 4) ||
      !r.lit("(0x") || !r.hex(loop_high, 2) || !r.lit(")\n\n") || !r.at_end()) {
    bad(c, "the information block expected");
  }
  if (padded != (rate < 10)) bad(c, "the rate is printed in two places at least");
  if (!f.opens) bad(c, "playing a file that does not open");
  unsigned file_rate = f.head[12] | f.head[13] << 8;
  unsigned file_loop = f.head[3] | f.head[4] << 8;
  if (static_cast<unsigned long>(rate) != file_rate || loop_low != file_loop ||
      loop_high != f.head[5]) {
    bad(c, "the information block does not show the file's header");
  }
  return timer_b ? Said::ym2151 : Said::system;
}

std::string where(int from) {
  if (from == FOREGROUND) return "the foreground";
  char b[32];
  std::snprintf(b, sizeof b, "vector 0x%02X", from);
  return b;
}

[[noreturn]] void bad_ticks(const Case& c, const TickCall& t, const std::string& why) {
  char at[64];
  std::snprintf(at, sizeof at, "a tick at %.3f ms from ",
                static_cast<double>(t.at) / sim::PS_PER_MS);
  std::string d = why + ": " + at + where(t.from) + "\n  output: \"" + quote(c.out) + "\"";
  fuzz::fail("the information block names the tick source that played", d);
}

// The ticks against what the information block says.
void check_ticks(const Case& c, Said said) {
  if (said == Said::no_playback) return;
  int line = FOREGROUND;  // the one line whose interrupts serve ticks
  for (const TickCall& t : g_ticks) {
    if (said == Said::system) {
      if (t.from != PIC1_VECTOR_BASE) bad_ticks(c, t, "SYSTEM said, not from the system timer");
      continue;
    }
    if (t.from == FOREGROUND) continue;
    if (line == FOREGROUND) {
      for (uint8_t l : c.lines) {
        if (t.from == line_vector(l)) line = t.from;
      }
      if (line == FOREGROUND) bad_ticks(c, t, "YM2151 said, not from the card's line nor SAAYM's");
    } else if (t.from != line) {
      bad_ticks(c, t, "YM2151 said, from a second line");
    }
  }
  if (said == Said::ym2151 && !c.timer_b_there) return;
  // No tick missing while the file plays: from when the tick timer starts
  // (the program takes its handlers just before) to the end of the file or
  // Esc.
  const sim::Picos timer_b_longest = sim::muldiv(TIMER_B_LONGEST_STEPS * YM_TIMER_B_STEP_CLOCKS,
                                                 sim::PS_PER_S, sim::config().ym_clock_hz);
  const sim::Picos system_longest = sim::muldiv(PIT_FULL_COUNT, sim::PS_PER_S, PIT_INPUT_HZ);
  const sim::Picos gap_bound =
      2 * (said == Said::ym2151 ? timer_b_longest : system_longest) + TICK_GAP_SLACK;
  sim::Picos plays_until = ESC_AT;
  for (const TickCall& t : g_ticks) {
    if (t.stopped_it && t.end < plays_until) plays_until = t.end;
  }
  sim::Picos last = g_handlers_at;
  for (const TickCall& t : g_ticks) {
    if (t.at > plays_until) break;
    if (t.at > last + gap_bound)
      bad_ticks(c, t, "no tick since " + std::to_string(last / sim::PS_PER_US) + " us");
    last = std::max(last, t.end);
  }
  if (plays_until > last + gap_bound) {
    fuzz::fail("the tick source ticks while the file plays",
               "no tick from " + std::to_string(last / sim::PS_PER_US) + " us to " +
                   std::to_string(plays_until / sim::PS_PER_US) + " us\n  output: \"" +
                   quote(c.out) + "\"");
  }
}

}  // namespace

// The program's handlers: the chip drivers' and the player's own, the tick
// handlers noted (above).
StreamHandlers fuzz_cmdline_handlers() {
  g_handlers_at = sim::now();
  return StreamHandlers{ym_stream_write, psg_write, noted_tick, noted_ticks, nullptr};
}

void fuzz_cmdline_setup() {
  char dir[] = "/tmp/tallop-fuzz-cmdline-XXXXXX";
  char* cwd = getcwd(nullptr, 0);
  if (!cwd || !mkdtemp(dir) || chdir(dir) != 0) {
    std::perror("fixture folder");
    std::exit(1);
  }
  fuzz::make_cmdline_fixtures();
  g_fixtures = dir;
  g_home = cwd;
  std::free(cwd);
  // The fuzzer writes its logs and findings where it was started.
  if (chdir(g_home.c_str()) != 0) std::exit(1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_fixtures, ignored);
  });
}

int fuzz_cmdline_case(const uint8_t* data, size_t size) {
  fuzz::CmdlineInput input;
  if (!fuzz::decode_cmdline_input(data, size, input)) return 0;
  sim::Config cfg;
  cfg.card_present = input.card_present;
  cfg.card_irq = input.card_irq;
  cfg.card_port = input.card_port;
  // The devices as TALLOP_SIM gives them.
  std::string error;
  const std::string devices = fuzz::device_words(input);
  FUZZ_CHECK(sim::parse_config(devices.c_str(), cfg, error), devices + ": " + error);
  if (input.mem_limit_bytes != 0) {
    cfg.mem_limited = true;
    cfg.mem_limit_bytes = input.mem_limit_bytes;
  }
  cfg.keys.push_back({1, ESC_AT});

  Case c;
  fuzz::set_saaym(input.saaym_set ? input.saaym.c_str() : nullptr);
  c.args = input.args;

  CardConfig parsed = parse_saaym();
  // A SAAYM port is taken unverified, unless it would reach the PC's own
  // devices (below 0x100, also by wrapping past 0xFFFF): then, as without
  // one, the card is probed for at 0x200-0x270.
  const bool saaym_port = parsed.base_port >= 0x100 && parsed.base_port <= 0xFFF0;
  const bool probed = cfg.card_present && cfg.card_port >= 0x200 && cfg.card_port <= 0x270;
  c.card_found = saaym_port || probed;
  c.mem_limited = cfg.mem_limited;
  for (uint8_t line : {parsed.irq, saaym_port ? parsed.irq : cfg.card_irq}) {
    if (line != TICK_SOURCE_SYSTEM_TIMER && tick_source_served(line)) c.lines.push_back(line);
  }
  c.timer_b_there = cfg.card_present && (saaym_port ? parsed.base_port == cfg.card_port : probed);

  fuzz::boot(cfg);
  sim::interrupt_log_start();
  g_ticks.clear();
  g_handlers_at = 0;
  static Deadline deadline;
  sim::add_device(&deadline);
  std::vector<std::string> argv_text = c.args;
  argv_text.insert(argv_text.begin(), "TALLOP");
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The arguments name the fixtures from their folder.
  if (chdir(g_fixtures.c_str()) != 0) fuzz::fail("chdir", g_fixtures);
  fuzz::put_input_file(input);
  sim::console_capture(&c.out);
  int status = tallop_main(static_cast<int>(argv_text.size()), argv.data());
  sim::console_capture(nullptr);

  FUZZ_CHECK(status == 0, "exit status " + std::to_string(status));
  check_ticks(c, check_output(c));
  FUZZ_CHECK(sim::now() <= ESC_AT + AFTER_ESC,
             "ended at " + std::to_string(sim::now() / sim::PS_PER_MS) + " ms, Esc came at " +
                 std::to_string(ESC_AT / sim::PS_PER_MS) + " ms");
  std::string problems;
  for (const std::string& p : sim::end_of_run_problems()) problems += p + "; ";
  FUZZ_CHECK(problems.empty(), problems);
  if (chdir(g_home.c_str()) != 0) fuzz::fail("chdir", g_home);
  return 0;
}
