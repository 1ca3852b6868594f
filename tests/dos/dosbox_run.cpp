/*
 * Queues DOS commands and a machine description, turns them into dosbox.conf and RUN.BAT in a
 * scratch folder, starts DOSBox through the shell and reads the results back as text or samples.
 * The order matters: the machine is set first, then commands and card switches are queued, then
 * run() writes the files and starts DOSBox, and after that the output, log and recording can be
 * read. The log is the link between switching cards and checking them, since each card is found
 * there by its capture name. Checks here record non-fatal test failures, so the functions still
 * return a value to their caller.
 */
#include "dosbox_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "paths.h"

namespace dosbox {

namespace {

// The recording, in the run's folder.
const char* const WAVE_FILE = "sound.wav";

std::string hex(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

}  // namespace

bool installed() {
  return std::system("command -v dosbox >/dev/null 2>&1") == 0;
}

// Each noise and glitch entry becomes a word of its own here, while settings() joins them into one
// value. The default card gives "card=240 irq=5 ym=3579545 saa=7159090".
std::string Card::sim_words() const {
  char words[96];
  std::snprintf(words, sizeof words, "irq=%d ym=%u saa=%u", irq, ym_hz, saa_hz);
  std::string out = (base ? "card=" + hex(base) : std::string("card=none")) + " " + words;
  for (const std::string& n : noise) out += " noise=" + n;
  for (const std::string& g : glitch) out += " glitch=" + g;
  return out;
}

// The order of the pairs is fixed whatever the card holds, because switch_card compares two cards'
// settings index by index. The base is in hex without a prefix, the other numbers are decimal.
std::vector<std::pair<std::string, std::string>> Card::settings() const {
  auto words = [](const std::vector<std::string>& w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) out += (i ? " " : "") + w[i];
    return out;
  };
  return {{"base", base ? hex(base) : "none"},
          {"irq", std::to_string(irq)},
          {"ymclock", std::to_string(ym_hz)},
          {"saaclock", std::to_string(saa_hz)},
          {"noise", words(noise)},
          {"glitch", words(glitch)}};
}

const CardDosbox& card_dosbox() {
  // A function-local static, so the script runs at the first call and later calls reuse its
  // answer, a failure included.
  static const CardDosbox found = [] {
    CardDosbox c;
    std::string script = std::string(TALLOP_SOURCE_DIR) + "/scripts/dosbox-card.sh";
    std::string command = "bash " + shell_quote(script) + " --cached 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      int status = pclose(p);
      while (!out.empty() && out.back() == '\n') out.pop_back();
      // The path is the last line of the output, so anything the script prints before it is
      // skipped: "note\n/x/dosbox\n" gives "/x/dosbox". The trailing newlines had to go first, or
      // the last line would be empty.
      std::string last = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
      // An empty last line names no existing file, so a script that succeeds but prints nothing
      // also ends up in why_not.
      if (status == 0 && fs::exists(last)) {
        c.path = last;
      } else {
        c.why_not = out.empty() ? "scripts/dosbox-card.sh --cached failed" : out;
      }
    } else {
      c.why_not = "cannot run " + script;
    }
    return c;
  }();
  return found;
}

// Binary mode keeps CR LF as it stands, which the comparisons of line ends rely on. A file that
// cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting opened again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string line_starting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) return line;
  }
  // The placeholder names the prefix, so a failed comparison shows which line was missing.
  return "(no line " + prefix + ")";
}

// Expects bare LF line ends: text that already has CR LF would get a second CR.
std::string with_dos_line_ends(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// args goes into the command unquoted, so the shell splits it into words and the caller quotes
// what must stay together. An inherited SAAYM is removed first, so the result does not depend on
// the environment of the tests.
std::string host_output(const std::string& host_program, const fs::path& dir,
                        const std::string& args, const std::string& saaym, const std::string& sim) {
  fs::path out = dir / "host_output.txt";
  std::string command =
      "cd " + shell_quote(dir.string()) + " && env -u SAAYM TALLOP_SIM=" + shell_quote(sim) +
      (saaym.empty() ? "" : " SAAYM=" + shell_quote(saaym)) + " " + shell_quote(host_program) +
      " " + args + " > " + shell_quote(out.string()) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_text(out);
}

std::vector<std::string> differences(const std::string& before, const std::string& after) {
  std::vector<std::string> a;
  std::vector<std::string> b;
  std::istringstream in_a(before);
  std::istringstream in_b(after);
  for (std::string l; std::getline(in_a, l);) a.push_back(l);
  for (std::string l; std::getline(in_b, l);) b.push_back(l);
  std::vector<std::string> out;
  // Lines are paired by position, with no search for a match: one line inserted near the top makes
  // the lines after it differ too, unless neighbours are equal. The shorter text is filled up with
  // "(none)".
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::string x = i < a.size() ? a[i] : "(none)";
    std::string y = i < b.size() ? b[i] : "(none)";
    for (std::string* s : {&x, &y}) {
      if (!s->empty() && s->back() == '\r') s->pop_back();
    }
    if (x != y) out.push_back(x + " -> " + y);
  }
  return out;
}

