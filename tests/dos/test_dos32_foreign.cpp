// TALLOP32 under a host that is not its own, in DOSBox, which has none:
// T32FH.COM is TALLOP32 on the built-in host as another host behaves
// (exceptions go to the client's own handlers, and the host's end puts back
// nothing the client changed), with faults where T32FAULT asks for them: in
// the key check (GP, the main code) or in the first write of a tick (IRQ,
// inside the tick interrupt's handler). What the program must put back
// itself is then what SYSSTATE and GDTR see before and after.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "held_notes.h"
#include "sound_check.h"

namespace fs = std::filesystem;

namespace {

using dosbox::HeldNotes;
using dosbox::two_notes;

// The host program on a machine with the card at 0x220, as SAAYM=A220S1 says.
const std::string SIM_CARD = "card=0x220 speed=max";

class ForeignHostRun : public dosbox::Run {
 public:
  explicit ForeignHostRun(const std::string& name)
      : dosbox::Run(name, {T32FH_COM_PATH, SYSSTATE_COM_PATH, GDTR_COM_PATH, TYPEKEY_COM_PATH,
                           ESCAFTER_COM_PATH}) {
    machine().xms = true;
    command("SET SAAYM=A220S1");
    // ESCAFTER resident and idle from the start, so that its hook and block
    // are in every snapshot.
    command("ESCAFTER 65535 > NUL");
    command("ESCAFTER 0 > NUL");
  }
  void state(const std::string& out) {
    command("SYSSTATE > " + out);
    command("GDTR >> " + out);
  }
  // The exit status as lines "status N" for each N of levels it reached.
  void note_status(const std::string& out, const std::vector<int>& levels) {
    for (int n : levels)
      command("IF ERRORLEVEL " + std::to_string(n) + " ECHO status " + std::to_string(n) + ">> " +
              out);
  }
  // The program with args, Esc typed by ESCAFTER after seconds of it; what
  // became of the Esc goes into the file key.
  void program_with_esc(const std::string& args, double seconds, const std::string& out,
                        const std::string& key) {
    command("ESCAFTER " + std::to_string(std::lround(seconds * BIOS_TICKS_PER_S)) + " > NUL");
    program("T32FH", args, out);
    command("ESCAFTER 0 > " + key);
  }
  std::string host(const std::string& args, const std::string& sim = "") {
    return dosbox::with_dos_line_ends(dosbox::host_output(
        TALLOP32_HOST_PATH, dir(), args, "A220S1", SIM_CARD + (sim.empty() ? "" : " " + sim)));
  }

 private:
  static constexpr double BIOS_TICKS_PER_S = 1193181.0 / 65536;
};

// The built-in host's one-line report of a general-protection fault on
// selector 1234h, the last line of the program's output.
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
  EXPECT_EQ(report.size(), report.find("\r\n") + 2) << "one line, the last: " << out;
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
  dos.record_audio();
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string host = dos.host("HELD.ZSM");
  EXPECT_EQ(dos.output("PLAY.TXT"), host);
  EXPECT_EQ(dos.output("ESC.TXT"), host);
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("timer bios rate"), std::string::npos) << before;
  EXPECT_NE(before.find("gdtr limit="), std::string::npos) << before;
  EXPECT_EQ(dos.output("PLAY.AFT"), before);
  EXPECT_EQ(dos.output("ESC.AFT"), before);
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
  dos.command("SET T32FAULT=GP");
  dos.command("T32FH HELD.ZSM > GP.TXT");
  dos.note_status("GP.ST", {1, 254, 255});
  dos.command("SET T32FAULT=");
  dos.state("GP.AFT");
  dos.program("T32FH", "HELD.ZSM", "NEXT.TXT");
  dos.state("NEXT.AFT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("timer bios rate"), std::string::npos) << before;
  EXPECT_EQ(dos.output("GP.AFT"), before);
  EXPECT_EQ(dos.output("NEXT.AFT"), before);
  expect_gp_report(dos.output("GP.TXT"));
  EXPECT_EQ(dos.output("GP.ST"), "status 1\r\nstatus 254\r\nstatus 255\r\n");
  EXPECT_EQ(dos.output("NEXT.TXT"), dos.host("HELD.ZSM"));
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "the run after the fault had a nonzero status";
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
  dos.command("SET T32FAULT=IRQ");
  dos.command("T32FH HELD.ZSM > IRQ.TXT");
  dos.note_status("IRQ.ST", {1, 254, 255});
  dos.command("SET T32FAULT=");
  dos.state("IRQ.AFT");
  dos.program("T32FH", "HELD.ZSM", "NEXT.TXT");
  dos.state("NEXT.AFT");
  dos.program_with_esc("-r HELD.ZSM", 1, "ESC.TXT", "ESC.KEY");
  dos.state("ESC.AFT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("timer bios rate"), std::string::npos) << before;
  EXPECT_NE(before.find("gdtr limit="), std::string::npos) << before;
  expect_gp_report(dos.output("IRQ.TXT"));
  EXPECT_EQ(dos.output("IRQ.ST"), "status 1\r\nstatus 254\r\nstatus 255\r\n");
  EXPECT_EQ(dos.output("IRQ.AFT"), before);
  EXPECT_EQ(dos.output("NEXT.TXT"), dos.host("HELD.ZSM"));
  EXPECT_EQ(dos.output("NEXT.AFT"), before);
  EXPECT_EQ(dos.output("ESC.TXT"), dos.host("-r HELD.ZSM", "key=1@1"));
  EXPECT_EQ(dos.output("ESC.KEY"), "taken\r\n");
  EXPECT_EQ(dos.output("ESC.AFT"), before);
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "a run after the fault had a nonzero status";
}

}  // namespace
