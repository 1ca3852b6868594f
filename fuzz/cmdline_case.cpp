// The command line: the whole program (tallop_main) with arbitrary arguments
// on a machine that the input also picks, with its output captured.
//
// Input: byte 0 the machine, byte 1 the memory limit, then NUL-separated
// words: the first is the SAAYM value when byte 0 asks for one, the others
// are the arguments after the program's name.
//   byte 0 bit 0     no card
//   byte 0 bits 1-3  the card's IRQ line: 5, 0 (not wired), 2, 3, 7, 5, 5, 5
//   byte 0 bits 4-5  another device interrupting: none, on the card's line
//                    every 7 ms, on line 3 every 7 ms, on line 7 every 50 ms
//   byte 0 bit 6     SAAYM set (from the first word), else unset
//   byte 0 bit 7     the card at 0x300 (not among the probed ports)
//   byte 1           memory the program can allocate, in units of 512
//                    bytes; 0: no limit
// Esc is pressed at 0.6 s of virtual time, so that every run ends.
//
// The run takes place in a folder of small files with one-letter names
// (fixtures below), so that the arguments can name them.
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
#include "discovery/card_discovery.h"
#include "flavour.h"
#include "frontend/tallop.h"
#include "fuzz_support.h"
#include "pc.h"

namespace {

constexpr sim::Picos ESC_AT = 600 * sim::PS_PER_MS;
// After Esc: the tick in progress, which at a port where no chip answers can
// take a whole byte budget of YM2151 writes that each wait out their bound
// (2048 x 514 us, 1.05 s); then the wait for the card's last tick
// (STOP_WAIT_MS) and the chips taken down; with room to spare.
constexpr sim::Picos AFTER_ESC = 1500 * sim::PS_PER_MS;
constexpr size_t MAX_ARGS = 32;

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

std::vector<uint8_t> header(uint8_t version, uint32_t loop, uint8_t fm, uint16_t psg,
                            uint16_t rate) {
  return {0x7A,
          0x6D,
          version,
          static_cast<uint8_t>(loop),
          static_cast<uint8_t>(loop >> 8),
          static_cast<uint8_t>(loop >> 16),
          0,
          0,
          0,
          fm,
          static_cast<uint8_t>(psg),
          static_cast<uint8_t>(psg >> 8),
          static_cast<uint8_t>(rate),
          static_cast<uint8_t>(rate >> 8),
          0,
          0};
}

void put(const char* name, std::vector<uint8_t> head, const std::vector<uint8_t>& stream) {
  head.insert(head.end(), stream.begin(), stream.end());
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
}

void make_fixtures() {
  // A short song: one YM2151 write, then a loop section of two ticks.
  put("p", header(1, 20, 0xFF, 0xFFFF, 60), {0x41, 0x28, 0x4A, 0x81, 0x02, 0x3F, 0x82, 0x80});
  put("e", {}, {});
  put("1", {0x7A}, {});
  std::vector<uint8_t> short_header = header(1, 0, 0xFF, 0xFFFF, 60);
  short_header.pop_back();
  put("t", short_header, {});
  put("h", header(1, 0, 0xFF, 0xFFFF, 60), {});
  put("v", header(2, 0, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  put("n", header(1, 0, 0, 0, 60), {0x81, 0x80});
  // Loops without a delay: PSG writes, and the densest YM2151 writes.
  put("x", header(1, 16, 0xFF, 0xFFFF, 60), {0x00, 0x10, 0x01, 0x02, 0x02, 0x3F, 0x80});
  std::vector<uint8_t> dense = {0x7F};
  for (int i = 0; i < 63; ++i)
    dense.insert(dense.end(), {static_cast<uint8_t>(0x20 + (i & 7)), 0x00});
  dense.push_back(0x80);
  put("y", header(1, 16, 0xFF, 0xFFFF, 60), dense);
  // No end-of-data command; a loop point in the header, at the end, past it.
  put("z", header(1, 0, 0xFF, 0xFFFF, 60), {0x02, 0x3F, 0x81, 0x02, 0x00});
  put("l", header(1, 3, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  put("m", header(1, 18, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  put("o", header(1, 0xFFFFFF, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  // An extension that skips past the end.
  put("k", header(1, 16, 0xFF, 0xFFFF, 60), {0x81, 0x40, 0x3F, 0xEE});
  // Tick rates at the edges.
  put("0", header(1, 0, 0xFF, 0xFFFF, 0), {0x41, 0x28, 0x4A, 0x81, 0x80});
  put("f", header(1, 0, 0xFF, 0xFFFF, 65535), {0x41, 0x28, 0x4A, 0x81, 0x80});
  put("s", header(1, 0, 0xFF, 0xFFFF, 1), {0x41, 0x28, 0x4A, 0x81, 0x80});
  // Just over TALLOP16's 512 KiB; the data behind the end is never reached.
  std::vector<uint8_t> big(524289 - 16, 0);
  big[0] = 0x81;
  big[1] = 0x80;
  put("b", header(1, 0, 0xFF, 0xFFFF, 60), big);
  mkdir("d", 0755);
}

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
  make_fixtures();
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
  if (size < 2) return 0;
  const uint8_t machine = data[0];
  sim::Config cfg;
  cfg.card_present = (machine & 1) == 0;
  static const uint8_t lines[8] = {5, 0, 2, 3, 7, 5, 5, 5};
  cfg.card_irq = lines[(machine >> 1) & 7];
  cfg.card_port = (machine & 0x80) ? 0x300 : 0x220;
  switch ((machine >> 4) & 3) {
    case 1:
      if (cfg.card_irq != 0) cfg.noise.push_back({cfg.card_irq, 7 * sim::PS_PER_MS});
      break;
    case 2:
      cfg.noise.push_back({3, 7 * sim::PS_PER_MS});
      break;
    case 3:
      cfg.noise.push_back({7, 50 * sim::PS_PER_MS});
      break;
    default:
      break;
  }
  if (data[1] != 0) {
    cfg.mem_limited = true;
    cfg.mem_limit_bytes = data[1] * 512u;
  }
  cfg.keys.push_back({1, ESC_AT});

  std::vector<std::string> words;
  std::string w;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(w);
      w.clear();
    } else {
      w += static_cast<char>(data[i]);
    }
  }
  words.push_back(w);

  Case c;
  size_t first = 0;
  if (machine & 0x40) {
    fuzz::set_saaym(words[0].c_str());
    first = 1;
  } else {
    fuzz::set_saaym(nullptr);
  }
  for (size_t i = first; i < words.size() && c.args.size() < MAX_ARGS; ++i)
    c.args.push_back(words[i]);
  // An empty last word means "no more arguments": the input then can be
  // just the machine bytes.
  if (!c.args.empty() && c.args.back().empty()) c.args.pop_back();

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