std::vector<std::string> expect_as_before(const std::string& before, const std::string& after,
                                          const std::string& what) {
  // SYSSTATE prints the masks whatever the machine: without them the
  // snapshot was never taken, and two missing ones would be alike.
  EXPECT_NE(before.find("masks "), std::string::npos) << "no snapshot before it:\n" << before;
  std::vector<std::string> found = differences(before, after);
  // differences() drops line ends, so "a\r\n" and "a\n" give no entry there; this keeps the
  // comparison byte for byte.
  if (found.empty() && after != before) found.push_back("the same lines, other line ends");
  for (const std::string& d : found) ADD_FAILURE() << what << ": " << d;
  return found;
}

std::vector<std::string> Run::expect_as_before(const std::string& before_file,
                                               const std::string& after_file,
                                               const std::string& what) const {
  // The qualification is needed: inside the class the member's name hides the free function.
  return dosbox::expect_as_before(output(before_file), output(after_file), what);
}

Run::Run(const std::string& name, const std::vector<std::string>& programs)
    : dir_(scratch_path(name)) {
  fs::create_directories(dir_);
  // copy_file throws when the target exists, so two programs must not share a file name, even from
  // different folders.
  for (const std::string& p : programs) fs::copy_file(p, dir_ / fs::path(p).filename());
}

