// Many runs of a DOS program in one DOSBox run, each between two snapshots
// of the machine (SYSSTATE), with Esc typed where asked (ESCAFTER) and
// memory held (HOLDMEM), each checked against what the host program of the
// same flavour prints on the same machine; and the rows that such runs print
// for docs/robustness.md's DOS columns. For the DOSBox tests of both DOS
// programs (the program is their parameter); the programs' and helpers'
// paths come from the build as TALLOP16_COM_PATH and the like.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doc_row.h"
#include "dosbox_run.h"

namespace dos {

using dosbox::differences;
using dosbox::shell_quote;
using dosbox::with_dos_line_ends;

// A DOS program under test, where its host twin is, and what the cases
// need to know of it.
struct DosProgram {
  std::string name;       // the page's column, and the rows' program
  std::string command;    // how DOS runs it
  std::string dos_path;   // the built program
  std::string host_path;  // the host program of the same flavour
  std::string map_path;   // its link map: what its own block keeps
  // Where the file and the SAA1099 table go, the records and arrays being in
  // the near heap inside its image either way. TALLOP16: 32 KiB chunks (16
  // at most) and the table are DOS blocks in conventional memory, which
  // HOLDMEM can make fail. TALLOP32: one 0501h block each in extended
  // memory, which DOSBox's memsize limits; in conventional memory only its
  // image and the DPMI transfer buffer.
  bool file_in_dos_blocks;
  dosbox::Machine machine;  // what it needs of DOSBox besides
};

inline void PrintTo(const DosProgram& p, std::ostream* os) {
  *os << p.name;
}

inline const DosProgram TALLOP16_PROGRAM = {
    "TALLOP16.COM", "TALLOP16", TALLOP16_COM_PATH, TALLOP16_HOST_PATH, TALLOP16_MAP_PATH, true, {}};

#ifdef TALLOP32_COM_PATH
// With XMS, as most users have: its built-in DPMI host takes each block
// from the XMS driver.
inline dosbox::Machine with_xms() {
  dosbox::Machine m;
  m.xms = true;
  return m;
}
inline const DosProgram TALLOP32_PROGRAM = {
    "TALLOP32.COM",    "TALLOP32", TALLOP32_COM_PATH, TALLOP32_HOST_PATH,
    TALLOP32_MAP_PATH, false,      with_xms()};
#define DOS_PROGRAMS TALLOP16_PROGRAM, TALLOP32_PROGRAM
#else
#define DOS_PROGRAMS TALLOP16_PROGRAM
#endif

// The paragraphs a program keeps of the block DOS loads it into (the
// startup gives the rest back): __program_paragraphs in its link map.
inline uint16_t own_paragraphs(const std::string& map_path) {
  // The line: "   0x00000805    __program_paragraphs = (__bss_end / 0x10)".
  std::ifstream map(map_path);
  for (std::string text; std::getline(map, text);) {
    size_t at = text.find("__program_paragraphs = ");
    size_t hex = text.find("0x");
    if (at != std::string::npos && hex != std::string::npos && hex < at) {
      return static_cast<uint16_t>(std::stoul(text.substr(hex + 2), nullptr, 16));
    }
  }
  ADD_FAILURE() << "no __program_paragraphs in " << map_path;
  return 0;
}
inline uint16_t own_paragraphs(const DosProgram& p) {
  return own_paragraphs(p.map_path);
}

// BIOS ticks in a second, and in a time.
constexpr double TICKS_PER_S = 1193181.0 / 65536;
inline uint16_t ticks(double seconds) {
  return static_cast<uint16_t>(std::lround(seconds * TICKS_PER_S));
}

// A run that must end by itself gets an Esc this late all the same, so that
// one that does not end still returns (and fails, the Esc taken).
constexpr double GUARD_ESC_S = 25;

// The environment block DOS gives the program, at most (COMSPEC, PATH,
// BLASTER, SAAYM and the program's path), and its header.
constexpr uint16_t ENVIRONMENT_PARAGRAPHS = 16 + 1;

// One run of the program: its settings, and how the page words what it did.
struct ProgramRun {
  std::string saaym;              // unset when empty
  std::vector<std::string> args;  // as the program gets them
  std::string typed;              // as typed on DOS; empty: args joined by blanks
  double esc_s = 0;               // Esc this long after arming; 0: it must end by itself
  uint16_t hold = 0;              // HOLDMEM leaves this many paragraphs; 0: no hold
  std::string host_sim;           // more words of the host program's TALLOP_SIM
  std::string expected;           // the DOS text, when it is not the host program's
  std::string cd;                 // the folder to run in; empty: C:\.
  std::string prefix;             // before the program's name: LH
  std::string host_dir;           // where the host program runs, under the folder
  bool esc_or_end = false;        // it may end by itself before the Esc, or at it
  double guard_s = 0;             // the guard Esc of a run that ends by itself; 0: GUARD_ESC_S
  std::string typed_ahead;        // a key (SSCC, as TYPEKEY takes it) typed before it starts
  int status = 0;                 // its exit status: 0, or 1 (TALLOP32's refusals)
  doc::Row row{"", "", "", "", ""};
};

// What a run left behind.
struct RunResult {
  std::string text;
  std::string expected;
  std::string key;  // ESCAFTER's word at the end
  std::string before;
  std::string after;
  int status = 0;  // 0, 1, or 2 for 2 and above
};

// The paragraphs HOLDMEM must leave so that the program finds kib KiB free
// beside its own block and its environment.
inline uint16_t leave_beside(const DosProgram& p, uint32_t kib) {
  return static_cast<uint16_t>(kib * 64 + own_paragraphs(p) + 1 + ENVIRONMENT_PARAGRAPHS);
}

// One DOSBox run of many program runs, each between two snapshots.
class DosboxBatch {
 public:
  // The folder is named after the program too: one left for a look after a
  // failure is not the next program's.
  DosboxBatch(const DosProgram& program, const std::string& name)
      : program_(program),
        dos_(name + "-" + program.command, {program.dos_path, SYSSTATE_COM_PATH, ESCAFTER_COM_PATH,
                                            HOLDMEM_COM_PATH, TYPEKEY_COM_PATH}) {
    dos_.machine() = program.machine;
  }

