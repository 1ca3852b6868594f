// Running DOS programs in DOSBox for the tests, headless: a scratch folder
// mounted as C: with the programs and fixtures, a batch file (RUN.BAT,
// which AUTOEXEC calls) that runs the commands with their output redirected
// to files, then DOSBox exits; and the host
// program's output for the same arguments, to compare against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "build_paths.h"

namespace dosbox {

namespace fs = std::filesystem;

// Wall-clock bound of one DOSBox run unless it sets its own; most last a few
// seconds.
constexpr int TIMEOUT_S = 60;
constexpr int AUDIO_RATE = 44100;

bool installed();
std::string read_text(const fs::path& path);
std::string shell_quote(const std::string& s);

// The line of a program's output that starts with prefix (line end
// dropped).
std::string line_starting(const std::string& text, const std::string& prefix);

// What a DOS program writes for text written by the host program: every line
// end as CR LF, as a DOS C library's text-mode output does.
std::string with_dos_line_ends(const std::string& text);

// What the host program host_program prints for args, run in dir on the
// simulated PC given by sim, with SAAYM set to saaym unless it is empty.
std::string host_output(const std::string& host_program, const fs::path& dir,
                        const std::string& args, const std::string& saaym, const std::string& sim);

// The SAAYM card in the DOSBox that carries it (scripts/dosbox-card.sh), as
// its [saaym] section sets it: what the host program's simulated PC is told
// as card, irq, ym, saa, noise and glitch. Every write its chips receive
// goes to the run's capture (Run::capture).
struct Card {
  uint16_t base = 0x240;  // 0: none (the DOSBox with the card, and no card)
  int irq = 5;            // 0: the jumper off
  uint32_t ym_hz = 3579545;
  uint32_t saa_hz = 7159090;
  // Other devices on the IRQ lines, LINE@MS[+MS] each (a period, a phase):
  // noise pulses the line, glitch makes a request that goes before the CPU
  // acknowledges it (on DOSBox lines 0-7, the master's).
  std::vector<std::string> noise;
  std::vector<std::string> glitch;
  // The same machine for the host program, as TALLOP_SIM words.
  std::string sim_words() const;
  // Its [saaym] settings (the capture aside), as name and value.
  std::vector<std::pair<std::string, std::string>> settings() const;
};

// Where the DOSBox with the card is, or why there is none (the source
// package could not be had, or it is not built yet): asked of
// scripts/dosbox-card.sh --cached once per process.
struct CardDosbox {
  std::string path;
  std::string why_not;
};
const CardDosbox& card_dosbox();

// The machine DOSBox emulates. The defaults are the plain DOS machine the
// tests use unless they say otherwise: no XMS, EMS or UMBs, and a Game
// Blaster (two SAA1099s) at 220h on IRQ 7.
struct Machine {
  int memsize_mb = 16;
  bool xms = false;
  bool ems = false;
  bool umb = false;
  // Fixed unless real_pace: DOSBox sizes max and auto (auto once in
  // protected mode) from the host's pace only, so unlocked they stay at
  // 3000 cycles/ms, a slow PC; Run::run refuses them there.
  std::string cycles = "fixed 30000";
  std::string sbtype = "gb";
  int sb_irq = 7;
  // Record DOSBox's mixed sound to sound.wav (16-bit stereo at AUDIO_RATE),
  // frame for frame in emulated time (its [saaym] section's wave, with
  // nosound): such a run takes the DOSBox with the card, with or without it.
  bool audio = false;
  // DOSBox paced to the host's clock. The DOSBox with the card runs as fast
  // as it can unless this is set (its [saaym] section's unlocked): the
  // card's times, its capture, the recording and the BIOS ticks the helpers
  // count are its emulated clock either way, and with fixed cycles the same.
  // Stock DOSBox has no such setting and keeps the pace.
  bool real_pace = false;
  // The SAAYM card; with it the run takes the DOSBox that carries it.
  // Without it a run that keeps no pace takes that DOSBox too where it is
  // built, with no card in it (base=none), to run unlocked; elsewhere stock
  // DOSBox, the same 0.74-3 but for the device (a recording needs it).
  bool has_card = false;
  Card card;
};

// ---- The machine as before ----
// SYSSTATE.COM (tests/dos/sysstate.cpp) prints what a DOS program must give
// back when it ends: a test takes a snapshot before a run and one after it,
// and holds the second to the first.

constexpr const char* AFTER_THE_RUN = "the machine after the run";

// The lines of two snapshots that differ, as "before -> after" (line ends
// aside).
std::vector<std::string> differences(const std::string& before, const std::string& after);

// The snapshot after a run held to the one before it byte for byte (and that
// one to be a snapshot at all): each line that differs fails the test as
// "what: before -> after" and is given back, for a row's problems.
std::vector<std::string> expect_as_before(const std::string& before, const std::string& after,
                                          const std::string& what = AFTER_THE_RUN);

// One run of DOSBox: the scratch folder, the commands its RUN.BAT runs, and
// what they left there. The folder stays for a look when the test failed.
class Run {
 public:
  // Each path in programs is copied into the folder under its own name.
  Run(const std::string& name, const std::vector<std::string>& programs);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const fs::path& dir() const { return dir_; }
  void file(const std::string& name, const std::vector<uint8_t>& bytes);
  // Any DOS command.
  void command(const std::string& line);
  // A program with args, its output into the file out; a nonzero exit status
  // is noted in ERRORS.TXT (which DOSBox's shell creates, empty, in any case).
  void program(const std::string& name, const std::string& args, const std::string& out);
  // False when there is no DOSBox with the card to record in
  // (DOSBOX_RECORD_OR_SKIP says why).
  bool record_audio();
  // SYSSTATE's snapshot of the machine into file (SYSSTATE.COM among the
  // programs), for expect_as_before.
  void state(const std::string& file) { command("C:\\SYSSTATE > C:\\" + file); }
  // The snapshot in after_file held to the one in before_file
  // (dosbox::expect_as_before).
  std::vector<std::string> expect_as_before(const std::string& before_file,
                                            const std::string& after_file,
                                            const std::string& what = AFTER_THE_RUN) const;
  Machine& machine() { return machine_; }

