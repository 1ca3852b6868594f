#include "dosbox_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "paths.h"

namespace dosbox {

namespace {

std::string hex(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

}  // namespace

bool installed() {
  return std::system("command -v dosbox >/dev/null 2>&1") == 0;
}

std::string Card::sim_words() const {
  char words[96];
  std::snprintf(words, sizeof words, "irq=%d ym=%u saa=%u", irq, ym_hz, saa_hz);
  std::string out = (base ? "card=" + hex(base) : std::string("card=none")) + " " + words;
  for (const std::string& n : noise) out += " noise=" + n;
  for (const std::string& g : glitch) out += " glitch=" + g;
  return out;
}

const CardDosbox& card_dosbox() {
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
      std::string last = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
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

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string line_starting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "(no line " + prefix + ")";
}

std::string with_dos_line_ends(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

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
  if (found.empty() && after != before) found.push_back("the same lines, other line ends");
  for (const std::string& d : found) ADD_FAILURE() << what << ": " << d;
  return found;
}

std::vector<std::string> Run::expect_as_before(const std::string& before_file,
                                               const std::string& after_file,
                                               const std::string& what) const {
  return dosbox::expect_as_before(output(before_file), output(after_file), what);
}

Run::Run(const std::string& name, const std::vector<std::string>& programs)
    : dir_(scratch_path(name)) {
  fs::create_directories(dir_);
  for (const std::string& p : programs) fs::copy_file(p, dir_ / fs::path(p).filename());
}

Run::~Run() {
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

void Run::program(const std::string& name, const std::string& args, const std::string& out) {
  command(name + (args.empty() ? "" : " " + args) + " > " + out);
  command("IF ERRORLEVEL 1 ECHO " + out + ">> ERRORS.TXT");
}

namespace {

// A run without the card that records no sound and keeps no pace takes the
// DOSBox with the card where it is built, with no card in it (the same
// DOSBox 0.74-3 and Game Blaster), to run unlocked; elsewhere stock DOSBox.
bool bare_card_dosbox(const Machine& m) {
  return !m.has_card && !m.audio && !m.real_pace && !card_dosbox().path.empty();
}

std::string card_section(const Machine& m, const fs::path& capture) {
  if (bare_card_dosbox(m)) return "[saaym]\nbase=none\nunlocked=true\n";
  if (!m.has_card) return "";
  // A recording is taken at the host's pace: ahead of it the mixer would
  // lose samples.
  bool unlocked = !m.audio && !m.real_pace;
  std::ostringstream s;
  s << "[saaym]\nbase=" << (m.card.base ? hex(m.card.base) : "none") << "\nirq=" << m.card.irq
    << "\nymclock=" << m.card.ym_hz << "\nsaaclock=" << m.card.saa_hz << "\nnoise=";
  for (size_t i = 0; i < m.card.noise.size(); ++i) s << (i ? " " : "") << m.card.noise[i];
  s << "\nglitch=";
  for (size_t i = 0; i < m.card.glitch.size(); ++i) s << (i ? " " : "") << m.card.glitch[i];
  s << "\ncapture=" << capture.string() << "\nunlocked=" << (unlocked ? "true" : "false") << "\n";
  return s.str();
}

}  // namespace

bool Run::run(int timeout_s) {
  command("ECHO end> END.TXT");
  const Machine& m = machine_;
  // CTest runs the suites side by side but for the recordings, which keep
  // pace only with a core of their own (cmake/dos.cmake: tallop_dos_tests).
  if (m.audio && std::getenv("TALLOP_DOSBOX_BESIDE_OTHERS")) {
    ADD_FAILURE() << "this run records DOSBox's sound beside other DOSBox runs: name its test in "
                     "its suite's SOUND filter (cmake/dos16.cmake, cmake/dos32.cmake)";
  }
  auto on_off = [](bool b) { return b ? "true" : "false"; };
  std::ofstream conf(dir_ / "dosbox.conf");
  conf << "[sdl]\nfullscreen=false\noutput=surface\n"
       << "[dosbox]\nmachine=svga_s3\nmemsize=" << m.memsize_mb << "\n"
       << "[cpu]\ncore=normal\ncputype=auto\ncycles=" << m.cycles << "\n"
       << "[mixer]\nnosound=" << on_off(!m.audio) << "\nrate=" << AUDIO_RATE
       << "\nblocksize=1024\nprebuffer=20\n"
       << "[midi]\nmpu401=none\nmididevice=none\n"
       << "[sblaster]\nsbtype=" << m.sbtype << "\nsbbase=220\nirq=" << m.sb_irq
       << "\ndma=1\nhdma=5\noplrate=31250\n"
       << "[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
       << "[dos]\nxms=" << on_off(m.xms) << "\nems=" << on_off(m.ems) << "\numb=" << on_off(m.umb)
       << "\n"
       << card_section(m, capture_path()) << "[autoexec]\nmount c \"" << dir_.string()
       << "\"\nc:\nCALL C:\\RUN.BAT\nexit\n";
  conf.close();
  // A batch file of their own: DOSBox's AUTOEXEC holds at most 4 KiB, which
  // twenty program runs between their snapshots exceed.
  std::ofstream batch(dir_ / "RUN.BAT", std::ios::binary);
  for (const std::string& c : commands_) batch << c << "\r\n";
  batch.close();
  const std::string dosbox = m.has_card || bare_card_dosbox(m) ? card_dosbox().path : "dosbox";
  fs::path raw = dir_ / "audio.raw";
  std::string env = "HOME=" + shell_quote(dir_.string()) + " SDL_VIDEODRIVER=dummy ";
  env += m.audio ? "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shell_quote(raw.string()) +
                       " SDL_DISKAUDIODELAY=23"
                 : "SDL_AUDIODRIVER=dummy";
  std::string run = "cd " + shell_quote(dir_.string()) + " && env " + env + " timeout " +
                    std::to_string(timeout_s) + " " + shell_quote(dosbox) +
                    " -conf dosbox.conf -noconsole" + " > dosbox.log 2>&1";
  return std::system(run.c_str()) == 0;
}

std::string Run::output(const std::string& name) const {
  return read_text(dir_ / name);
}

bool Run::has(const std::string& name) const {
  return fs::exists(dir_ / name);
}

std::vector<double> Run::left_channel() const {
  std::string raw = read_text(dir_ / "audio.raw");
  std::vector<double> left;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    auto lo = static_cast<uint8_t>(raw[i]);
    auto hi = static_cast<uint8_t>(raw[i + 1]);
    left.push_back(static_cast<int16_t>(lo | (hi << 8)));
  }
  return left;
}

}  // namespace dosbox