  dosbox::Run& dos() { return dos_; }
  // A run added, to word its row from what the DOSBox run measured.
  ProgramRun& added(size_t i) { return runs_[i]; }

  size_t add(const ProgramRun& r) {
    const std::string n = std::to_string(runs_.size());
    dos_.command(r.saaym.empty() ? "SET SAAYM=" : "SET SAAYM=" + batch_text(r.saaym));
    if (!r.cd.empty()) dos_.command("CD " + r.cd);
    dos_.command("C:\\ESCAFTER " + std::to_string(ticks(esc_at(r))) + " > NUL");
    if (r.hold != 0)
      dos_.command("C:\\HOLDMEM " + std::to_string(r.hold) + " > C:\\H" + n + ".TXT");
    dos_.state("B" + n + ".TXT");
    if (!r.typed_ahead.empty()) dos_.command("C:\\TYPEKEY " + r.typed_ahead);
    std::string typed = r.typed;
    if (typed.empty()) {
      for (const std::string& a : r.args) typed += (typed.empty() ? "" : " ") + a;
    }
    dos_.command(r.prefix + "C:\\" + program_.command +
                 (typed.empty() ? "" : " " + batch_text(typed)) + " > C:\\R" + n + ".TXT");
    dos_.command("IF ERRORLEVEL 1 ECHO R" + n + ">> C:\\ERRORS.TXT");
    dos_.command("IF ERRORLEVEL 2 ECHO S" + n + ">> C:\\ERRORS.TXT");
    dos_.command("C:\\ESCAFTER 0 > C:\\K" + n + ".TXT");
    dos_.state("A" + n + ".TXT");
    if (r.hold != 0) dos_.command("C:\\HOLDMEM 0 > NUL");
    if (!r.cd.empty()) dos_.command("CD \\");
    runs_.push_back(r);
    cards_.push_back(dos_.cards() - 1);
    return runs_.size() - 1;
  }
  // The card run i ran on (dosbox::Run::switch_card's number).
  size_t card_of(size_t i) const { return cards_[i]; }

  // Runs DOSBox; false (with a failure) when it did not come back in time or
  // DOS did not get to the end.
  bool run(int timeout_s) {
    bool finished = dos_.run(timeout_s);
    EXPECT_TRUE(finished) << "DOSBox did not finish within " << timeout_s << " s";
    EXPECT_TRUE(dos_.has("END.TXT")) << "DOS did not get to the end of the commands";
    return finished && dos_.has("END.TXT");
  }

