// TALLOP32's startup and built-in DPMI host in DOSBox (which has no DPMI
// host of its own): DPMITEST.COM uses every DPMI service the program needs,
// in each memory setting DOSBox offers, and the machine must be as it was
// after each way the program ends (SYSSTATE.COM prints it before and after);
// without extended memory the program refuses in one line.
//
// Each test is one or a few DOSBox runs (dosbox_run.h). Skipped when dosbox
// or the programs are absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "platform/dpmi32/start_decision.h"

namespace fs = std::filesystem;

namespace {

using dosbox::line_starting;

#define SKIP_WITHOUT_DOSBOX()                                                   \
  do {                                                                          \
    if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";        \
    if (!fs::exists(DPMITEST_COM_PATH)) GTEST_SKIP() << "DPMITEST.COM missing"; \
    if (!fs::exists(SYSSTATE_COM_PATH)) GTEST_SKIP() << "SYSSTATE.COM missing"; \
  } while (0)

// A DOSBox machine with a Sound Blaster 16 at 220h, whose DSP command F2h
// raises the card IRQ the client tests. Two fixed speeds: unlocked, DOSBox
// never sizes cycles=max (its auto adjustment runs only at the host's pace,
// so it stays at its start, 3000), and at 3000 a tick of window F's 20 kHz
// clock (150 instructions) is shorter than the host's protected-mode IRQ
// path (about 250 at ring 0, 500-1000 at ring 3): the ticks take every
// cycle and the program never goes on, as on a PC of that speed. The
// faster one stays below 99000 cycles/ms, where window F's 5000-instruction
// spin in the chained handler still outlasts a tick.
struct Setting {
  const char* name;
  bool xms, ems, umb;
  const char* cycles;
  int irq;
};

void PrintTo(const Setting& s, std::ostream* os) {
  *os << s.name;
}

const Setting SETTINGS[] = {
    {"xms_ems_umb", true, true, true, "fixed 30000", 5},
    {"xms", true, false, false, "fixed 60000", 9},
    {"xms_umb", true, false, true, "fixed 30000", 7},
    {"xms_ems", true, true, false, "fixed 60000", 5},
    {"none", false, false, false, "fixed 30000", 9},
};
// EMS without XMS: DOSBox's EMS has all the extended memory, INT 15h
// reports none, and its VCPI answers no presence check in real mode
// (INT 67h DE00h: AH=84h), so nothing gives the built-in host memory.
const Setting EMS_ONLY = {"ems", false, true, false, "fixed 30000", 5};

// A run with DPMITEST, SYSSTATE and GDTR on the machine of a setting.
class DpmiRun : public dosbox::Run {
 public:
  DpmiRun(const std::string& name, const Setting& s, const char* client = DPMITEST_COM_PATH)
      : dosbox::Run(name + "_" + s.name, {client, SYSSTATE_COM_PATH, GDTR_COM_PATH}) {
    dosbox::Machine& m = machine();
    m.xms = s.xms;
    m.ems = s.ems;
    m.umb = s.umb;
    m.cycles = s.cycles;
    m.sbtype = "sb16";
    m.sb_irq = s.irq;
  }
  // What SYSSTATE sees, and the GDTR, which it cannot see from real mode:
  // the host loads its own and must load DOS's again.
  void state(const std::string& out) {
    dosbox::Run::state(out);
    command("GDTR >> " + out);
  }
};

// DATA.BIN, bigger than the client's 32 KiB transfer buffer.
constexpr uint32_t DATA_BYTES = 100000;

std::vector<uint8_t> data_file() {
  std::vector<uint8_t> data(DATA_BYTES);
  for (uint32_t i = 0; i < DATA_BYTES; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

uint32_t crc32(const std::vector<uint8_t>& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// "key=value" from a line of fields; -1 when missing.
long field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string word; in >> word;)
    if (word.rfind(key + "=", 0) == 0) return std::stol(word.substr(key.size() + 1), nullptr, 0);
  return -1;
}

std::string text_field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string word; in >> word;)
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  return "(none)";
}

// The checks the client makes itself; each must be there and pass.
const char* const CHECKS[] = {"selectors",
                              "psp-selector",
                              "environment",
                              "0400h",
                              "0000h",
                              "0007h-0006h",
                              "0008h",
                              "0009h-load",
                              "0009h-system",
                              "0009h-dpl",
                              "0009h-reserved",
                              "0008h-granularity",
                              "0006h-gdt",
                              "0006h-beyond",
                              "0205h-data-selector",
                              "0101h-not-dos",
                              "0502h-handle",
                              "0501h-too-large",
                              "0000h-none",
                              "0002h-probe",
                              "0102h-probe",
                              "0202h-probe",
                              "0302h-probe",
                              "0A00h-probe",
                              "0001h",
                              "0100h-selector",
                              "0100h-too-large",
                              "0100h-0101h",
                              "0500h",
                              "0501h-2MiB",
                              "0503h",
                              "0600h-0601h",
                              "0502h",
                              "0201h-0200h",
                              "0300h-words",
                              "0300h-stack",
                              "int21h-reflected",
                              "0204h-defaults",
                              "0900h-0902h",
                              "0501h-kept"};

void expect_checks_pass(const std::string& out) {
  std::set<std::string> passed;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("check ", 0) != 0) continue;
    std::string rest = line.substr(6);
    std::string name = rest.substr(0, rest.find(' '));
    EXPECT_EQ(rest, name + " ok");
    passed.insert(name);
  }
  for (const char* c : CHECKS) EXPECT_EQ(passed.count(c), 1u) << "check " << c << " missing";
}

