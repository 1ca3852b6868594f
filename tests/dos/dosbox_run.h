// One run of DOSBox for the DOS tests: a scratch folder mounted as C: with
// the programs and fixtures, an AUTOEXEC that runs the commands with their
// output redirected to files and then exits, and what they left there.
// Headless (SDL's dummy video driver), bounded by a wall-clock timeout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"

namespace dosbox {

namespace fs = std::filesystem;

inline bool installed() {
  return std::system("command -v dosbox >/dev/null 2>&1") == 0;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The line of a program's output that starts with prefix (line end
// dropped).
inline std::string line_starting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "(no line " + prefix + ")";
}

// The machine DOSBox emulates; the defaults are what TALLOP16's tests run
// on (a Game Blaster at 220h, IRQ 7, no XMS, EMS or UMBs).
struct Machine {
  int memsize_mb = 16;
  bool xms = false;
  bool ems = false;
  bool umb = false;
  std::string cycles = "fixed 30000";
  std::string sbtype = "gb";
  int sb_irq = 7;
  // Record the sound to audio.raw (16-bit stereo at audio_rate).
  bool audio = false;
  int audio_rate = 44100;
};

class Run {
 public:
  // The programs are copied in under their own names.
  Run(const std::string& name, const std::vector<std::string>& programs)
      : dir_(scratch_path(name)) {
    fs::create_directories(dir_);
    for (const std::string& p : programs) fs::copy_file(p, dir_ / fs::path(p).filename());
  }

  // The folder stays for a look when the test failed.
  ~Run() {
    if (!::testing::Test::HasFailure()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  const fs::path& dir() const { return dir_; }
  Machine& machine() { return machine_; }

  void file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // Any DOS command.
  void command(const std::string& line) { commands_.push_back(line); }

  // A program with args, its output into the file out; a nonzero exit
  // status is noted in ERRORS.TXT (which DOSBox's shell creates, empty, in
  // any case).
  void program(const std::string& program, const std::string& args, const std::string& out) {
    command(program + (args.empty() ? "" : " " + args) + " > " + out);
    command("IF ERRORLEVEL 1 ECHO " + out + ">> ERRORS.TXT");
  }

  // Runs DOSBox to its end; false when DOSBox did not finish within
  // timeout_s. The last command leaves END.TXT, so a program that never
  // returned to DOS shows as a missing END.TXT.
  bool run(int timeout_s = 60) {
    command("ECHO end> END.TXT");
    const Machine& m = machine_;
    std::ofstream conf(dir_ / "dosbox.conf");
    auto on = [](bool b) { return b ? "true" : "false"; };
    conf << "[sdl]\nfullscreen=false\noutput=surface\n"
         << "[dosbox]\nmachine=svga_s3\nmemsize=" << m.memsize_mb << "\n"
         << "[cpu]\ncore=normal\ncputype=auto\ncycles=" << m.cycles << "\n"
         << "[mixer]\nnosound=" << on(!m.audio) << "\nrate=" << m.audio_rate
         << "\nblocksize=1024\nprebuffer=20\n"
         << "[midi]\nmpu401=none\nmididevice=none\n"
         << "[sblaster]\nsbtype=" << m.sbtype << "\nsbbase=220\nirq=" << m.sb_irq
         << "\ndma=1\nhdma=5\noplrate=31250\n"
         << "[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
         << "[dos]\nxms=" << on(m.xms) << "\nems=" << on(m.ems) << "\numb=" << on(m.umb) << "\n"
         << "[autoexec]\nmount c \"" << dir_.string() << "\"\nc:\n";
    for (const std::string& c : commands_) conf << c << "\n";
    conf << "exit\n";
    conf.close();
    fs::path raw = dir_ / "audio.raw";
    std::string env = "HOME=" + shell_quote(dir_.string()) + " SDL_VIDEODRIVER=dummy ";
    env += m.audio ? "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shell_quote(raw.string()) +
                         " SDL_DISKAUDIODELAY=23"
                   : "SDL_AUDIODRIVER=dummy";
    std::string run = "cd " + shell_quote(dir_.string()) + " && env " + env + " timeout " +
                      std::to_string(timeout_s) + " dosbox -conf dosbox.conf -noconsole" +
                      " > dosbox.log 2>&1";
    return std::system(run.c_str()) == 0;
  }

  // A file the run wrote (DOS names are upper case).
  std::string output(const std::string& name) const { return read_text(dir_ / name); }
  bool has(const std::string& name) const { return fs::exists(dir_ / name); }

  // The left channel of the recording.
  std::vector<double> left_channel() const {
    std::string raw = read_text(dir_ / "audio.raw");
    std::vector<double> left;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
      auto lo = static_cast<uint8_t>(raw[i]);
      auto hi = static_cast<uint8_t>(raw[i + 1]);
      left.push_back(static_cast<int16_t>(lo | (hi << 8)));
    }
    return left;
  }

 private:
  fs::path dir_;
  Machine machine_;
  std::vector<std::string> commands_;
};

}  // namespace dosbox