  // Checks run i and prints its row: the text against the host program's
  // (or the one expected), how it ended, the machine after against before.
  void check(size_t i) {
    const ProgramRun& r = runs_[i];
    const std::string n = std::to_string(i);
    SCOPED_TRACE("run " + n + ": " + r.row.id + " " + r.typed);
    RunResult result;
    result.text = dos_.output("R" + n + ".TXT");
    result.key = trimmed(dos_.output("K" + n + ".TXT"));
    result.before = dos_.output("B" + n + ".TXT");
    result.after = dos_.output("A" + n + ".TXT");
    const std::string errors = dos_.output("ERRORS.TXT");
    result.status = errors.find("S" + n + "\r") != std::string::npos   ? 2
                    : errors.find("R" + n + "\r") != std::string::npos ? 1
                                                                       : 0;
    result.expected = r.expected.empty() ? host_text(r, dos_.card(cards_[i])) : r.expected;

    std::vector<std::string> problems;
    EXPECT_EQ(result.text, result.expected);
    if (result.text != result.expected) problems.push_back("the text differs from the host's");
    const std::string key =
        r.esc_s > 0 && !(r.esc_or_end && result.key == "armed") ? "taken" : "armed";
    EXPECT_EQ(result.key, key) << (r.esc_s > 0 ? "it did not end at the Esc typed"
                                               : "it did not end by itself");
    if (result.key != key) problems.push_back("Esc " + result.key);
    EXPECT_NE(result.before.find("memory chain whole"), std::string::npos)
        << "no snapshot before it:\n"
        << result.before;
    for (const std::string& d :
         dosbox::expect_as_before(result.before, result.after, "after the run"))
      problems.push_back(d);
    EXPECT_EQ(result.status, r.status) << "the exit status (2: 2 or above)";
    if (result.status != r.status) {
      problems.push_back("exit status " + std::string(result.status == 2 ? "above 1" : "") +
                         (result.status < 2 ? std::to_string(result.status) : ""));
    }
    if (r.hold != 0) {
      EXPECT_NE(dos_.output("H" + n + ".TXT").find("holding"), std::string::npos)
          << dos_.output("H" + n + ".TXT");
      // The state program ran where the program would: what it found free
      // beside its own block is what the program found beside its own, less
      // or more the environment's block (DOS may put it into a hole below),
      // the environments being alike.
      unsigned largest = 0;
      size_t at = result.before.find("memory largest ");
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(std::sscanf(result.before.c_str() + at, "memory largest %u", &largest), 1);
      int taken = r.hold - static_cast<int>(largest) - own_paragraphs(SYSSTATE_MAP_PATH) - 1;
      EXPECT_GE(taken, 0) << "more free than HOLDMEM left";
      EXPECT_LE(taken, ENVIRONMENT_PARAGRAPHS) << "less free than HOLDMEM left";
    }
    if (!r.row.id.empty()) {
      doc::Row row = r.row;
      row.program = program_.name;
      doc::print_row(row, {0, 0, problems});
    }
  }

  void check_all() {
    for (size_t i = 0; i < runs_.size(); ++i) check(i);
  }

  // What the host program prints for the run, with DOS line ends: on the
  // card of the DOSBox run as it is now, or on card (with nothing at the
  // card's ports where it has none), Esc where ESCAFTER types it.
  std::string host_text(const ProgramRun& r) { return host_text(r, dos_.card(dos_.cards() - 1)); }
  std::string host_text(const ProgramRun& r, const dosbox::Card& card) {
    std::string args;
    for (const std::string& a : r.args) args += " " + shell_quote(a);
    const dosbox::Machine& m = dos_.machine();
    std::string sim = (m.has_card ? card.sim_words() : std::string("card=none")) +
                      " speed=max key=1@" + std::to_string(esc_at(r)) +
                      (r.host_sim.empty() ? "" : " " + r.host_sim);
    return with_dos_line_ends(
        dosbox::host_output(program_.host_path, dos_.dir() / r.host_dir, args, r.saaym, sim));
  }

 private:
  static double esc_at(const ProgramRun& r) {
    return r.esc_s > 0 ? r.esc_s : r.guard_s > 0 ? r.guard_s : GUARD_ESC_S;
  }

  // The commands are a batch file, where % starts a variable.
  static std::string batch_text(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
  }

  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
  }

  const DosProgram& program_;
  dosbox::Run dos_;
  std::vector<ProgramRun> runs_;
  std::vector<size_t> cards_;
};

// A row of the program's column: the run's setting where it differs from the
// line's input, what it printed and how it ended.
inline doc::Row dos_row(const std::string& table, const std::string& id, const std::string& setting,
                        const std::string& output, const std::string& ends) {
  doc::Row row{table, id, "", output, ends};
  row.setting = setting;
  return row;
}

// A line DOSBox cannot try, and why; input, for a line of DOS programs only.
inline void print_untried(const DosProgram& program, const std::string& table,
                          const std::string& id, const std::string& why,
                          const std::string& input = "") {
  doc::Row row{table, id, input, "", ""};
  row.program = program.name;
  row.untried = why;
  doc::print_row(row, {});
}

inline std::string same_text(const std::string& shorthand) {
  return "same text: " + shorthand;
}
inline std::string message(const std::string& text) {
  return "message \"" + text + "\"";
}

// Each DOS program built, as the tests' parameter.
inline std::vector<DosProgram> dos_programs() {
  return {DOS_PROGRAMS};
}

inline std::string program_name(const testing::TestParamInfo<DosProgram>& info) {
  return info.param.command;
}

}  // namespace dos