// SYSSTATE's "vector 08 SSSS:OOOO" value.
std::string bios_vector(const std::string& state, const std::string& vector) {
  std::string line = line_starting(state, "vector " + vector + " ");
  return line.substr(line.rfind(' ') + 1);
}

// What a full run of DPMITEST printed, in setting s, on a machine whose
// SYSSTATE said before, with data as DATA.BIN.
// The services the built-in host refuses (8001h): the first four another
// host may give, its exception handlers (0202h) among them.
const char* const BUILTIN_PROBES =
    "probes: 0002h-probe=refused 0102h-probe=refused 0202h-probe=refused 0302h-probe=refused "
    "0A00h-probe=refused";

// As the host behaves: its own, or (DPMIFH.COM) as another host.
struct HostKind {
  int cpl;
  const char* probes;
};
const HostKind BUILTIN = {0, BUILTIN_PROBES};
const HostKind AS_FOREIGN = {
    3,
    "probes: 0002h-probe=refused 0102h-probe=refused 0202h-probe=given 0302h-probe=refused "
    "0A00h-probe=refused"};

void expect_full_run(const std::string& out, const std::string& before, const Setting& s,
                     const std::vector<uint8_t>& data, const HostKind& host = BUILTIN) {
  expect_checks_pass(out);
  EXPECT_EQ(line_starting(out, "start:").substr(0, 23),
            "start: builtin=1 cpl=" + std::to_string(host.cpl) + " ");
  EXPECT_EQ(line_starting(out, "probes:"), host.probes);
  std::string version = line_starting(out, "version:");
  EXPECT_EQ(text_field(version, "ax"), "005A");
  EXPECT_EQ(text_field(version, "pic"), "0870");

  // Extended memory: with XMS the largest block it had (DOSBox has one),
  // without it what INT 15h reports above the HMA.
  long largest = field(line_starting(out, "memory:"), "largest");
  if (s.xms) {
    long xms_kib = std::stol(line_starting(before, "xms free ").substr(9));
    EXPECT_LE(largest, xms_kib * 1024);
    EXPECT_GT(largest, xms_kib * 1024 - 4096);
  } else {
    EXPECT_EQ(largest, (16 * 1024 - 1024 - 64) * 1024L);
  }
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", crc32(data));
  std::string file = line_starting(out, "file:");
  EXPECT_EQ(field(file, "bytes"), static_cast<long>(DATA_BYTES));
  EXPECT_EQ(field(file, "reads"), 4);
  EXPECT_EQ(text_field(file, "crc32"), crc);
  EXPECT_EQ(text_field(line_starting(out, "resized:"), "crc32"), crc);
  EXPECT_EQ(text_field(line_starting(out, "vector08:"), "real-mode"), bios_vector(before, "08"));

  // IRQ 8 (the RTC) and IRQ 0 without a handler of the client's, coming
  // in protected mode, reached the BIOS: its 250 ms event wait ended, its
  // clock went on (4.55 ticks).
  std::string b = line_starting(out, "window-b:");
  EXPECT_EQ(field(b, "started"), 1) << b;
  EXPECT_EQ(field(b, "ended"), 1) << b;
  EXPECT_GE(field(b, "bios"), 3) << b;
  EXPECT_LE(field(b, "bios"), 6) << b;

  // IRQ 0 at 1000.15 Hz: 36 BIOS ticks are 36 x 65536 / 1193 = 1977.6 of
  // ours, and every 55th went on to the BIOS.
  std::string a = line_starting(out, "window-a:");
  EXPECT_EQ(field(a, "bios"), 36) << a;
  EXPECT_GE(field(a, "ticks"), 1976) << a;
  EXPECT_LE(field(a, "ticks"), 1979) << a;
  EXPECT_EQ(field(a, "chained"), 36) << a;
  EXPECT_EQ(field(a, "late"), 0) << a;
  // A second in a BIOS wait: the ticks reached the handler from real mode
  // (DOSBox's wait ends about 2 % early), and the BIOS kept counting.
  std::string d = line_starting(out, "window-d:");
  long d_ticks = field(d, "ticks");
  EXPECT_EQ(field(d, "waited"), 1) << d;
  EXPECT_GE(d_ticks, 850) << d;
  EXPECT_LE(d_ticks, 1150) << d;
  EXPECT_NEAR(field(d, "bios"), d_ticks * 1193.0 / 65536.0, 1.5) << d;
  // Half a second on a real-mode stack that is not the host's.
  std::string e = line_starting(out, "window-e:");
  EXPECT_EQ(field(e, "waited"), 1) << e;
  EXPECT_GE(field(e, "ticks"), 425) << e;
  EXPECT_LE(field(e, "ticks"), 575) << e;

  // IRQ 0 at 20 kHz: 10 chained ticks, 1092 or 1093 ticks apart, and none
  // came in while one was chained (the real-mode handler ran with the
  // handler's interrupts off).
  std::string f = line_starting(out, "window-f:");
  EXPECT_EQ(field(f, "chained"), 10) << f;
  EXPECT_GE(field(f, "ticks"), 9 * 1092) << f;
  EXPECT_LE(field(f, "ticks"), 10 * 1093) << f;
  EXPECT_EQ(field(f, "nested"), 0) << f;
  EXPECT_EQ(field(f, "late"), 0) << f;
  // The card's line, raised 20 times in each mode, each seen once.
  std::string card = line_starting(out, "card:");
  EXPECT_EQ(field(card, "irq"), s.irq) << card;
  EXPECT_EQ(field(card, "vector"), s.irq == 9 ? 0x0A : 0x08 + s.irq) << card;
  EXPECT_EQ(field(card, "raised-in-pm"), 20) << card;
  EXPECT_EQ(field(card, "raised-in-rm"), 20) << card;
  EXPECT_EQ(field(card, "handled"), 40) << card;
  // The deepest nesting (an IRQ in a BIOS call whose handler chains to the
  // BIOS, a card IRQ coming in there) leaves a good part of it unused.
  std::string stack = line_starting(out, "host-stack:");
  EXPECT_GT(field(stack, "used"), 0) << stack;
  EXPECT_LE(field(stack, "used"), field(stack, "of") - 2048) << stack;
  EXPECT_EQ(line_starting(out, "end"), "end");
}

