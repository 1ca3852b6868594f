// TALLOP32 under a host that is not its own, in DOSBox, which has none:
// T32FH.COM is TALLOP32 on the built-in host as another host behaves
// (exceptions go to the client's own handlers, and the host's end puts back
// nothing the client changed), with faults where T32FAULT asks for them: in
// the key check (GP, the main code) or in the first write of a tick (IRQ,
// inside the tick interrupt's handler). What the program must put back
// itself is then what SYSSTATE and GDTR see before and after. The cases
// print the rows of docs/robustness.md's abnormal ends, T32FH.COM's column
// beside the DOS programs' (doc_row.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "doc_row.h"
#include "dos_batch.h"
#include "dosbox_run.h"
#include "held_notes.h"
#include "slow_rates.h"
#include "sound_check.h"

namespace fs = std::filesystem;

namespace {

using dos::DosProgram;
using dosbox::HeldNotes;
using dosbox::two_notes;

// TALLOP32 on the built-in host as another host behaves, with its faults.
const DosProgram T32FH_PROGRAM = {"T32FH.COM",    "T32FH", T32FH_COM_PATH, TALLOP32_HOST_PATH,
                                  T32FH_MAP_PATH, false,   dos::with_xms()};

// The host program on a machine with the card at 0x220, as SAAYM=A220S1 says.
const std::string SIM_CARD = "card=0x220 speed=max";

struct Problems;

// A DOSBox run of T32FH, or of another DOS program where said, with the
// state programs and the keys' helpers beside it.
class ForeignHostRun : public dosbox::Run {
 public:
  explicit ForeignHostRun(const std::string& name, const DosProgram& program = T32FH_PROGRAM)
      : dosbox::Run(name, {program.dos_path, SYSSTATE_COM_PATH, GDTR_COM_PATH, TYPEKEY_COM_PATH,
                           ESCAFTER_COM_PATH}),
        program_(program) {
    machine() = program.machine;
    command("SET SAAYM=A220S1");
    // ESCAFTER resident and idle from the start, so that its hook and block
    // are in every snapshot.
    command("ESCAFTER 65535 > NUL");
    command("ESCAFTER 0 > NUL");
  }
  void state(const std::string& out) {
    dosbox::Run::state(out);
    command("GDTR >> " + out);
  }
  // The exit status as lines "status N" for each N of levels it reached.
  void note_status(const std::string& out, const std::vector<int>& levels) {
    for (int n : levels)
      command("IF ERRORLEVEL " + std::to_string(n) + " ECHO status " + std::to_string(n) + ">> " +
              out);
  }
  // T32FH with T32FAULT=point: its output in POINT.TXT, its exit status in
  // POINT.ST (note_status), the machine after it in POINT.AFT.
  void faulting_run(const std::string& point) {
    command("SET T32FAULT=" + point);
    command("T32FH HELD.ZSM > " + point + ".TXT");
    note_status(point + ".ST", {1, 254, 255});
    command("SET T32FAULT=");
    state(point + ".AFT");
  }
  // What such a run must have done: the report, status 255, the machine as
  // before.
  void expect_fault_end(const std::string& point, const std::string& before, Problems& p);
  // The program with args, a key (SSCC, Esc unless said) typed by ESCAFTER
  // after seconds of it; what became of the key goes into the file key.
  void program_with_key(const std::string& args, double seconds, const std::string& out,
                        const std::string& key, const std::string& typed = "011B") {
    command("ESCAFTER " + std::to_string(dos::ticks(seconds)) + " " + typed + " > NUL");
    program(program_.command, args, out);
    command("ESCAFTER 0 > " + key);
  }
  // What the program's host twin prints for args.
  std::string host(const std::string& args, const std::string& sim = "") {
    return dosbox::with_dos_line_ends(dosbox::host_output(
        program_.host_path, dir(), args, "A220S1", SIM_CARD + (sim.empty() ? "" : " " + sim)));
  }