Run::~Run() {
  // HasFailure covers the whole current test, so a failure elsewhere in it keeps this folder as
  // well. The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!::testing::Test::HasFailure()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

void Run::file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(dir_ / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void Run::command(const std::string& line) {
  commands_.push_back(line);
}

bool Run::record_audio() {
  // Set even when the result is false; the caller must then not go on to run().
  machine_.audio = true;
  return !card_dosbox().path.empty();
}

void Run::program(const std::string& name, const std::string& args, const std::string& out) {
  command(name + (args.empty() ? "" : " " + args) + " > " + out);
  // ERRORLEVEL 1 holds for 1 and anything above. ERRORS.TXT gets the name of the output file, not
  // of the program.
  command("IF ERRORLEVEL 1 ECHO " + out + ">> ERRORS.TXT");
}

namespace {

// The DOSBox with the card: for the card, for a recording of the sound
// (its wave file), and where it is built for a run without the card that
// keeps no pace, with no card in it (the same DOSBox 0.74-3 and Game
// Blaster), to run unlocked; elsewhere stock DOSBox.
bool takes_card_dosbox(const Machine& m) {
  // The first two cases do not ask whether that DOSBox is built, so a test with a card or a
  // recording has to check card_dosbox().path beforehand.
  return m.has_card || m.audio || (!m.real_pace && !card_dosbox().path.empty());
}

// Empty for stock DOSBox, which has no such section. Only card 0 is described here; later cards
// arrive through the CONFIG commands of switch_card.
std::string card_section(const Machine& m, const std::string& capture, const fs::path& wave) {
  if (!takes_card_dosbox(m)) return "";
  std::ostringstream s;
  s << "[saaym]\n";
  if (m.has_card) {
    for (const auto& [name, value] : m.card.settings()) s << name << "=" << value << "\n";
    s << "capture=" << capture << "\n";
  } else {
    s << "base=none\n";
  }
  if (m.audio) s << "wave=" << wave.string() << "\n";
  s << "unlocked=" << (m.real_pace ? "false" : "true") << "\n";
  return s.str();
}

}  // namespace

bool Run::run(int timeout_s) {
  // Appended to the same list as the test's commands, so everything must be queued before run() is
  // called.
  command("ECHO end> END.TXT");
  const Machine& m = machine_;
  if (takes_card_dosbox(m) && !m.real_pace &&
      (m.cycles.rfind("max", 0) == 0 || m.cycles.rfind("auto", 0) == 0)) {
    ADD_FAILURE() << "cycles=" << m.cycles
                  << " unlocked stays at 3000 cycles/ms: fixed cycles, or real_pace";
    return false;
  }
  auto on_off = [](bool b) { return b ? "true" : "false"; };
  // No sound device: the mixer mixes on its own tick, AUDIO_RATE / 1000
  // frames every emulated millisecond, which is what the recording holds.
  std::ofstream conf(dir_ / "dosbox.conf");
  conf << "[sdl]\nfullscreen=false\noutput=surface\n"
       << "[dosbox]\nmachine=svga_s3\nmemsize=" << m.memsize_mb << "\n"
       << "[cpu]\ncore=normal\ncputype=auto\ncycles=" << m.cycles << "\n"
       << "[mixer]\nnosound=true\nrate=" << AUDIO_RATE << "\n"
       << "[midi]\nmpu401=none\nmididevice=none\n"
       << "[sblaster]\nsbtype=" << m.sbtype << "\nsbbase=220\nirq=" << m.sb_irq
       << "\ndma=1\nhdma=5\noplrate=31250\n"
       << "[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
       << "[dos]\nxms=" << on_off(m.xms) << "\nems=" << on_off(m.ems) << "\numb=" << on_off(m.umb)
       << "\n"
       << card_section(m, capture_setting(0), dir_ / WAVE_FILE) << "[autoexec]\nmount c \""
       << dir_.string() << "\"\nc:\nCALL C:\\RUN.BAT\nexit\n";
  conf.close();
  // A batch file of their own: DOSBox's AUTOEXEC holds at most 4 KiB, which
  // twenty program runs between their snapshots exceed.
  std::ofstream batch(dir_ / "RUN.BAT", std::ios::binary);
  // The file is opened as binary and the CR LF written out, so the batch file has DOS line ends on
  // any host.
  for (const std::string& c : commands_) batch << c << "\r\n";
  batch.close();
  const std::string dosbox = takes_card_dosbox(m) ? card_dosbox().path : "dosbox";
  // With HOME in the run's folder, settings in the user's home directory are not picked up; the
  // dummy SDL drivers need no display or sound device.
  std::string env =
      "HOME=" + shell_quote(dir_.string()) + " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy";
  std::string run = "cd " + shell_quote(dir_.string()) + " && env " + env + " timeout " +
                    std::to_string(timeout_s) + " " + shell_quote(dosbox) +
                    " -conf dosbox.conf -noconsole" + " > dosbox.log 2>&1";
  // timeout exits with a nonzero status when the time is up, so that case and a failing DOSBox
  // both give false.
  return std::system(run.c_str()) == 0;
}

std::string Run::capture_setting(size_t n) const {
  // Later cards' by a name in DOSBox's folder (the run's): CONFIG's
  // arguments are a DOS command tail, 127 characters at most.
  return n == 0 ? capture_path(0).string() : capture_path(n).filename().string();
}

fs::path Run::capture_path(size_t n) const {
  return dir_ / (n == 0 ? std::string("card.vgm") : "card" + std::to_string(n) + ".vgm");
}

// The card before is card(n - 1), the machine's own at the first switch, so machine().card must be
// final by then. Going from irq 5 to irq 7 queues capture=card1.vgm and then irq=7.
size_t Run::switch_card(const Card& next) {
  EXPECT_TRUE(machine_.has_card) << "a card switched in a DOSBox run without the card";
  const size_t n = cards();
  const auto before = card(n - 1).settings();
  const auto after = next.settings();
  auto set = [&](const std::string& name, const std::string& value) {
    command("Z:\\CONFIG -set saaym " + name + "=" + value + " > NUL");
  };
  set("capture", capture_setting(n));
  for (size_t i = 0; i < after.size(); ++i) {
    // Skipping equal settings saves restarts of the device. A list that becomes empty does differ,
    // and is set as "noise=" with no value.
    if (after[i].second != before[i].second) set(after[i].first, after[i].second);
  }
  switched_.push_back(next);
  return n;
}

std::string Run::card_log(size_t n) const {
  // The device's start names the capture, and each setting on the way to
  // this card's last one starts it again: its life is from its last start
  // naming its capture to the next start.
  const std::string log = read_text(dir_ / "dosbox.log");
  // The search runs from the end because a switch with several changed settings logs several
  // starts with the same capture name; the last one has them all.
  size_t at = log.rfind("capture to " + capture_setting(n) + "\n");
  if (at == std::string::npos) return "";
  at = log.rfind('\n', at);
  at = at == std::string::npos ? 0 : at + 1;
  size_t end = log.size();
  // Both markers begin with a line feed, so the card's own first line, which starts just after
  // one, cannot match. The earlier of the two ends the text, and next + 1 keeps the last line's
  // own line feed.
  for (const char* start : {"\nSAAYM: speed unlocked", "\nSAAYM: base "}) {
    size_t next = log.find(start, at);
    if (next != std::string::npos) end = std::min(end, next + 1);
  }
  return log.substr(at, end - at);
}

void Run::expect_card_started(size_t n) const {
  const Card& c = card(n);
  const std::string log = card_log(n);
  char started[128];
  std::snprintf(started, sizeof started,
                "SAAYM: base %03X, IRQ line %d, YM2151 at %u Hz, SAA1099s at %u Hz, capture to ",
                c.base, c.irq, c.ym_hz, c.saa_hz);
  // Compares the start of the log up to the capture name, which card_log has already matched. An
  // empty log, from a card that never started, fails here too.
  EXPECT_EQ(log.rfind(started, 0), 0u) << "card " << n << " not started as " << started << "\n"
                                       << log;
  if (!c.glitch.empty()) {
    EXPECT_NE(log.find(" glitches ("), std::string::npos)
        << "card " << n << " without its glitches\n"
        << log;
  }
}

std::string Run::output(const std::string& name) const {
  return read_text(dir_ / name);
}

// Tells a missing file from an empty one, which output() returns alike.
bool Run::has(const std::string& name) const {
  return fs::exists(dir_ / name);
}

namespace {

uint32_t little_endian(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  // Goes from the highest byte down, so the bytes 44 AC 00 00 give 0xAC44, 44100. The cast to
  // uint8_t stops a byte of 80h or more from being sign-extended over the others. The caller makes
  // sure that at + bytes lies within the string.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

}  // namespace

std::vector<double> Run::left_channel() const {
  // The device's file: the RIFF header, "fmt " (PCM), then "data".
  constexpr size_t HEADER = 44;
  constexpr uint32_t PCM = 1, CHANNELS = 2, BITS = 16, FRAME = CHANNELS * BITS / 8;
  const std::string wav = read_text(dir_ / WAVE_FILE);
  std::vector<double> left;
  // The size test comes first, so the field reads after it stay inside the string. Both length
  // fields must agree with the file's real size, which rejects a recording that was cut short or
  // whose header was not completed.
  bool ok = wav.size() >= HEADER && wav.compare(0, 4, "RIFF") == 0 &&
            wav.compare(8, 8, "WAVEfmt ") == 0 && wav.compare(36, 4, "data") == 0 &&
            little_endian(wav, 20, 2) == PCM && little_endian(wav, 22, 2) == CHANNELS &&
            little_endian(wav, 24, 4) == AUDIO_RATE && little_endian(wav, 34, 2) == BITS &&
            little_endian(wav, 40, 4) == wav.size() - HEADER &&
            little_endian(wav, 4, 4) == wav.size() - 8;
  if (!ok) {
    ADD_FAILURE() << "no recording of 16-bit stereo at " << AUDIO_RATE << " Hz in "
                  << (dir_ / WAVE_FILE) << " (" << wav.size() << " bytes)";
    return left;
  }
  // A frame is 4 bytes, left sample first, so the step skips the right one. The int16_t cast
  // restores the sign: FF FF becomes -1. Values stay in the range -32768 to 32767, unscaled, and
  // an incomplete last frame is dropped.
  for (size_t i = HEADER; i + FRAME <= wav.size(); i += FRAME)
    left.push_back(static_cast<int16_t>(little_endian(wav, i, 2)));
  return left;
}

}  // namespace dosbox