  // Runs DOSBox to its end; false when it did not finish within timeout_s.
  // The last command leaves END.TXT, so a program that never returned to DOS
  // shows as a missing END.TXT.
  bool run(int timeout_s = TIMEOUT_S);

  // A file the run wrote (DOS names are upper case).
  std::string output(const std::string& name) const;
  bool has(const std::string& name) const;
  // The left channel of the recording (sound.wav, 16-bit stereo at
  // AUDIO_RATE); a file that is not that fails the test, and gives none.
  std::vector<double> left_channel() const;
  // ---- Several cards in one DOSBox run ----
  // The card for the commands after this (with Machine::has_card), its
  // number given back. DOSBox's CONFIG sets each [saaym] setting anew that
  // differs, the capture first (a file of this card's): each setting ends
  // the card, which writes its capture, and starts it as set. So the card
  // before writes its whole capture as it ends, and so does this one when
  // the next is set or DOSBox ends. Card 0 is the machine's.
  size_t switch_card(const Card& card);
  size_t cards() const { return 1 + switched_.size(); }
  const Card& card(size_t n) const { return n == 0 ? machine_.card : switched_[n - 1]; }
  // Where card n's capture goes.
  fs::path capture_path(size_t n = 0) const;
  // DOSBox's log of card n's device: from its start as last set to what it
  // said as it ended; empty where it never started (no card at its base).
  std::string card_log(size_t n = 0) const;
  // Card n's device started as the card was set (its base, line and clocks
  // in its log, and its glitch count where it has glitches), a failure
  // otherwise: the programs' text and captures may not tell them.
  void expect_card_started(size_t n = 0) const;

 private:
  // The capture as the device is told it.
  std::string capture_setting(size_t n) const;

  fs::path dir_;
  std::vector<std::string> commands_;
  Machine machine_;
  std::vector<Card> switched_;
};

}  // namespace dosbox

// The run records DOSBox's sound, or the test is skipped where there is no
// DOSBox with the card to record it in (scripts/dosbox-card.sh).
#define DOSBOX_RECORD_OR_SKIP(run)                                       \
  do {                                                                   \
    if (!(run).record_audio())                                           \
      GTEST_SKIP() << "no DOSBox with the card to record the sound in: " \
                   << dosbox::card_dosbox().why_not;                     \
  } while (0)