// A full run of a client (DPMITEST.COM or DPMIFH.COM) on the machine of a
// setting, between two snapshots of that machine, with DATA.BIN.
struct ServicesRun {
  std::string before, after, out, errors;
};

ServicesRun run_services(const std::string& name, const Setting& s, const char* client,
                         const std::vector<uint8_t>& data) {
  DpmiRun dos(name, s, client);
  dos.file("DATA.BIN", data);
  dos.state("BEFORE.TXT");
  dos.program(fs::path(client).stem().string(), "", "RUN.TXT");
  dos.state("AFTER.TXT");
  EXPECT_TRUE(dos.run());
  EXPECT_TRUE(dos.has("END.TXT"));
  ServicesRun r{dos.output("BEFORE.TXT"), dos.output("AFTER.TXT"), dos.output("RUN.TXT"),
                dos.output("ERRORS.TXT")};
  EXPECT_NE(r.before.find("timer bios rate"), std::string::npos) << r.before;
  EXPECT_NE(r.before.find("gdtr limit="), std::string::npos) << r.before;
  EXPECT_EQ(r.errors, "") << "the run ended with a nonzero status";
  return r;
}

class InSetting : public ::testing::TestWithParam<Setting> {};

TEST_P(InSetting, EveryServiceWorksAndTheMachineIsAsBefore) {
  SKIP_WITHOUT_DOSBOX();
  const Setting& s = GetParam();
  std::vector<uint8_t> data = data_file();
  ServicesRun r = run_services("services", s, DPMITEST_COM_PATH, data);
  dosbox::expect_as_before(r.before, r.after);
  expect_full_run(r.out, r.before, s, data);
}

