// The command line: the whole program (tallop_main) with arbitrary arguments
// on a machine that the input also picks, with its output captured.
//
// The input (cmdline_input.h): the machine, a memory limit, SAAYM and the
// arguments. Esc is pressed at 0.6 s of virtual time, so that every run ends.
//
// The run takes place in a folder of small files with one-letter names
// (make_cmdline_fixtures), so that the arguments can name them.
//
// Checks: the output is one of the forms the front end prints (a matcher of
// their grammar, with the file name the last argument), the form fits the
// case (usage, help, card, file), the run ends within a bound of virtual
// time after Esc, and the end-of-run check of the machine finds nothing.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cases.h"
#include "cmdline_input.h"
#include "discovery/card_discovery.h"
#include "flavour.h"
#include "frontend/tallop.h"
#include "fuzz_support.h"
#include "sim/pc.h"

namespace {

constexpr sim::Picos ESC_AT = 600 * sim::PS_PER_MS;
// After Esc: the tick in progress, which at a port where no chip answers can
// take a whole byte budget of YM2151 writes that each wait out their bound
// (2048 x 514 us, 1.05 s); then the wait for the card's last tick
// (STOP_WAIT_MS) and the chips taken down; with room to spare.
constexpr sim::Picos AFTER_ESC = 1500 * sim::PS_PER_MS;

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
  std::string out;
};

[[noreturn]] void bad(const Case& c, const std::string& why) {
  std::string d = why + "\n  output: \"" + quote(c.out) + "\"\n  arguments:";
  for (const std::string& a : c.args) d += " \"" + quote(a) + "\"";
  fuzz::fail("output is one of the front end's forms", d);
}

const std::string BANNER = std::string("TALLOP ") + TALLOP_VERSION_STRING + " by Brenk\n\n";

void check_output(const Case& c) {
  Reader r(c.out);
  if (c.args.empty()) {
    if (!r.lit("Usage:  TALLOP FILENAME.ZSM\n") || !r.at_end()) bad(c, "usage line expected");
    return;
  }
  if (!r.lit(BANNER)) bad(c, "banner expected");
  if (c.args[0].compare(0, 2, "-h") == 0) {
    if (!r.lit("Usage: TALLOP" + std::to_string(BUILD_NUMBER) + " [options] FILENAME.ZSM\n\n") ||
        !r.lit("Where options can be:\n") ||
        !r.lit("-rN\tRepeat N times (if the ZSM repeats). -r only to repeat forever.\n") ||
        !r.at_end()) {
      bad(c, "help expected");
    }
    return;
  }
  if (r.lit("TexElec SAAYM not found!\n")) {
    if (!r.at_end()) bad(c, "nothing after 'not found'");
    if (c.card_found) bad(c, "'not found' with a card to find");
    return;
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
    return;
  }
  long rate = 0;
  unsigned loop_low = 0;
  unsigned loop_high = 0;
  if (!r.lit("\rPlaying " + name + "\n") || !r.lit("Version   : 1\n") || !r.lit("Tick Rate : ") ||
      !(r.lit("YM2151") || r.lit("SYSTEM")) || !r.lit(" timer @ ")) {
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
}

}  // namespace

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
  for (const fuzz::Noise& n : input.noise)
    cfg.noise.push_back({n.line, n.every_ms * sim::PS_PER_MS});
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
  c.card_found =
      saaym_port || (cfg.card_present && cfg.card_port >= 0x200 && cfg.card_port <= 0x270);
  c.mem_limited = cfg.mem_limited;

  fuzz::boot(cfg);
  static Deadline deadline;
  sim::add_device(&deadline);
  std::vector<std::string> argv_text = c.args;
  argv_text.insert(argv_text.begin(), "TALLOP");
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The arguments name the fixtures from their folder.
  if (chdir(g_fixtures.c_str()) != 0) fuzz::fail("chdir", g_fixtures);
  sim::console_capture(&c.out);
  int status = tallop_main(static_cast<int>(argv_text.size()), argv.data());
  sim::console_capture(nullptr);

  FUZZ_CHECK(status == 0, "exit status " + std::to_string(status));
  check_output(c);
  FUZZ_CHECK(sim::now() <= ESC_AT + AFTER_ESC,
             "ended at " + std::to_string(sim::now() / sim::PS_PER_MS) + " ms, Esc came at " +
                 std::to_string(ESC_AT / sim::PS_PER_MS) + " ms");
  std::string problems;
  for (const std::string& p : sim::end_of_run_problems()) problems += p + "; ";
  FUZZ_CHECK(problems.empty(), problems);
  if (chdir(g_home.c_str()) != 0) fuzz::fail("chdir", g_home);
  return 0;
}
