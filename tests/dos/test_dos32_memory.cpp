// TALLOP32.COM's memory, in DOSBox, which has no DPMI host: the program
// runs on its built-in one. In each memory setting DOSBox offers it plays
// or refuses in one line; a file larger than the extended memory is
// refused and the next one plays; and what a 2 MiB file takes of
// conventional and extended memory, measured and held against LOADFIX.
// The machine is as it was after every run (SYSSTATE.COM before and
// after).
//
// Each test is one DOSBox run, or one per machine (dosbox_run.h). Skipped
// when dosbox or the programs are absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "held_notes.h"
#include "platform/dpmi32/start_decision.h"
#include "sound_check.h"
#include "zsm_writer.h"

namespace fs = std::filesystem;

namespace {

using dosbox::expect_notes_heard;
using dosbox::HeldNotes;
using dosbox::two_notes;
using dosbox::with_dos_line_ends;

// What the host program tallop32 prints for args in dir; see
// dosbox::host_output.
std::string host_output(const fs::path& dir, const std::string& args, const std::string& saaym,
                        const std::string& sim) {
  return dosbox::host_output(TALLOP32_HOST_PATH, dir, args, saaym, sim);
}

// The host program on a machine with the card at 0x220, as SAAYM=A220S1 says.
const char* const SIM_CARD = "card=0x220 speed=max";

// A DOSBox run with TALLOP32 and the state program in its folder.
class Dos32Run : public dosbox::Run {
 public:
  explicit Dos32Run(const std::string& name)
      : dosbox::Run(name, {TALLOP32_COM_PATH, SYSSTATE_COM_PATH}) {}
  // TALLOP32 with args, its output into out.
  void tallop(const std::string& args, const std::string& out) { program("TALLOP32", args, out); }
};

#define SKIP_WITHOUT_DOSBOX()                                                   \
  do {                                                                          \
    if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";        \
    if (!fs::exists(TALLOP32_COM_PATH)) GTEST_SKIP() << "TALLOP32.COM missing"; \
    if (!fs::exists(SYSSTATE_COM_PATH)) GTEST_SKIP() << "SYSSTATE.COM missing"; \
  } while (0)

// The line a refusal of the startup prints (its '$' is AH=09h's end).
std::string refusal_line(dpmi_start::Path p) {
  std::string text = dpmi_start::refusal_text(p);
  text.pop_back();
  return text;
}

// ---- Every memory setting ---------------------------------------------------------

enum class Outcome { Plays, RefusesNoMemory, RefusesEmsHoldsMemory };

// DOSBox's [dos] settings, each with what the program does there. DOSBox
// runs DOS in real mode whatever they are, so the built-in host starts in
// each: its memory comes from XMS, else from INT 15h, which reports none
// when DOSBox's EMS has it all (its VCPI answers no presence check in real
// mode); memsize=1 leaves no extended memory at all.
struct MemorySetting {
  const char* name;
  bool xms, ems, umb;
  int memsize_mb;
  Outcome outcome;
};

void PrintTo(const MemorySetting& s, std::ostream* os) {
  *os << s.name;
}

const MemorySetting MEMORY_SETTINGS[] = {
    {"xms_ems_umb", true, true, true, 16, Outcome::Plays},
    {"xms_ems", true, true, false, 16, Outcome::Plays},
    {"xms_umb", true, false, true, 16, Outcome::Plays},
    {"xms", true, false, false, 16, Outcome::Plays},
    {"ems_umb", false, true, true, 16, Outcome::RefusesEmsHoldsMemory},
    {"ems", false, true, false, 16, Outcome::RefusesEmsHoldsMemory},
    {"umb", false, false, true, 16, Outcome::Plays},
    {"none", false, false, false, 16, Outcome::Plays},
    {"xms_1mib", true, false, false, 1, Outcome::RefusesNoMemory},
    {"none_1mib", false, false, false, 1, Outcome::RefusesNoMemory},
};

class InMemorySetting : public ::testing::TestWithParam<MemorySetting> {};

TEST_P(InMemorySetting, ItPlaysOrRefusesInOneLineAndTheMachineIsAsBefore) {
  SKIP_WITHOUT_DOSBOX();
  const MemorySetting& s = GetParam();
  HeldNotes held = two_notes();
  Dos32Run dos(std::string("memory32_") + s.name);
  dosbox::Machine& m = dos.machine();
  m.xms = s.xms;
  m.ems = s.ems;
  m.umb = s.umb;
  m.memsize_mb = s.memsize_mb;
  dos.file("HELD.ZSM", held.file);
  dos.command("SET SAAYM=A220S1");
  dos.state("BEFORE.TXT");
  dos.command("TALLOP32 HELD.ZSM > PLAY.TXT");
  // DOSBox's shell creates PLAY.ST whether the condition holds or not.
  dos.command("IF ERRORLEVEL 1 ECHO status 1> PLAY.ST");
  dos.state("AFTER.TXT");
  DOSBOX_RECORD_OR_SKIP(dos);
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
  switch (s.outcome) {
    case Outcome::Plays:
      EXPECT_EQ(dos.output("PLAY.TXT"),
                with_dos_line_ends(host_output(dos.dir(), "HELD.ZSM", "A220S1", SIM_CARD)));
      EXPECT_EQ(dos.output("PLAY.ST"), "") << "a nonzero exit status";
      expect_notes_heard(dos.left_channel(), held);
      break;
    case Outcome::RefusesNoMemory:
    case Outcome::RefusesEmsHoldsMemory:
      EXPECT_EQ(dos.output("PLAY.TXT"), refusal_line(s.outcome == Outcome::RefusesNoMemory
                                                         ? dpmi_start::Path::RefuseMemory
                                                         : dpmi_start::Path::RefuseEmsMemory));
      EXPECT_EQ(dos.output("PLAY.ST"), "status 1\r\n");
      EXPECT_EQ(dosbox::sounding_s(dos.left_channel()), 0.0);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Dosbox, InMemorySetting, ::testing::ValuesIn(MEMORY_SETTINGS),
                         [](const ::testing::TestParamInfo<MemorySetting>& info) {
                           return std::string(info.param.name);
                         });

// memsize=2: a MiB of extended memory. A file larger than that is refused
// (the host's XMS allocation fails, or without XMS its own), and a file
// that fits plays after it: nothing of the first was kept.
TEST(Tallop32Memory, AFileLargerThanTheExtendedMemoryIsRefusedAndTheNextOnePlays) {
  SKIP_WITHOUT_DOSBOX();
  HeldNotes held = two_notes();
  std::vector<uint8_t> big = held.file;
  big.resize(1536 * 1024, 0);  // behind the end of the data
  for (bool xms : {true, false}) {
    SCOPED_TRACE(xms ? "xms" : "int15");
    Dos32Run dos(std::string("toolarge32_") + (xms ? "xms" : "int15"));
    dos.machine().xms = xms;
    dos.machine().memsize_mb = 2;
    dos.file("BIG.ZSM", big);
    dos.file("HELD.ZSM", held.file);
    dos.command("SET SAAYM=A220S1");
    dos.state("BEFORE.TXT");
    dos.tallop("BIG.ZSM", "BIG.TXT");
    dos.tallop("HELD.ZSM", "HELD.TXT");
    dos.state("AFTER.TXT");
    ASSERT_TRUE(dos.run());
    ASSERT_TRUE(dos.has("END.TXT"));
    EXPECT_EQ(dos.output("BIG.TXT"),
              "TALLOP v1.0 (32-bit) by Brenk\r\n\r\nLoading BIG.ZSM\r\n"
              "Insufficient memory to load file!\r\n");
    EXPECT_EQ(dos.output("BIG.TXT"),
              with_dos_line_ends(
                  host_output(dos.dir(), "BIG.ZSM", "A220S1", "card=0x220 speed=max mem=1024")));
    EXPECT_EQ(dos.output("HELD.TXT"),
              with_dos_line_ends(host_output(dos.dir(), "HELD.ZSM", "A220S1", SIM_CARD)));
    dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
    EXPECT_EQ(dos.output("ERRORS.TXT"), "") << "these runs ended with a nonzero status";
  }
}

// ---- Size and memory ---------------------------------------------------------------

// The number the linker gave __program_paragraphs in a map file: the
// paragraphs of the program's DOS block (PSP, image, .bss, stacks).
long program_paragraphs(const char* map_path) {
  std::string map = dosbox::read_text(map_path);
  size_t at = map.find("__program_paragraphs = ");
  if (at == std::string::npos) return -1;
  size_t start = map.rfind("0x", at);
  return std::stol(map.substr(start, at - start), nullptr, 16);
}

long field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string word; in >> word;)
    if (word.rfind(key + "=", 0) == 0) return std::stol(word.substr(key.size() + 1));
  return -2;
}

constexpr uint32_t TWO_MIB = 2u << 20;

// A 2 MiB file that plays a fifth of a second: the rest lies behind the end
// of its data.
std::vector<uint8_t> two_mebibyte_file() {
  zsm::Stream stream;
  stream.psg(0, static_cast<uint8_t>(1181)).psg(1, static_cast<uint8_t>(1181 >> 8));
  stream.psg(3, 0x3F).psg(2, 0xFF).delay(12).psg(2, 0x00).end();
  zsm::Header header;
  header.fm_channel_mask = 0;
  header.psg_channel_mask = 0x0001;
  std::vector<uint8_t> file = zsm::build(header, stream);
  file.resize(TWO_MIB, 0);
  return file;
}

// What TALLOP32 holds while it plays the 2 MiB file, as T32MEM measured it
// in a run whose SYSSTATE said before.
struct Figures {
  long image_paragraphs = -1;  // TALLOP32's DOS block
  long env_paragraphs = -1;    // the environment's copy
  long other_paragraphs = -1;  // the transfer buffer, and the headers but the image's
  long extended_bytes = -1;
  long conventional_bytes() const {
    return (image_paragraphs + env_paragraphs + other_paragraphs + 2) * 16;
  }
};

// T32MEM's line: the DOS blocks it owns by the memory chain, with its own
// image replaced by TALLOP32's; extended memory by the XMS driver, or
// without XMS by the host's 0500h.
Figures figures_of(const std::string& line, const std::string& before, bool xms) {
  Figures f;
  // The constructor in T32MEM ran once, before the program.
  EXPECT_EQ(field(line, "constructed"), 1) << line;
  // The probe's own block is its image as linked: the chain was read right.
  long probe_image = program_paragraphs(T32MEM_MAP_PATH);
  EXPECT_EQ(field(line, "image"), probe_image) << line;
  // The image, the environment's copy and the transfer buffer.
  EXPECT_EQ(field(line, "blocks"), 3) << line;
  f.image_paragraphs = program_paragraphs(TALLOP32_MAP_PATH);
  f.env_paragraphs = field(line, "env");
  f.other_paragraphs = field(line, "owned") - probe_image - f.env_paragraphs - 2;
  EXPECT_GT(f.env_paragraphs, 0) << line;
  EXPECT_GT(f.other_paragraphs, 0) << line;

  long start = field(line, xms ? "xms-start" : "dpmi-start");
  long play = field(line, xms ? "xms-play" : "dpmi-play");
  if (xms) {
    // The host took nothing when the program started: XMS had what it had
    // before the program.
    std::string free = dosbox::line_starting(before, "xms free ");
    EXPECT_EQ(start, std::stol(free.substr(9))) << before;
  } else {
    EXPECT_EQ(field(line, "xms-start"), -1) << line;
  }
  EXPECT_GT(start, 0) << line;
  EXPECT_GT(play, 0) << line;
  f.extended_bytes = (start - play) * 1024;
  return f;
}

// T32MEM plays the 2 MiB file; its memory line.
std::string run_t32mem(dosbox::Run& dos) {
  dos.file("TWO.ZSM", two_mebibyte_file());
  dos.command("SET SAAYM=A220S1");
  dos.state("BEFORE.TXT");
  dos.program("T32MEM", "TWO.ZSM", "T32MEM.TXT");
  dos.state("AFTER.TXT");
  return "T32MEM.TXT";
}

#define SKIP_WITHOUT_T32MEM()                                               \
  do {                                                                      \
    SKIP_WITHOUT_DOSBOX();                                                  \
    if (!fs::exists(T32MEM_COM_PATH)) GTEST_SKIP() << "T32MEM.COM missing"; \
  } while (0)

TEST(Tallop32Memory, ItIsAtMost48KiBAndTakesAtMost128KiBBesideA2MiBFile) {
  SKIP_WITHOUT_T32MEM();
  auto size = static_cast<long>(fs::file_size(TALLOP32_COM_PATH));
  std::printf("TALLOP32.COM: %ld bytes on disk, a DOS block of %ld bytes\n", size,
              program_paragraphs(TALLOP32_MAP_PATH) * 16);
  EXPECT_LE(size, 48 * 1024);
  for (bool xms : {true, false}) {
    const char* name = xms ? "xms" : "int15";
    SCOPED_TRACE(name);
    dosbox::Run dos(std::string("mem2mib_") + name, {T32MEM_COM_PATH, SYSSTATE_COM_PATH});
    dos.machine().xms = xms;
    std::string out_name = run_t32mem(dos);
    ASSERT_TRUE(dos.run());
    ASSERT_TRUE(dos.has("END.TXT"));
    dos.expect_as_before("BEFORE.TXT", "AFTER.TXT");
    EXPECT_EQ(dos.output("ERRORS.TXT"), "");
    std::string out = dos.output(out_name);
    EXPECT_NE(out.find("Playing TWO.ZSM"), std::string::npos) << out;
    std::string line = dosbox::line_starting(out, "memory:");
    std::printf("%s: %s\n", name, line.c_str());
    Figures f = figures_of(line, dos.output("BEFORE.TXT"), xms);
    long beyond = f.conventional_bytes() + f.extended_bytes - static_cast<long>(TWO_MIB);
    std::printf(
        "%s: a 2 MiB file takes %ld bytes of conventional memory (image %ld, environment %ld, "
        "transfer buffer and headers %ld) and %ld bytes of extended memory: the file and %ld "
        "bytes (%.1f KiB)\n",
        name, f.conventional_bytes(), f.image_paragraphs * 16, f.env_paragraphs * 16,
        (f.other_paragraphs + 2) * 16, f.extended_bytes, beyond, beyond / 1024.0);
    EXPECT_GE(f.extended_bytes, static_cast<long>(TWO_MIB));
    EXPECT_LE(beyond, 128L * 1024);
  }
}

// DOSBox's LOADFIX -N holds N KiB of conventional memory while the program
// after it runs. Swept over the point where TALLOP32 stops fitting: it
// plays the 2 MiB file while what is free beside the held memory holds its
// image and the transfer buffer as T32MEM measured them, says so when only
// the image fits ("Not enough memory", as TALLOP16 says it), and refuses in
// its startup when not even the image does; nothing changes either way.
// (LOADFIX's exit status is its own, not the program's.)
TEST(Tallop32Memory, ItPlaysInTheConventionalMemoryMeasuredAndSaysSoWithLess) {
  SKIP_WITHOUT_T32MEM();
  constexpr int FIRST_KIB = 560;
  constexpr int LAST_KIB = 590;
  dosbox::Run dos("loadfix32", {TALLOP32_COM_PATH, T32MEM_COM_PATH, SYSSTATE_COM_PATH});
  dos.machine().xms = true;
  std::string out_name = run_t32mem(dos);
  // What a program finds free beside the held memory: SYSSTATE's block and
  // the largest block behind it, at both ends of the sweep.
  dos.command("LOADFIX -" + std::to_string(FIRST_KIB) + " SYSSTATE > FIRST.TXT");
  dos.command("LOADFIX -" + std::to_string(LAST_KIB) + " SYSSTATE > LAST.TXT");
  for (int n = FIRST_KIB; n <= LAST_KIB; ++n) {
    std::string name = "F" + std::to_string(n);
    dos.command("LOADFIX -" + std::to_string(n) + " TALLOP32 TWO.ZSM > " + name + ".TXT");
  }
  dos.state("SWEPT.TXT");
  ASSERT_TRUE(dos.run(120));
  ASSERT_TRUE(dos.has("END.TXT"));
  std::string before = dos.output("BEFORE.TXT");
  dos.expect_as_before("BEFORE.TXT", "SWEPT.TXT");
  Figures f = figures_of(dosbox::line_starting(dos.output(out_name), "memory:"), before, true);
  // From TALLOP32's block on: its image, then the transfer buffer's header
  // and block.
  long image = f.image_paragraphs;
  long needs = image + f.other_paragraphs + 1;

  auto largest = [&](const std::string& name) {
    std::string line = dosbox::line_starting(dos.output(name), "memory largest ");
    return std::stol(line.substr(15));
  };
  long first = largest("FIRST.TXT");
  long last = largest("LAST.TXT");
  // LOADFIX holds whole KiB of 64 paragraphs.
  ASSERT_EQ(first - last, (LAST_KIB - FIRST_KIB) * 64L);
  long sysstate = program_paragraphs(SYSSTATE_MAP_PATH);
  int plays = 0, short_of_buffer = 0, refused = 0;
  for (int n = FIRST_KIB; n <= LAST_KIB; ++n) {
    SCOPED_TRACE(n);
    // SYSSTATE's block, the next header, the largest block behind it.
    long free = sysstate + 1 + first - (n - FIRST_KIB) * 64L;
    std::string out = dos.output("F" + std::to_string(n) + ".TXT");
    std::string held = std::to_string(n) + " kb allocated.\r\n";
    std::string freed = std::to_string(n) + " kb freed.\r\n";
    ASSERT_EQ(out.rfind(held, 0), 0u) << out;
    ASSERT_GE(out.size(), held.size() + freed.size());
    std::string program = out.substr(held.size(), out.size() - held.size() - freed.size());
    EXPECT_EQ(out.substr(out.size() - freed.size()), freed);
    if (free >= needs) {
      EXPECT_NE(program.find("Playing TWO.ZSM"), std::string::npos) << free << ": " << program;
      ++plays;
    } else if (free >= image) {
      EXPECT_EQ(program, "Not enough memory\r\n") << free;
      ++short_of_buffer;
    } else {
      EXPECT_EQ(program, refusal_line(dpmi_start::Path::RefuseDosMemory)) << free;
      ++refused;
    }
  }
  std::printf(
      "LOADFIX: plays with %ld paragraphs free beside the held memory (the image %ld); %d "
      "held amounts played, %d left too little for the transfer buffer, %d for the image\n",
      needs, image, plays, short_of_buffer, refused);
  // The sweep crossed both edges.
  EXPECT_GT(plays, 0);
  EXPECT_GT(short_of_buffer, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