INSTANTIATE_TEST_SUITE_P(Dosbox, InSetting, ::testing::ValuesIn(SETTINGS),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                           return std::string(info.param.name);
                         });

// The same client on the built-in host as another host behaves
// (DPMIFH.COM): at ring 3 with IOPL 0, so that every port access traps
// and interrupts go on and off through 0900h/0901h, the default handlers
// ring-3 stubs. Every service works as on the host's own ring 0; what the
// client left changed through 0201h (INT 1Bh and 60h; DOS puts 23h back)
// stays so, since such a host puts back nothing the client changed.
TEST(ForeignHost, EveryServiceWorksAtRing3AndTheMachineIsAsBefore) {
  SKIP_WITHOUT_DOSBOX();
  const Setting& s = SETTINGS[1];
  std::vector<uint8_t> data = data_file();
  ServicesRun r = run_services("foreign-services", s, DPMIFH_COM_PATH, data);
  std::string after = r.after;
  for (const char* v : {"1B", "60"}) {
    std::string was = line_starting(r.before, std::string("vector ") + v + " ");
    std::string is = line_starting(after, std::string("vector ") + v + " ");
    EXPECT_NE(is, was) << "INT " << v << "h was put back";
    size_t at = after.find(is);
    ASSERT_NE(at, std::string::npos);
    after.replace(at, is.size(), was);
  }
  dosbox::expect_as_before(r.before, after, "with INT 1Bh and 60h as they were");
  expect_full_run(r.out, r.before, s, data, AS_FOREIGN);
}

// The exit status of the last program as lines "status N" for each N of
// levels it reached (IF ERRORLEVEL N is "at least N").
void note_status(dosbox::Run& dos, const std::string& out, const std::vector<int>& levels) {
  for (int n : levels)
    dos.command("IF ERRORLEVEL " + std::to_string(n) + " ECHO status " + std::to_string(n) + ">> " +
                out);
}

std::string levels_text(const std::vector<int>& levels) {
  std::string s;
  for (int n : levels) s += "status " + std::to_string(n) + "\r\n";
  return s;
}

class Ends : public ::testing::TestWithParam<Setting> {};