 private:
  const DosProgram& program_;
};

// What differs from what was expected, in the row's words: each pair of
// texts that differ (the machine's snapshots, a report) adds its word.
struct Problems {
  std::vector<std::string> found;
  void expect_same(const std::string& got, const std::string& want, const std::string& word) {
    EXPECT_EQ(got, want) << word;
    if (got != want) found.push_back(word);
  }
  void expect_machine(const std::string& before, const std::string& after) {
    for (const std::string& d : dosbox::expect_as_before(before, after)) found.push_back(d);
  }
};

// The page's table of abnormal ends, its lines of DOS programs only.
const char* const ENDS_TABLE = "ends";
const char* const FAULT_IN_MAIN_CODE = "fault-in-main-code";
const char* const FAULT_IN_MAIN_CODE_INPUT =
    "a general-protection fault in the program's main code while the file plays (`T32FAULT=GP`: "
    "T32FH.COM's key check; DOS only)";
const char* const FAULT_IN_TICK = "fault-in-the-tick-handler";
const char* const FAULT_IN_TICK_INPUT =
    "the same fault inside the tick interrupt's handler, before its end of interrupt "
    "(`T32FAULT=IRQ`: T32FH.COM's first write of the stream; DOS only)";
const char* const EXCEPTION_LINE =
    "block (SYSTEM), then the built-in host's line \"TALLOP32 processor exception 0Dh, error code "
    "1234h, at CCCC:OOOOOOOO\"";

// A fault line's rows: T32FH.COM's, from what its run did, and why the
// programs that have no fault point cannot try it.
void print_fault_rows(const std::string& id, const std::string& input, const std::string& ends,
                      const std::vector<std::string>& problems, const std::string& note = "") {
  doc::Row row{ENDS_TABLE, id, input, EXCEPTION_LINE, ends};
  row.program = T32FH_PROGRAM.name;
  row.setting = "`SAAYM=A220S1`; under the built-in host as another host behaves";
  row.note = note;
  doc::print_row(row, {0, 0, problems});
  doc::Row untried{ENDS_TABLE, id, input, "", ""};
  untried.note = note;
  untried.program = dos::TALLOP32_PROGRAM.name;
  untried.untried =
      "the program has no fault point; its built-in host's end after a fault in the main code "
      "and in an interrupt handler is DPMITEST's, "
      "`Ends.AFaultOrCtrlCEndsTheProgramWithTheMachineAsBeforeAndTheNextOneRuns`";
  doc::print_row(untried, {});
  untried.program = dos::TALLOP16_PROGRAM.name;
  untried.untried = "the program has no fault point, and no exception handler of its own";
  doc::print_row(untried, {});
}

// The built-in host's one-line report of a general-protection fault on
// selector 1234h in code of ring 3, the last line of the program's output.
void expect_gp_report(const std::string& out) {
  size_t at = out.find("TALLOP32 processor exception");
  ASSERT_NE(at, std::string::npos) << out;
  std::string report = out.substr(at);
  unsigned cs = 0, eip = 0;
  EXPECT_EQ(
      std::sscanf(report.c_str(), "TALLOP32 processor exception 0Dh, error code 1234h, at %4X:%8X",
                  &cs, &eip),
      2)
      << out;
  EXPECT_EQ(cs & 3u, 3u) << "the program runs at ring 3 there, as under most hosts: " << out;
  EXPECT_EQ(report.size(), report.find("\r\n") + 2) << "one line, the last: " << out;
}

void ForeignHostRun::expect_fault_end(const std::string& point, const std::string& before,
                                      Problems& p) {
  expect_gp_report(output(point + ".TXT"));
  p.expect_same(output(point + ".ST"), "status 1\r\nstatus 254\r\nstatus 255\r\n",
                "exit status not 255");
  p.expect_machine(before, output(point + ".AFT"));
}

#define SKIP_WITHOUT_PROGRAMS()                                         \
  if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";  \
  if (!fs::exists(T32FH_COM_PATH)) GTEST_SKIP() << "T32FH.COM missing"; \
  if (!fs::exists(SYSSTATE_COM_PATH)) GTEST_SKIP() << "SYSSTATE.COM missing"

// A file played whole, then one with Esc typed ahead, which stops it at
// once: as on the built-in host, and the machine as before after each.
TEST(ForeignHost, ItPlaysAndEscTypedAheadStopsItWithTheMachineAsBefore) {
  SKIP_WITHOUT_PROGRAMS();
  HeldNotes held = two_notes();
  ForeignHostRun dos("foreign-play");
  dos.file("HELD.ZSM", held.file);
  dos.state("BEFORE.TXT");
  dos.program("T32FH", "HELD.ZSM", "PLAY.TXT");
  dos.state("PLAY.AFT");
  dos.command("TYPEKEY 011B");  // Esc
  dos.program("T32FH", "HELD.ZSM", "ESC.TXT");
  dos.state("ESC.AFT");
  DOSBOX_RECORD_OR_SKIP(dos);
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string host = dos.host("HELD.ZSM");
  EXPECT_EQ(dos.output("PLAY.TXT"), host);
  EXPECT_EQ(dos.output("ESC.TXT"), host);
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("timer bios rate"), std::string::npos) << before;
  EXPECT_NE(before.find("gdtr limit="), std::string::npos) << before;
  dos.expect_as_before("BEFORE.TXT", "PLAY.AFT");
  dos.expect_as_before("BEFORE.TXT", "ESC.AFT");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
  // Only the first run is heard, whole.
  dosbox::expect_notes_heard(dos.left_channel(), held);
}