TEST_P(Ends, AFaultOrCtrlCEndsTheProgramWithTheMachineAsBeforeAndTheNextOneRuns) {
  SKIP_WITHOUT_DOSBOX();
  const Setting& s = GetParam();
  DpmiRun dos("ends", s);
  std::vector<uint8_t> data = data_file();
  dos.file("DATA.BIN", data);
  dos.state("BEFORE.TXT");
  // Each with IRQ 0 hooked at 1000 Hz: the host must put the timer back.
  const std::vector<std::string> modes = {"GP", "IRQGP", "BREAK"};
  for (const std::string& mode : modes) {
    dos.command("DPMITEST " + mode + " > " + mode + ".TXT");
    note_status(dos, mode + ".ST", {1, 254, 255});
    dos.state(mode + ".AFT");
  }
  // And then a DPMI program runs whole.
  dos.program("DPMITEST", "", "NEXT.TXT");
  dos.state("NEXT.AFT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string before = dos.output("BEFORE.TXT");
  EXPECT_NE(before.find("gdtr limit="), std::string::npos) << before;
  for (const std::string& mode : modes) {
    SCOPED_TRACE(mode);
    dos.expect_as_before("BEFORE.TXT", mode + ".AFT");
    std::string out = dos.output(mode + ".TXT");
    EXPECT_EQ(out.find("still running"), std::string::npos) << out;
  }
  // A #GP loading selector 1234h: vector, error code and where, in one line.
  for (const std::string& mode : {std::string("GP"), std::string("IRQGP")}) {
    SCOPED_TRACE(mode);
    std::string out = dos.output(mode + ".TXT");
    std::string report = out.substr(out.find("\r\n") + 2);
    unsigned cs = 0, eip = 0;
    ASSERT_EQ(
        std::sscanf(report.c_str(),
                    "TALLOP32 processor exception 0Dh, error code 1234h, at %4X:%8X", &cs, &eip),
        2)
        << out;
    EXPECT_EQ(report.size(), report.find("\r\n") + 2) << "one line: " << out;
    EXPECT_EQ(dos.output(mode + ".ST"), levels_text({1, 254, 255}));
  }
  EXPECT_EQ(dos.output("BREAK.TXT"), "break: INT 23h\r\n");
  EXPECT_EQ(dos.output("BREAK.ST"), levels_text({1, 254}));
  expect_full_run(dos.output("NEXT.TXT"), before, s, data);
  dos.expect_as_before("BEFORE.TXT", "NEXT.AFT");
  EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "the run after the ends had a nonzero status";
}

INSTANTIATE_TEST_SUITE_P(Dosbox, Ends, ::testing::Values(SETTINGS[0], SETTINGS[4]),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                           return std::string(info.param.name);
                         });

TEST(Refusal, WithoutExtendedMemoryTheProgramSaysSoInOneLineAndChangesNothing) {
  SKIP_WITHOUT_DOSBOX();
  // memsize=1: no memory above 1 MiB, whether XMS or INT 15h is asked; and
  // all of it in the EMS driver's hands, which the line says.
  struct Case {
    Setting setting;
    int memsize_mb;
    dpmi_start::Path refusal;
  };
  for (const Case& c : {Case{SETTINGS[0], 1, dpmi_start::Path::RefuseMemory},
                        Case{SETTINGS[4], 1, dpmi_start::Path::RefuseMemory},
                        Case{EMS_ONLY, 16, dpmi_start::Path::RefuseEmsMemory}}) {
    const Setting& s = c.setting;
    SCOPED_TRACE(s.name);
    std::string text = dpmi_start::refusal_text(c.refusal);
    text.pop_back();  // the '$' of AH=09h
    DpmiRun dos("refusal", s);
    dos.machine().memsize_mb = c.memsize_mb;
    dos.state("BEFORE.TXT");
    dos.command("DPMITEST > RUN.TXT");
    note_status(dos, "RUN.ST", {1, 2});
    dos.state("AFTER.TXT");
    ASSERT_TRUE(dos.run());
    ASSERT_TRUE(dos.has("END.TXT"));
    EXPECT_EQ(dos.output("RUN.TXT"), text);
    EXPECT_EQ(dos.output("RUN.ST"), levels_text({1}));
    dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
  }
}

}  // namespace