// A general-protection fault while the file plays (the timer fast, INT 1Bh
// and 23h the program's): its own handler puts all that back, prints the
// built-in host's line and ends with status 255; the next run plays.
TEST(ForeignHost, AnExceptionWhilePlayingEndsItInOneLineWithTheMachineAsBefore) {
  SKIP_WITHOUT_PROGRAMS();
  HeldNotes held = two_notes();
  ForeignHostRun dos("foreign-fault");
  dos.file("HELD.ZSM", held.file);
  dos.state("BEFORE.TXT");
  dos.faulting_run("GP");
  dos.program("T32FH", "HELD.ZSM", "NEXT.TXT");
  dos.state("NEXT.AFT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("timer bios rate"), std::string::npos) << before;
  Problems p;
  dos.expect_fault_end("GP", before, p);
  p.expect_same(dos.output("NEXT.TXT"), dos.host("HELD.ZSM"), "the next run's text differs");
  p.expect_machine(before, dos.output("NEXT.AFT"));
  p.expect_same(dos.output("ERRORS.TXT"), "", "the next run's exit status not 0");
  print_fault_rows(FAULT_IN_MAIN_CODE, FAULT_IN_MAIN_CODE_INPUT,
                   "exit status 255; the next run plays the file to its end", p.found);
}

// The same fault inside the tick interrupt's handler, which never sends its
// end of interrupt: the program's end must end the timer's line at the
// interrupt controller, or the line stays in service and the clock, the
// keyboard and every later tick are blocked for good. The machine as before,
// then a run that plays the file to its end on the timer's interrupts, and
// one that reads the Esc that ESCAFTER types from the BIOS's tick.
TEST(ForeignHost, AnExceptionInsideTheTickHandlerEndsItInOneLineAndLeavesTheMachineAsBefore) {
  SKIP_WITHOUT_PROGRAMS();
  HeldNotes held = two_notes();
  ForeignHostRun dos("foreign-irq-fault");
  dos.file("HELD.ZSM", held.file);
  dos.state("BEFORE.TXT");
  dos.faulting_run("IRQ");
  dos.program("T32FH", "HELD.ZSM", "NEXT.TXT");
  dos.state("NEXT.AFT");
  dos.program_with_key("-r HELD.ZSM", 1, "ESC.TXT", "ESC.KEY");
  dos.state("ESC.AFT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("timer bios rate"), std::string::npos) << before;
  EXPECT_NE(before.find("gdtr limit="), std::string::npos) << before;
  Problems p;
  dos.expect_fault_end("IRQ", before, p);
  p.expect_same(dos.output("NEXT.TXT"), dos.host("HELD.ZSM"), "the next run's text differs");
  p.expect_machine(before, dos.output("NEXT.AFT"));
  p.expect_same(dos.output("ESC.TXT"), dos.host("-r HELD.ZSM", "key=1@1"),
                "the Esc run's text differs");
  p.expect_same(dos.output("ESC.KEY"), "taken\r\n", "the Esc not read");
  p.expect_machine(before, dos.output("ESC.AFT"));
  p.expect_same(dos.output("ERRORS.TXT"), "", "a later run's exit status not 0");
  print_fault_rows(FAULT_IN_TICK, FAULT_IN_TICK_INPUT,
                   "exit status 255; the next run plays the file to its end, and one repeating it "
                   "reads the Esc typed at 1 s",
                   p.found,
                   "before the fix the timer's line stayed in service: the clock stopped, and the "
                   "state program after it never returned");
}

// Ctrl-C and Ctrl-Break typed while the file plays, as ESCAFTER types them
// from the BIOS's tick (Ctrl-Break with interrupt 1Bh, as the BIOS's
// keyboard handler calls it): read and ignored, the file heard whole, the
// machine as before; under T32FH as under TALLOP32 on its own host, and
// TALLOP16.
TEST(ForeignHost, CtrlCAndCtrlBreakWhilePlayingAreReadAndIgnoredAsOnTheBuiltInHost) {
  SKIP_WITHOUT_PROGRAMS();
  struct Key {
    const char* id;
    const char* input;
    const char* typed;  // as ESCAFTER takes it
  };
  const Key keys[] = {
      {"ctrl-c-while-playing", "Ctrl-C (2E03h) typed while the file plays (DOS only)", "2E03"},
      {"ctrl-break-while-playing",
       "Ctrl-Break typed while the file plays: interrupt 1Bh, then its key 0000h, as the BIOS's "
       "keyboard handler gives them (DOS only)",
       "0000"},
  };
  HeldNotes held = two_notes();
  for (const DosProgram& program : {T32FH_PROGRAM, dos::TALLOP32_PROGRAM, dos::TALLOP16_PROGRAM}) {
    SCOPED_TRACE(program.name);
    ForeignHostRun dos("foreign-ctrl-" + program.command, program);
    dos.file("HELD.ZSM", held.file);
    for (size_t i = 0; i < std::size(keys); ++i) {
      const std::string n = std::to_string(i);
      dos.state("B" + n + ".TXT");
      dos.program_with_key("HELD.ZSM", 1, "R" + n + ".TXT", "K" + n + ".TXT", keys[i].typed);
      dos.state("A" + n + ".TXT");
    }
    DOSBOX_RECORD_OR_SKIP(dos);
    ASSERT_TRUE(dos.run());
    ASSERT_TRUE(dos.has("END.TXT"));
    // Each run heard to its end: a key that stopped one would cut a second.
    double heard = dosbox::sounding_s(dos.left_channel());
    double whole = held.seconds * static_cast<double>(std::size(keys));
    EXPECT_NEAR(heard, whole, whole * 0.05);
    std::string host = dos.host("HELD.ZSM");
    for (size_t i = 0; i < std::size(keys); ++i) {
      SCOPED_TRACE(keys[i].id);
      const std::string n = std::to_string(i);
      Problems p;
      p.expect_same(dos.output("R" + n + ".TXT"), host, "the text differs from the host's");
      p.expect_same(dos.output("K" + n + ".TXT"), "taken\r\n", "the key not read");
      std::string before = dos.output("B" + n + ".TXT");
      EXPECT_NE(before.find("gdtr limit="), std::string::npos) << before;
      p.expect_machine(before, dos.output("A" + n + ".TXT"));
      if (std::fabs(heard - whole) > whole * 0.05) p.found.push_back("the file not heard whole");
      doc::Row row{ENDS_TABLE, keys[i].id, keys[i].input, dos::same_text("block (SYSTEM)"),
                   "end of file: the key read and ignored, the file heard whole"};
      row.program = program.name;
      row.setting = program.name == T32FH_PROGRAM.name
                        ? "`SAAYM=A220S1`; under the built-in host as another host behaves"
                        : "`SAAYM=A220S1`";
      doc::print_row(row, {0, 0, p.found});
    }
    EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "a run ended with a nonzero status";
  }
}

// A slow PC at tick rates far above what music uses, as TALLOP32 and
// TALLOP16 are tried on their own (slow_rates.h). At ring 3 every port
// access traps and each interrupt comes in through the host: at a 286's
// speed an interrupt then takes about as long as the millisecond between
// two, and the 8259 keeps only one waiting, so the rates above 1,000 a
// second play 1-3 % slow (measured). Esc must still be read, the machine
// be given back, and the tempo come within 4 %.
TEST(ForeignHost, HighTickRatesOnASlowPcKeepTheirTempoAndEscStopsThem) {
  SKIP_WITHOUT_PROGRAMS();
  dos::SlowPcRun how;
  how.setting_more = "; under the built-in host as another host behaves";
  how.tolerance = 0.04;
  how.note =
      "under the other-host mode (T32FH.COM) every port access traps at ring 3: at this speed an "
      "interrupt takes about as long as the 1 ms between two, and the 8259 keeps only one "
      "waiting, so the rates above 1,000 play 1-3 % slow";
  dos::check_high_tick_rates_on_a_slow_pc(T32FH_PROGRAM, how);
}

}  // namespace
