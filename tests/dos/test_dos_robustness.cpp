// The robustness cases of docs/robustness.md on DOS, in DOSBox: every line
// that DOSBox can try (PSG-only runs with SAAYM=A220S1 on its SAA1099s, runs
// that stop before playback, runs where no YM2151 answers), low memory at
// each allocation that DOS or extended memory can make fail, file names as
// DOS users type them, and the inputs the command-line fuzzer keeps.
//
// Each run of the program is compared byte for byte with what the host
// program of the same flavour prints for the same file, arguments and SAAYM
// on a simulated PC with nothing at the card's ports (card=none: DOSBox has
// no YM2151, so a YM2151 port reads 0xFF there too), with CR LF line ends. It
// must end by itself, or at the Esc that ESCAFTER types during playback, and
// return to DOS; SYSSTATE's snapshots before and after it (vectors, masks,
// timer rate, A20, free XMS, free memory and its chain, keys waiting) must be
// the same, and SYSSTATE running after it is the second program that shows
// DOS intact.
//
// Every case prints the row of its line (doc_row.h) with the program's name,
// so that scripts/robustness.sh fills that program's column; a line DOSBox
// cannot try prints why. The program is the tests' parameter (TALLOP16.COM,
// TALLOP32.COM); where a case cannot mean the same for both (a second
// chunk, a file over 512 KiB, where memory runs out) each has its own
// expectation, always the host program's text for its run. Independent runs
// share one DOSBox run, as each costs seconds. Skipped when dosbox or the
// program is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "cmdline_input.h"
#include "doc_row.h"
#include "dos_batch.h"
#include "dosbox_run.h"
#include "platform/dpmi32/start_decision.h"
#include "robustness_files.h"
#include "slow_rates.h"
#include "sound_check.h"
#include "zsm_writer.h"

namespace fs = std::filesystem;

namespace {

using namespace dos;

const char* const PSG_ONLY = "`SAAYM=A220S1`";
const char* const PROGRAM_BLOCK_INPUT =
    "less conventional memory than the program's own block (DOS only)";
const char* const TRANSFER_BUFFER_INPUT =
    "room for the program's block, not for TALLOP32's transfer buffer (9 KiB), through which "
    "DOS reads the file (DOS only)";

// The line a refusal of TALLOP32's startup prints (its '$' is AH=09h's end).
std::string refusal_line(dpmi_start::Path p) {
  std::string text = dpmi_start::refusal_text(p);
  text.pop_back();
  return text;
}
class DosRobustness : public testing::TestWithParam<DosProgram> {
 protected:
  void SetUp() override {
    if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";
    if (!fs::exists(GetParam().dos_path)) GTEST_SKIP() << GetParam().dos_path << " missing";
  }
  const DosProgram& program() const { return GetParam(); }
};

// ---- The card ------------------------------------------------------------------

TEST_P(DosRobustness, CardSettings) {
  DosboxBatch s(program(), "dos-card");
  s.dos().file("SONG3.ZSM", zsm::read_file(zsm::data_path("song3.zsm")));
  const std::vector<std::string> song = {"SONG3.ZSM"};
  ProgramRun run;
  run.args = song;

  // DOSBox has nothing at 0x300 either: the YM2151's busy bit never clears.
  run.saaym = "A300 Y0 S0";
  run.row = dos_row("card", "saaym-port-no-card-system-timer", "", same_text("block (SYSTEM)"),
                    "end of file");
  s.add(run);
  run.saaym = "A300 Y0 S0 I5";
  run.esc_s = 2;
  run.row = dos_row("card", "saaym-port-no-card-timer-b", "", same_text("block (YM2151)"),
                    "no tick comes; Esc at 2 s");
  s.add(run);
  // The other lines the card can use: their vectors and mask bits (line 2's
  // is the second controller's cascade) must be given back alike.
  run.row = doc::Row{"", "", "", "", ""};
  for (const char* value : {"A300 Y0 S0 I2", "A300 Y0 S0 I3", "A300 Y0 S0 I7"}) {
    run.saaym = value;
    run.esc_s = 0.5;
    s.add(run);
  }
  run.esc_s = 0;
  run.saaym = "A300";
  run.row = dos_row("card", "saaym-port-no-chip-named", "",
                    same_text(message("Nothing to play; ...")), "at once");
  s.add(run);
  // Not taken: the card is probed for, and DOSBox's Game Blaster is no card.
  for (const char* value : {"A13 Y0 S0 I5", "AFFF8 Y0 S0", "A0 Y0 S0"}) {
    run.saaym = value;
    run.row =
        dos_row("card", "saaym-port-among-the-pcs-devices", "",
                same_text("\"TexElec SAAYM not found!\": the port is not taken, and the probe "
                          "finds no card (DOSBox has no YM2151)"),
                "at once");
    s.add(run);
  }
  // A SAAYM that DOS's shell cannot make (MS-DOS's line holds 127
  // characters) but DOSBox's and other programs can: all of it is read.
  run.saaym = std::string(294, 'X') + "A220S1";
  run.row = dos_row("card", "saaym-300-characters", "", same_text("block (SYSTEM)"), "end of file");
  run.row.input = "`SAAYM` of 300 characters, `A220S1` at its end (DOS only)";
  run.row.note =
      "before the fix the value was cut at 255 characters: the card was probed for, \"TexElec "
      "SAAYM not found!\"";
  s.add(run);
  ASSERT_TRUE(s.run(120));
  s.check_all();

  print_untried(program(), "card", "saaym-port-no-card-fast-loop",
                "tried in DOSBox, the run outlasted the batch's 120 s: a status read of its "
                "empty bus costs far more than the host's bus cycle, so one tick's bound (every "
                "write waiting out its 256 reads) holds interrupts off far longer, and ESCAFTER "
                "types the Esc on the BIOS clock's ticks, which wait behind it");
  print_untried(program(), "card", "stop-when-the-card-never-interrupts",
                "a module run alone; on DOS the stop without the card's interrupt is in the line "
                "`SAAYM=A300 Y0 S0 I5`");
}

// ---- On the card: its YM2151's timer B, its line, another device --------------

// The lines that need the card itself, in the DOSBox that carries it
// (scripts/dosbox-card.sh): the card at 220h, as the host program's
// simulated PC has it, wired as each line says, and another device on a
// line where it says so (that DOSBox's noise, as TALLOP_SIM's). Each card
// setting is a DOSBox run of its own.
struct OnTheCard {
  int irq;                         // the card's line; -1: no card at all
  std::vector<std::string> noise;  // LINE@MS[+MS]
  std::vector<ProgramRun> runs;
  std::vector<std::string> glitch = {};
  // One run, whose capture is held write for write against the host's:
  // where the other device's request falls in the detection decides what
  // is written.
  bool same_capture = false;
};

// The ids of the lines OnTheCard tries, for the rows when it cannot.
const char* const CARD_LINE_IDS[] = {"saaym-port-no-card-device-on-its-line",
                                     "irq-line-not-the-cards",
                                     "irq-line-not-wired-saaym",
                                     "irq-line-not-wired-probed",
                                     "device-on-a-candidate-line",
                                     "device-on-the-card-line-in-detection",
                                     "device-on-the-card-line-in-playback",
                                     "device-in-the-quiet-window",
                                     "device-in-the-provoked-window",
                                     "device-on-a-candidate-line-in-the-provoked-window",
                                     "device-in-the-clock-measurement",
                                     "spurious-irq-7"};

// How the runs differ from the inputs, in the words every row of one id
// shares.
std::string card_setting(const OnTheCard& c) {
  std::string s = c.irq < 0 ? "the DOSBox with the card, no card in it"
                            : "the DOSBox with the card, the card at 220h wired as the input says";
  if (!c.noise.empty()) s += "; the other device its `noise` setting";
  if (!c.glitch.empty()) s += "; the spurious interrupts its `glitch` setting";
  if (c.same_capture) s += "; the devices' time from the program's first access to the card";
  return s;
}

TEST_P(DosRobustness, OnTheCard) {
  const dosbox::CardDosbox& d = dosbox::card_dosbox();
  if (d.path.empty()) {
    const std::string why = "needs the DOSBox with the card: " + d.why_not;
    for (const char* id : CARD_LINE_IDS) print_untried(program(), "card", id, why);
    for (const char* id : {"loop-without-delay-psg-timer-b", "loop-without-delay-ym2151-timer-b"})
      print_untried(program(), "files", id, why);
    for (uint16_t rate : robustness::TABLE_RATES)
      print_untried(program(), "rates", "rate-" + std::to_string(rate) + "-timer-b", why);
    GTEST_SKIP() << why;
  }
  const std::string ym_block = same_text("block (YM2151)");
  const std::string system_block = same_text("block (SYSTEM)");
  const std::string ten_passes = "10 passes, end of file";
  std::vector<OnTheCard> settings;
  auto run = [](const char* saaym, std::vector<std::string> args, double esc_s, doc::Row row) {
    ProgramRun r;
    r.saaym = saaym ? saaym : "";
    r.args = std::move(args);
    r.esc_s = esc_s;
    r.row = std::move(row);
    return r;
  };
  const std::vector<std::string> loop = {"-r9", "LOOP.ZSM"};
  // No card at the port SAAYM names, another device on its line.
  settings.push_back({-1,
                      {"5@7"},
                      {run("A300 Y0 S0 I5", {"-r", "SONG3.ZSM"}, 2,
                           dos_row("card", "saaym-port-no-card-device-on-its-line", "", ym_block,
                                   "its interrupts are no ticks; Esc at 2 s"))}});
  // On line 5: SAAYM naming another line; the loops without a delay and the
  // tick rates at the edges on timer B.
  OnTheCard line5{5, {}, {}};
  line5.runs.push_back(run("A220 Y0 S0 I7", loop, 0,
                           dos_row("card", "irq-line-not-the-cards", "", ym_block,
                                   "the foreground serves the ticks: " + ten_passes)));
  for (const char* kind : {"psg", "ym2151"}) {
    std::string k = kind;
    line5.runs.push_back(run(
        nullptr, {"-r", k == "psg" ? "PSGLOOP.ZSM" : "YMLOOP.ZSM"}, 1.5,
        dos_row("files", "loop-without-delay-" + k + "-timer-b", "", ym_block, "Esc at 1.5 s")));
  }
  for (uint16_t rate : robustness::TABLE_RATES) {
    line5.runs.push_back(run(nullptr, {"-r20", "R" + std::to_string(rate) + ".ZSM"}, 0,
                             dos_row("rates", "rate-" + std::to_string(rate) + "-timer-b", "",
                                     ym_block, "end of file")));
  }
  settings.push_back(line5);
  settings.push_back({3,
                      {},
                      {run("A220 Y0 S0 I2", loop, 0,
                           dos_row("card", "irq-line-not-the-cards", "", ym_block,
                                   "the foreground serves the ticks: " + ten_passes))}});
  // Not wired.
  settings.push_back(
      {0,
       {},
       {run("A220 Y0 S0 I5", loop, 0,
            dos_row("card", "irq-line-not-wired-saaym", "", ym_block,
                    "the foreground serves the ticks: " + ten_passes)),
        run(nullptr, loop, 0,
            dos_row("card", "irq-line-not-wired-probed", "", system_block,
                    "detection finds no line; the system timer ticks; " + ten_passes))}});
  // Another device on a candidate line, on the card's line in detection, in
  // playback.
  settings.push_back({5,
                      {"3@7"},
                      {run(nullptr, loop, 0,
                           dos_row("card", "device-on-a-candidate-line", "", ym_block,
                                   "line 3 is passed over, line 5 found; " + ten_passes))}});
  settings.push_back({5,
                      {"5@7"},
                      {run(nullptr, loop, 0,
                           dos_row("card", "device-on-the-card-line-in-detection", "", system_block,
                                   "no line is trusted; the system timer ticks; " + ten_passes)),
                       run("A220 Y0 S0 I5", loop, 0,
                           dos_row("card", "device-on-the-card-line-in-playback", "", ym_block,
                                   "its interrupts are no ticks; " + ten_passes))}});
  settings.push_back({2,
                      {"2@7"},
                      {run("A220 Y0 S0 I2", loop, 0,
                           dos_row("card", "device-on-the-card-line-in-playback", "", ym_block,
                                   "its interrupts are no ticks; " + ten_passes))}});

  // One request of another device in each window of the detection, and
  // spurious IRQ 7s, each on a card of its own (the devices' time starts at
  // the first access to that card in DOSBox, at the program's start on the
  // host).
  struct Window {
    const char* id;
    int irq;
    const char* noise;
    const char* glitch;
    const std::string* block;
    const char* ends;
  };
  const Window windows[] = {
      {"device-in-the-quiet-window", 5, "5@1000+50", nullptr, &system_block,
       "the line is not trusted; the system timer ticks; "},
      {"device-in-the-provoked-window", 5, "5@1000+150", nullptr, &ym_block, "line 5 found; "},
      {"device-on-a-candidate-line-in-the-provoked-window", 5, "3@1000+150", nullptr, &ym_block,
       "line 3 is not taken; line 5 found; "},
      {"device-in-the-clock-measurement", 5, "5@1000+240", nullptr, &ym_block, "3.579545 MHz; "},
      {"spurious-irq-7", 7, nullptr, "7@10", &ym_block, "line 7 found; "},
  };
  for (const Window& w : windows) {
    OnTheCard c{w.irq, {}, {}, {}, true};
    if (w.noise) c.noise = {w.noise};
    if (w.glitch) c.glitch = {w.glitch};
    c.runs.push_back(
        run(nullptr, loop, 0,
            dos_row("card", w.id, "", *w.block,
                    w.ends + ten_passes + "; the capture the host's, write for write")));
    settings.push_back(c);
  }

  // All in one DOSBox run, each setting a card of its own
  // (dosbox::Run::switch_card), so each capture is that setting's runs'.
  auto card_for = [](const OnTheCard& c) {
    dosbox::Card card;
    card.base = c.irq < 0 ? 0 : 0x220;
    card.irq = c.irq < 0 ? 5 : c.irq;
    card.noise = c.noise;
    card.glitch = c.glitch;
    return card;
  };
  DosboxBatch s(program(), "dos-on-card");
  dosbox::Machine& m = s.dos().machine();
  m.has_card = true;
  m.sbtype = "none";
  m.card = card_for(settings.front());
  s.dos().file("SONG3.ZSM", zsm::read_file(zsm::data_path("song3.zsm")));
  s.dos().file("LOOP.ZSM", robustness::looping_file());
  s.dos().file("PSGLOOP.ZSM", robustness::loop_without_delay(false));
  s.dos().file("YMLOOP.ZSM", robustness::loop_without_delay(true));
  for (uint16_t rate : robustness::TABLE_RATES)
    s.dos().file("R" + std::to_string(rate) + ".ZSM", robustness::rate_file(rate));
  std::vector<size_t> first_run;  // each setting's, in the batch
  size_t added = 0;
  for (OnTheCard& c : settings) {
    const size_t k = &c - settings.data();
    if (k > 0) s.dos().switch_card(card_for(c));
    const std::string host_vgm = (s.dos().dir() / ("host" + std::to_string(k) + ".vgm")).string();
    first_run.push_back(added);
    for (ProgramRun& r : c.runs) {
      r.row.setting = card_setting(c);
      if (c.same_capture) r.host_sim = "vgm=" + host_vgm;
      added = s.add(r) + 1;
    }
  }
  // Each setting had 180 s of a DOSBox run of its own.
  ASSERT_TRUE(s.run(180 * static_cast<int>(settings.size())));
  for (const OnTheCard& c : settings) {
    const size_t k = &c - settings.data();
    SCOPED_TRACE("line " + std::to_string(c.irq));
    for (size_t i = 0; i < c.runs.size(); ++i) s.check(first_run[k] + i);
    const size_t card = s.card_of(first_run[k]);
    if (c.same_capture) {
      capture::Vgm host =
          capture::read((s.dos().dir() / ("host" + std::to_string(k) + ".vgm")).string());
      capture::Vgm dos = capture::read(s.dos().capture_path(card).string());
      ASSERT_EQ(host.error, "");
      ASSERT_EQ(dos.error, "");
      EXPECT_EQ(capture::first_difference(host.writes, dos.writes), -1)
          << host.writes.size() << " writes on the host, " << dos.writes.size() << " in DOSBox";
    }
    // The passes the rows speak of: ten marks a run of LOOP.ZSM with -r9.
    if (s.dos().card(card).base == 0) continue;  // no card, no capture
    s.dos().expect_card_started(card);
    size_t loops = 0;
    for (const ProgramRun& r : c.runs) loops += r.args == loop;
    capture::Vgm v = capture::read(s.dos().capture_path(card).string());
    ASSERT_EQ(v.error, "");
    size_t marks = 0;
    for (const capture::Write& w : v.writes) {
      marks += w.chip == 0 && w.reg == robustness::MARK_REG && w.value == robustness::MARK_VALUE;
    }
    EXPECT_EQ(marks, 10 * loops);
  }
}

// ---- Memory ------------------------------------------------------------------

// TALLOP16: the chunks and the SAA1099 table (41,780 bytes at 8 MHz) are
// DOS blocks: HOLDMEM leaves the program N KiB beside its own block, as the
// host program's mem=N allows it N KiB.
void low_memory_in_dos_blocks(const DosProgram& program) {
  DosboxBatch s(program, "dos-memory");
  s.dos().file("MEMORY.ZSM", robustness::memory_file());
  const std::string no_memory = same_text(message("Insufficient memory to load file!"));
  const std::string chunk_setting =
      std::string(PSG_ONLY) +
      ", HOLDMEM leaving 16 KiB (chunk 0) or 48 KiB (chunk 1) beside the program; the host "
      "program with `mem=16`, `mem=48`";
  struct Case {
    uint32_t kib;
    doc::Row row;
  };
  const Case cases[] = {
      {16, dos_row("memory", "memory-chunk", chunk_setting, no_memory, "at once")},
      {48, dos_row("memory", "memory-chunk", chunk_setting, no_memory, "at once")},
      {84, dos_row("memory", "memory-saa1099-table",
                   std::string(PSG_ONLY) +
                       ", HOLDMEM leaving 84 KiB (both chunks, not the table); the host program "
                       "with `mem=84`",
                   same_text("block (SYSTEM)"), "end of file")},
      // Room for all: the same file plays as with no limit.
      {128, doc::Row{"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    run.saaym = "A220S1";
    run.args = {"MEMORY.ZSM"};
    run.hold = leave_beside(program, c.kib);
    if (c.kib < 128) run.host_sim = "mem=" + std::to_string(c.kib);
    run.row = c.row;
    s.add(run);
  }
  // Less than the program's own block: the startup refuses, before any text
  // of the program's own.
  ProgramRun too_little;
  too_little.saaym = "A220S1";
  too_little.args = {"MEMORY.ZSM"};
  too_little.hold = static_cast<uint16_t>(own_paragraphs(program) - 64);
  too_little.expected = "Not enough memory\r\n";
  too_little.row = dos_row("memory", "memory-program-block", "",
                           "\"Not enough memory\" (the startup's own text)", "at once");
  too_little.row.input = PROGRAM_BLOCK_INPUT;
  s.add(too_little);
  ASSERT_TRUE(s.run(60));
  s.check_all();
  print_untried(program, "memory", "memory-transfer-buffer",
                "TALLOP16 has no transfer buffer: DOS reads the file straight into its chunks",
                TRANSFER_BUFFER_INPUT);
}

// A note of a second on PSG voice 0 at full volume, then silence and the
// end of the data, with zeros behind it up to size bytes: a file as large as
// the extended memory that plays briefly, and whose sound tells whether the
// SAA1099 table was had.
constexpr double NOTE_S = 1.0;
std::vector<uint8_t> held_note_file(uint32_t size) {
  zsm::Stream stream;
  const uint16_t a440 = 1181;
  stream.psg(0, static_cast<uint8_t>(a440)).psg(1, static_cast<uint8_t>(a440 >> 8));
  stream.psg(3, 0x3F).psg(2, 0xFF).delay(static_cast<uint8_t>(NOTE_S * 60)).psg(2, 0x00).end();
  zsm::Header header;
  header.fm_channel_mask = 0;
  header.psg_channel_mask = 0x0001;
  std::vector<uint8_t> file = zsm::build(header, stream);
  file.resize(size, 0);
  return file;
}

// What the XMS driver has free by SYSSTATE's line, in KiB; -1 without one.
long xms_free_kib(const std::string& state) {
  size_t at = state.find("xms free ");
  if (at == std::string::npos) return -1;
  return std::stol(state.substr(at + 9));
}

// TALLOP32: of conventional memory it takes its image and the 9 KiB
// transfer buffer (HOLDMEM); the file's block and the SAA1099 table are
// 0501h blocks, which its DPMI host takes from XMS one by one in whole
// pages (the table's 41,780 bytes are 11 pages, 44 KiB). DOSBox's memsize
// gives XMS whole MiB; files sized to what a first DOSBox run's state
// program finds free there make the file's block fail, or the table after
// it, the host program's limit being that much.
void low_memory_in_extended_memory(const DosProgram& program) {
  constexpr int MEMSIZE_MB = 2;
  long free_kib = -1;
  {
    dosbox::Run probe("dos-memory-xms-probe-" + program.command, {SYSSTATE_COM_PATH});
    probe.machine() = program.machine;
    probe.machine().memsize_mb = MEMSIZE_MB;
    probe.state("S.TXT");
    ASSERT_TRUE(probe.run());
    free_kib = xms_free_kib(probe.output("S.TXT"));
  }
  // Room for the table beside a file of some size, and no more than
  // memsize leaves above the first MiB.
  ASSERT_GT(free_kib, 100);
  ASSERT_LT(free_kib, (MEMSIZE_MB - 1) * 1024);
  const std::string xms = "`memsize=" + std::to_string(MEMSIZE_MB) + "` (" +
                          std::to_string(free_kib) + " KiB of XMS free)";
  const std::string limit = "; the host program with `mem=" + std::to_string(free_kib) + "`";

  DosboxBatch s(program, "dos-memory-xms");
  s.dos().machine().memsize_mb = MEMSIZE_MB;
  DOSBOX_RECORD_OR_SKIP(s.dos());
  const uint32_t free_bytes = static_cast<uint32_t>(free_kib) * 1024;
  s.dos().file("OVER.ZSM", held_note_file(free_bytes + 1));
  s.dos().file("NOTABLE.ZSM", held_note_file(free_bytes - 40 * 1024));
  s.dos().file("ROOM.ZSM", held_note_file(free_bytes - 44 * 1024));
  s.dos().file("NOTE.ZSM", held_note_file(4096));
  struct Case {
    const char* file;
    uint16_t hold;         // HOLDMEM leaves this many paragraphs; 0: no hold
    bool limited;          // the host program with mem=free_kib
    std::string expected;  // when it is not the host program's text
    int status;
    bool sounds;  // its note is heard
    doc::Row row;
  };
  const uint16_t own = own_paragraphs(program);
  const Case cases[] = {
      // The file's block one byte, so one page, over what is free.
      {"OVER.ZSM", 0, true, "", 0, false,
       dos_row("memory", "memory-chunk",
               std::string(PSG_ONLY) + ", " + xms + ": a file of " + std::to_string(free_kib) +
                   " KiB and 1 byte, so its one block (chunk 0) a page more than is free" + limit,
               same_text(message("Insufficient memory to load file!")), "at once")},
      // The file's block fits, the table's 11 pages not (10 are left).
      {"NOTABLE.ZSM", 0, true, "", 0, false,
       dos_row("memory", "memory-saa1099-table",
               std::string(PSG_ONLY) + ", " + xms + ": a file of " + std::to_string(free_kib - 40) +
                   " KiB (a note of a second), its block leaving 40 KiB of the table's 44" + limit,
               same_text("block (SYSTEM)") +
                   ": the note is not heard; with 44 KiB left it is (the recording)",
               "end of file")},
      {"ROOM.ZSM", 0, true, "", 0, true, doc::Row{"", "", "", "", ""}},
      // Less than the program's own block: the startup refuses.
      {"NOTE.ZSM", static_cast<uint16_t>(own - 64), false,
       refusal_line(dpmi_start::Path::RefuseDosMemory), 1, false,
       dos_row("memory", "memory-program-block", "",
               "\"TALLOP32 has not enough conventional memory\" (the startup's refusal)",
               "at once, exit status 1")},
      // The image fits, the transfer buffer (576 paragraphs) not.
      {"NOTE.ZSM", leave_beside(program, 8), false, "Not enough memory\r\n", 0, false,
       dos_row("memory", "memory-transfer-buffer",
               "HOLDMEM leaving 8 KiB beside the program (with 9 KiB it plays)",
               "\"Not enough memory\" (the platform's own text, as TALLOP16's startup says it)",
               "at once")},
      {"NOTE.ZSM", leave_beside(program, 9), false, "", 0, true, doc::Row{"", "", "", "", ""}},
  };
  double heard_s = 0;
  for (const Case& c : cases) {
    ProgramRun run;
    run.saaym = "A220S1";
    run.args = {c.file};
    run.hold = c.hold;
    if (c.limited) run.host_sim = "mem=" + std::to_string(free_kib);
    run.expected = c.expected;
    run.status = c.status;
    run.row = c.row;
    if (run.row.id == "memory-program-block") run.row.input = PROGRAM_BLOCK_INPUT;
    if (run.row.id == "memory-transfer-buffer") run.row.input = TRANSFER_BUFFER_INPUT;
    s.add(run);
    if (c.sounds) heard_s += NOTE_S;
  }
  ASSERT_TRUE(s.run(90));
  // Each run found what the first DOSBox run did: the files' sizes hold.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(xms_free_kib(s.dos().output("B" + std::to_string(i) + ".TXT")), free_kib) << i;
  }
  s.check_all();
  // The notes of the runs that had the table, and no other.
  double sounding = dosbox::sounding_s(s.dos().left_channel());
  std::printf("heard %.2f s, the notes of the runs with the table %.2f s\n", sounding, heard_s);
  EXPECT_NEAR(sounding, heard_s, 0.3);
}

TEST_P(DosRobustness, LowMemory) {
  if (program().file_in_dos_blocks) {
    low_memory_in_dos_blocks(program());
  } else {
    low_memory_in_extended_memory(program());
  }

  // Loaded high on a machine with upper memory: DOS takes the program's
  // block and, while it runs, its blocks from upper memory first.
  DosboxBatch high(program(), "dos-memory-high");
  high.dos().machine().xms = true;
  high.dos().machine().ems = true;
  high.dos().machine().umb = true;
  high.dos().file("MEMORY.ZSM", robustness::memory_file());
  ProgramRun loaded_high;
  loaded_high.saaym = "A220S1";
  loaded_high.args = {"MEMORY.ZSM"};
  loaded_high.prefix = "LH ";
  loaded_high.row =
      dos_row("memory", "memory-loaded-high", "", same_text("block (SYSTEM)"), "end of file");
  loaded_high.row.input =
      "loaded high (`LH`) on a machine with upper memory, XMS and EMS (DOS only)";
  high.add(loaded_high);
  ASSERT_TRUE(high.run(60));
  high.check_all();

  // No extended memory at all: TALLOP16 does not need any.
  DosboxBatch none(program(), "dos-memory-none");
  none.dos().machine().memsize_mb = 1;
  none.dos().file("MEMORY.ZSM", robustness::memory_file());
  ProgramRun without;
  without.saaym = "A220S1";
  without.args = {"MEMORY.ZSM"};
  if (program().file_in_dos_blocks) {
    without.row =
        dos_row("memory", "memory-no-extended", "", same_text("block (SYSTEM)"), "end of file");
  } else {
    without.expected = refusal_line(dpmi_start::Path::RefuseMemory);
    without.status = 1;
    without.row = dos_row("memory", "memory-no-extended", "",
                          "\"TALLOP32 needs extended memory, and none is free\" (the startup's "
                          "refusal)",
                          "at once, exit status 1");
  }
  without.row.input = "no extended memory: DOSBox's `memsize=1` (DOS only)";
  none.add(without);
  ASSERT_TRUE(none.run(60));
  none.check_all();

  for (const char* id : {"memory-image-record", "memory-chunk-array", "memory-size-array"}) {
    print_untried(program(), "memory", id,
                  program().file_in_dos_blocks
                      ? "in the near heap inside the program's own segment: DOS memory cannot "
                        "make it fail"
                      : "in the near heap inside the program's image: neither DOS nor extended "
                        "memory can make it fail");
  }
}

// ---- Files -------------------------------------------------------------------

TEST_P(DosRobustness, DamagedFiles) {
  DosboxBatch s(program(), "dos-files");
  s.dos().file("EMPTY.ZSM", {});
  fs::create_directory(s.dos().dir() / "SUBDIR");
  ProgramRun run;
  run.saaym = "A220S1";
  run.args = {"EMPTY.ZSM"};
  run.row = dos_row("files", "file-empty", PSG_ONLY,
                    same_text(message("Insufficient memory to load file!")), "at once");
  s.add(run);
  run.args = {"SUBDIR"};
  run.row = dos_row("files", "file-directory", PSG_ONLY, same_text(message("Unable to open NAME!")),
                    "at once");
  s.add(run);
  int n = 0;
  for (const robustness::DamagedFile& f : robustness::damaged_files()) {
    std::string name = "DAMAGED" + std::to_string(++n) + ".ZSM";
    s.dos().file(name, f.bytes);
    run.args = f.options;
    run.args.push_back(name);
    bool refused = f.id == "file-1-byte";
    run.row = dos_row("files", f.id, PSG_ONLY,
                      same_text(refused ? message("Version 0 ZSM files currently not supported.")
                                        : "block (SYSTEM)"),
                      refused ? "at once" : "end of file");
    s.add(run);
  }
  ASSERT_TRUE(s.run(120));
  s.check_all();
}

TEST_P(DosRobustness, LoopsWithoutDelayAndLargeFiles) {
  DosboxBatch s(program(), "dos-loops");
  s.dos().file("PSGLOOP.ZSM", robustness::loop_without_delay(false));
  s.dos().file("YMLOOP.ZSM", robustness::loop_without_delay(true));
  s.dos().file("BIG.ZSM", robustness::large_file(524000, 524289));
  s.dos().file("HUGE.ZSM", robustness::large_file(5u << 20, 6u << 20));
  s.dos().file("FULL.ZSM", robustness::large_file(524000, 524288));
  ProgramRun run;
  run.saaym = "A220S1";
  run.args = {"-r", "PSGLOOP.ZSM"};
  run.esc_s = 1.5;
  run.row = dos_row("files", "loop-without-delay-psg-system-timer", PSG_ONLY,
                    same_text("block (SYSTEM)"), "Esc at 1.5 s");
  s.add(run);
  // The YM2151 writes go to ports where DOSBox has nothing: each waits out
  // its bound, so that a tick holds interrupts off for most of a second. The
  // BIOS clock, and ESCAFTER with it, then gets only the few timer
  // interrupts that are not lost while a tick runs (about one BIOS tick in
  // two seconds here); the Esc comes a few BIOS ticks into playback.
  run.saaym = "A220 Y0 S1";
  run.args = {"-r", "YMLOOP.ZSM"};
  run.esc_s = 8 / TICKS_PER_S;
  run.row = dos_row("files", "loop-without-delay-ym2151-system-timer",
                    "`SAAYM=A220 Y0 S1`: every YM2151 write waits out its bound, no YM2151 "
                    "answering",
                    same_text("block (SYSTEM)"),
                    "Esc after 8 BIOS ticks, which come seconds apart: each tick holds interrupts "
                    "off longer than many timer periods, so the BIOS clock falls far behind");
  s.add(run);
  run.esc_s = 0;
  run.saaym = "A220S1";
  // TALLOP16 holds 512 KiB at most; TALLOP32 holds a file as large as the
  // extended memory (15 MiB in the DOSBox of these runs) and plays these.
  const bool holds_them = !program().file_in_dos_blocks;
  const std::string refused = same_text(message("Insufficient memory to load file!"));
  run.args = {"-r1", "BIG.ZSM"};
  run.row = dos_row("files", "file-just-over-512-kib", PSG_ONLY,
                    holds_them ? same_text("block (SYSTEM)") : refused,
                    holds_them ? "end of file" : "at once");
  s.add(run);
  // The largest file TALLOP16 holds: sixteen chunks and the table, all DOS
  // blocks, beside the program.
  run.args = {"-r1", "FULL.ZSM"};
  run.row = doc::Row{"", "", "", "", ""};
  s.add(run);
  run.args = {"-r1", "HUGE.ZSM"};
  run.row = dos_row("files", "file-6-mib", PSG_ONLY,
                    holds_them ? same_text("block (SYSTEM)") +
                                     ": the padding up to the loop point is skipped 4096 bytes a "
                                     "tick"
                               : refused,
                    holds_them ? "end of file" : "at once");
  s.add(run);
  ASSERT_TRUE(s.run(60));
  s.check_all();
}

// ---- Tick rates ----------------------------------------------------------------

TEST_P(DosRobustness, TickRates) {
  DosboxBatch s(program(), "dos-rates");
  for (uint16_t rate : robustness::TABLE_RATES) {
    std::string name = "R" + std::to_string(rate) + ".ZSM";
    s.dos().file(name, robustness::rate_file(rate));
    ProgramRun run;
    run.saaym = "A220S1";
    run.args = {"-r20", name};
    std::string ends = "end of file";
    // Divisor 18: each tick passed on to the BIOS takes longer than a tick.
    if (rate == 65535 && !program().file_in_dos_blocks) {
      ends +=
          "; before the fix DOSBox stopped during playback: a tick that came in while one "
          "was passed on to the BIOS was passed on again, from within that chain, until "
          "the stacks overran";
    }
    run.row = dos_row("rates", "rate-" + std::to_string(rate) + "-system-timer", PSG_ONLY,
                      same_text("block (SYSTEM)"), ends);
    s.add(run);
  }
  ASSERT_TRUE(s.run(60));
  s.check_all();
}

// A slow PC at rates far above what music uses (slow_rates.h). Before the
// fix TALLOP32 locked up for good from 16,000 ticks a second on the system
// timer and TALLOP16 from 40,000, and 8,000 played four times too slowly on
// TALLOP32.
TEST_P(DosRobustness, HighTickRatesOnASlowPc) {
  check_high_tick_rates_on_a_slow_pc(program());
}

// ---- File names as DOS users type them ------------------------------------------

// A 1.44 MB FAT12 floppy image with one file whose directory entry gives
// its whole size but whose cluster chain ends after clusters of them: DOS
// reads the file short there, as it would on a read error it does not
// report. The data is all in the image, so only the chain is short.
std::vector<uint8_t> floppy_with_short_file(const std::string& name83,
                                            const std::vector<uint8_t>& content,
                                            uint16_t clusters) {
  constexpr uint32_t SECTOR = 512;
  constexpr uint32_t FAT_SECTORS = 9;
  constexpr uint32_t ROOT_SECTOR = 1 + 2 * FAT_SECTORS;
  constexpr uint32_t DATA_SECTOR = ROOT_SECTOR + 14;
  std::vector<uint8_t> image(2880 * SECTOR, 0);
  auto put16 = [&](uint32_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](uint32_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v));
    put16(at + 2, static_cast<uint16_t>(v >> 16));
  };
  // Boot sector: a jump, and the BIOS parameter block of a 1.44 MB floppy.
  const uint8_t jump[] = {0xEB, 0x3C, 0x90, 'T', 'A', 'L', 'L', 'O', 'P', ' ', ' '};
  std::copy(std::begin(jump), std::end(jump), image.begin());
  put16(11, SECTOR);
  image[13] = 1;  // sectors a cluster
  put16(14, 1);   // reserved sectors
  image[16] = 2;  // FATs
  put16(17, 224);
  put16(19, 2880);
  image[21] = 0xF0;
  put16(22, FAT_SECTORS);
  put16(24, 18);
  put16(26, 2);
  image[38] = 0x29;
  image[510] = 0x55;
  image[511] = 0xAA;
  // Both FATs: the media entries, then clusters 2.. chained, the last ended.
  for (uint32_t fat = 0; fat < 2; ++fat) {
    uint32_t base = (1 + fat * FAT_SECTORS) * SECTOR;
    auto entry = [&](uint32_t n, uint16_t v) {
      uint32_t at = base + n * 3 / 2;
      if (n & 1) {
        image[at] = static_cast<uint8_t>((image[at] & 0x0F) | ((v << 4) & 0xF0));
        image[at + 1] = static_cast<uint8_t>(v >> 4);
      } else {
        image[at] = static_cast<uint8_t>(v);
        image[at + 1] = static_cast<uint8_t>((image[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
      }
    };
    entry(0, 0xFF0);
    entry(1, 0xFFF);
    for (uint16_t c = 2; c < clusters + 1; ++c) entry(c, static_cast<uint16_t>(c + 1));
    entry(clusters + 1, 0xFFF);
  }
  uint32_t dir = ROOT_SECTOR * SECTOR;
  for (size_t i = 0; i < 11; ++i) image[dir + i] = static_cast<uint8_t>(name83[i]);
  image[dir + 11] = 0x20;  // archive
  put16(dir + 26, 2);      // first cluster
  put32(dir + 28, static_cast<uint32_t>(content.size()));
  std::copy(content.begin(), content.end(), image.begin() + DATA_SECTOR * SECTOR);
  return image;
}

TEST_P(DosRobustness, FileNamesAsDosUsersTypeThem) {
  // The host program runs in a folder where each name as typed, backslashes
  // and all, is a file (a copy), a folder, or nothing, as it is to DOS.
  DosboxBatch s(program(), "dos-names");
  const std::vector<uint8_t> song = robustness::memory_file();
  const fs::path dir = s.dos().dir();
  const fs::path host = dir / "host";
  fs::create_directories(dir / "MUSIC");
  fs::create_directories(host / "MUSIC");
  s.dos().file("SONG.ZSM", song);
  s.dos().file("MUSIC/SONG.ZSM", song);
  s.dos().file("ABCDEFGH.ZSM", song);
  // 36 KiB of the 40,016 bytes: the first chunk reads whole, the second not.
  s.dos().file("SHORT.IMG", floppy_with_short_file("SHORT   ZSM", song, 72));
  s.dos().command("IMGMOUNT D C:\\SHORT.IMG -t floppy > C:\\MOUNT.TXT");
  auto host_file = [&](const std::string& name) {
    std::ofstream(host / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()),
               static_cast<std::streamsize>(song.size()));
  };
  const std::string plays = same_text("block (SYSTEM)");
  const std::string unable = same_text(message("Unable to open NAME!"));
  struct Case {
    const char* id;
    const char* input;
    std::string typed;
    std::string arg;       // as the program gets it
    bool host_has_a_file;  // under the name as the program gets it
    std::string cd;
    std::string output;
    const char* note = "";
  };
  const char* const device_fix =
      "before the fix a device opened as an empty file: \"Insufficient memory to load file!\"";
  const Case cases[] = {
      {"name-lower-case", "lower case: `song.zsm`", "song.zsm", "song.zsm", true, "", plays},
      {"name-drive-and-path", "a drive and a path: `C:\\MUSIC\\SONG.ZSM`", "C:\\MUSIC\\SONG.ZSM",
       "C:\\MUSIC\\SONG.ZSM", true, "", plays},
      {"name-dot-dot", "`..`: `MUSIC\\..\\SONG.ZSM`, and `..\\SONG.ZSM` in `C:\\MUSIC`",
       "MUSIC\\..\\SONG.ZSM", "MUSIC\\..\\SONG.ZSM", true, "", plays},
      {"name-dot-dot", "", "..\\SONG.ZSM", "..\\SONG.ZSM", true, "MUSIC", plays},
      {"name-exactly-8-3", "exactly 8.3: `ABCDEFGH.ZSM`", "ABCDEFGH.ZSM", "ABCDEFGH.ZSM", true, "",
       plays},
      {"name-longer-than-8-3", "longer than 8.3: `ABCDEFGHIJ.ZSM`", "ABCDEFGHIJ.ZSM",
       "ABCDEFGHIJ.ZSM", true, "",
       plays + ": DOS cuts the name to `ABCDEFGH.ZSM` and opens that file (the host program is "
               "given a file of the long name)"},
      {"name-in-quotes", "in double quotes: `\"SONG.ZSM\"`", "\"SONG.ZSM\"", "SONG.ZSM", true, "",
       plays + ": the quotes are dropped, as DOS C libraries do"},
      {"name-forward-slash", "a forward slash: `MUSIC/SONG.ZSM`", "MUSIC/SONG.ZSM",
       "MUSIC/SONG.ZSM", true, "", plays},
      {"name-no-such-drive", "on a drive that does not exist: `Q:\\SONG.ZSM`", "Q:\\SONG.ZSM",
       "Q:\\SONG.ZSM", false, "", unable},
      {"name-wildcards", "wildcards: `*.ZSM`, `SONG.ZS?`", "*.ZSM", "*.ZSM", false, "", unable},
      {"name-wildcards", "", "SONG.ZS?", "SONG.ZS?", false, "", unable},
      {"name-device", "a device: `NUL`, `CON`, `AUX`, `C:\\MUSIC\\PRN.ZSM`", "NUL", "NUL", false,
       "", unable, device_fix},
      {"name-device", "", "CON", "CON", false, "", unable, device_fix},
      {"name-device", "", "AUX", "AUX", false, "", unable, device_fix},
      {"name-device", "", "C:\\MUSIC\\PRN.ZSM", "C:\\MUSIC\\PRN.ZSM", false, "", unable,
       device_fix},
      {"name-directory", "a directory: `MUSIC`, `C:\\`, `.`", "MUSIC", "MUSIC", false, "", unable},
      {"name-directory", "", "C:\\", "C:\\", false, "", unable},
      {"name-directory", "", ".", ".", false, "", unable},
      {"name-read-error",
       "a read error mid-file: `D:\\SHORT.ZSM` on a floppy image whose FAT ends "
       "the file after 36 KiB of its 40,016 bytes",
       "D:\\SHORT.ZSM", "D:\\SHORT.ZSM", false, "",
       "the host program's text for a file that does not open: message \"Unable to open NAME!\" "
       "(DOS reads the file short; a file that cannot be read whole is one that cannot be "
       "opened)"},
  };
  std::string input;
  for (const Case& c : cases) {
    if (c.host_has_a_file) host_file(c.arg);
    if (*c.input != '\0') input = c.input;
    ProgramRun run;
    run.saaym = "A220S1";
    run.args = {c.arg};
    run.typed = c.typed;
    run.cd = c.cd;
    run.host_dir = "host";
    run.row =
        dos_row("names", c.id, PSG_ONLY, c.output,
                c.output == plays || c.output.rfind(plays, 0) == 0 ? "end of file" : "at once");
    run.row.input = input;
    run.row.note = c.note;
    s.add(run);
  }
  ASSERT_TRUE(s.run(90));
  EXPECT_NE(s.dos().output("MOUNT.TXT").find("mounted"), std::string::npos)
      << s.dos().output("MOUNT.TXT");
  s.check_all();
}

// ---- The inputs the command-line fuzzer keeps -----------------------------------

// What the program gets of a command line typed on DOS: the tail holds 126
// characters (DOSBox cuts there; the program reads no more); words split at
// blanks, and double quotes group them and are dropped.
std::vector<std::string> dos_words(const std::string& typed) {
  std::string tail = (" " + typed).substr(0, 126);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i == tail.size()) break;
    std::string w;
    bool quoted = false;
    for (; i < tail.size() && (quoted || (tail[i] != ' ' && tail[i] != '\t')); ++i) {
      if (tail[i] == '"') {
        quoted = !quoted;
      } else {
        w += tail[i];
      }
    }
    words.push_back(w);
    if (i < tail.size()) ++i;
  }
  return words;
}

std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

bool has_control(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\t') return true;
  }
  return false;
}

// The machine a command-line input picks, in the page's words.
std::string machine_words(const fuzz::CmdlineInput& in) {
  char card[64];
  if (!in.card_present) {
    std::snprintf(card, sizeof card, "no card");
  } else if (in.card_irq == 0) {
    std::snprintf(card, sizeof card, "the card at 0x%X, not wired", in.card_port);
  } else {
    std::snprintf(card, sizeof card, "the card at 0x%X on line %u", in.card_port, in.card_irq);
  }
  std::string words = card;
  auto device = [&](const fuzz::Device& d, const char* what) {
    words += ", a device on line " + std::to_string(d.line) + what + " every " +
             fuzz::device_ms(d.period) + " ms";
    if (d.phase != 0) words += " from " + fuzz::device_ms(d.phase) + " ms";
  };
  for (const fuzz::Device& d : in.noise) device(d, "");
  for (const fuzz::Device& d : in.glitches)
    device(d, " whose requests go before their acknowledge");
  if (in.has_file) words += ", its ZSM file as `i`";
  if (in.mem_limit_bytes != 0) words += ", " + std::to_string(in.mem_limit_bytes / 1024) + " KiB";
  return words;
}

TEST_P(DosRobustness, KeptFuzzInputs) {
  // Each input decoded as the fuzz case decodes it, in a folder of the
  // case's fixtures (one of its own where the input has a file, its "i").
  // The machine it picks is DOSBox's: its card (or none), line and other
  // devices cannot be had there; SAAYM, the arguments and the memory limit
  // (HOLDMEM beside the program, the host program's mem=) are the input's.
  DosboxBatch s(program(), "dos-fuzz");
  const fs::path here = fs::current_path();
  fs::current_path(s.dos().dir());
  fuzz::make_cmdline_fixtures();
  fs::current_path(here);
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(fs::path(TALLOP_FUZZ_REGRESSIONS) / "cmdline")) {
    if (e.is_regular_file()) inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& path : inputs) {
    std::vector<uint8_t> bytes = zsm::read_file(path.string());
    fuzz::CmdlineInput in;
    ASSERT_TRUE(fuzz::decode_cmdline_input(bytes.data(), bytes.size(), in)) << path;
    const std::string name = path.filename().string();
    std::string id = "fuzz-" + name;
    for (char& c : id) c = c == '_' ? '-' : static_cast<char>(std::tolower(c));
    ProgramRun run;
    if (in.has_file) {
      run.cd = "F" + std::to_string(&path - inputs.data());
      run.host_dir = run.cd;
      fs::create_directories(s.dos().dir() / run.cd);
      fs::current_path(s.dos().dir() / run.cd);
      fuzz::make_cmdline_fixtures();
      fuzz::put_input_file(in);
      fs::current_path(here);
    }
    run.saaym = in.saaym_set ? in.saaym : "";
    std::string typed;
    bool carried = !has_control(run.saaym);
    for (const std::string& a : in.args) {
      bool blank = a.empty() || a.find_first_of(" \t") != std::string::npos;
      // The shell takes these for redirection and pipes; a quote would end
      // the quotes around a word; control characters end the line.
      carried = carried && a.find_first_of("\"<>|") == std::string::npos && !has_control(a);
      typed += (typed.empty() ? "" : " ") + (blank ? "\"" + a + "\"" : a);
    }
    if (!carried) {
      doc::Row row{"fuzz", id, "`" + name + "`", "", ""};
      row.program = program().name;
      row.untried =
          "its SAAYM or arguments hold a character that a DOS command line cannot carry (\" < > | "
          "or a control character)";
      doc::print_row(row, {});
      continue;
    }
    std::string line = shown(typed);
    if (line.size() > 60) {
      line = line.substr(0, 40) + "... (" + std::to_string(line.size()) + " characters)";
    }
    const std::string input = "`" + name + "`: " + machine_words(in) + "; " +
                              (in.saaym_set ? "`SAAYM=" + shown(in.saaym) + "`" : "no `SAAYM`") +
                              "; arguments `" + line + "`";
    run.typed = typed;
    run.args = dos_words(typed);
    std::string setting = "DOSBox's machine; the input's `SAAYM` and arguments";
    if (run.args != in.args) setting += " (cut to the 126 characters of a DOS command line)";
    if (in.mem_limit_bytes != 0) {
      uint32_t kib = in.mem_limit_bytes / 1024;
      run.hold = leave_beside(program(), kib);
      run.host_sim = "mem=" + std::to_string(kib);
      setting += ", " + std::to_string(kib) + " KiB beside the program";
      if (!program().file_in_dos_blocks) {
        // TALLOP32's blocks are extended memory, which DOSBox gives in whole
        // MiB and its startup wants 64 KiB of: the limit is tried where the
        // host program's text shows that the run takes less than it anyway.
        ProgramRun unlimited = run;
        unlimited.esc_s = 0.6;
        unlimited.host_sim.clear();
        ProgramRun limited = unlimited;
        limited.host_sim = run.host_sim;
        if (s.host_text(limited) != s.host_text(unlimited)) {
          doc::Row row{"fuzz", id, input, "", ""};
          row.program = program().name;
          row.untried = "its memory limit (" + std::to_string(kib) +
                        " KiB) would have to cut TALLOP32's extended memory, which DOSBox gives "
                        "in whole MiB, and of which the startup wants 64 KiB";
          doc::print_row(row, {});
          continue;
        }
        setting +=
            " (of conventional memory; its extended memory is not cut, the host "
            "program's text being the same with `mem=" +
            std::to_string(kib) + "` as without)";
      }
    }
    // As the fuzz case presses it; a run that stops before playback never
    // reads it.
    run.esc_s = 0.6;
    std::string text = s.host_text(run);
    bool plays = text.find("\rPlaying ") != std::string::npos;
    if (!plays) run.esc_s = 0;
    run.esc_or_end = plays;
    std::string said = text.substr(text.rfind('\n', text.size() - 3) + 1);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    run.row = dos_row("fuzz", id, setting, same_text(plays ? "block" : "\"" + shown(said) + "\""),
                      plays ? "by itself or at Esc" : "at once");
    run.row.input = input;
    s.add(run);
  }
  ASSERT_TRUE(s.run(60));
  s.check_all();
}

// ---- The state program itself ---------------------------------------------------

// "Machine as before" means something only if the snapshots see what a run
// can leave behind: here a program that stays resident with a hook (the
// first ESCAFTER), memory held past a program's end (HOLDMEM), a key typed
// that nobody read, the timer reprogrammed or left in another mode and a
// line unmasked (by a few bytes of machine code each).
TEST(DosState, SeesAHookMemoryAKeyTheTimerAndAMaskLeftBehind) {
  if (!dosbox::installed()) GTEST_SKIP() << "dosbox is not installed";
  dosbox::Run dos("dos-state", {SYSSTATE_COM_PATH, ESCAFTER_COM_PATH, HOLDMEM_COM_PATH});
  // mov al, CONTROL; out 43h, al; mov al, LOW; out 40h, al; mov al, HIGH;
  // out 40h, al; int 20h: channel 0 at divisor 8000h in mode 2 (34h), at
  // the BIOS's 0 in mode 2, then back as the BIOS has it (36h, mode 3).
  dos.file("PIT8000.COM",
           {0xB0, 0x34, 0xE6, 0x43, 0xB0, 0x00, 0xE6, 0x40, 0xB0, 0x80, 0xE6, 0x40, 0xCD, 0x20});
  dos.file("PIT0M2.COM",
           {0xB0, 0x34, 0xE6, 0x43, 0xB0, 0x00, 0xE6, 0x40, 0xB0, 0x00, 0xE6, 0x40, 0xCD, 0x20});
  dos.file("PIT0.COM",
           {0xB0, 0x36, 0xE6, 0x43, 0xB0, 0x00, 0xE6, 0x40, 0xB0, 0x00, 0xE6, 0x40, 0xCD, 0x20});
  // in al, 21h; and al, 0DFh (or al, 20h); out 21h, al; int 20h: line 5.
  dos.file("UNMASK5.COM", {0xE4, 0x21, 0x24, 0xDF, 0xE6, 0x21, 0xCD, 0x20});
  dos.file("MASK5.COM", {0xE4, 0x21, 0x0C, 0x20, 0xE6, 0x21, 0xCD, 0x20});
  dos.state("S0.TXT");
  dos.command("ESCAFTER 1000 > NUL");
  dos.state("S1.TXT");
  dos.command("HOLDMEM 3000 > NUL");
  dos.state("S2.TXT");
  dos.command("HOLDMEM 0 > NUL");
  // Typed while the state program waits out its two BIOS ticks.
  dos.command("ESCAFTER 1");
  dos.state("S3.TXT");
  dos.command("ESCAFTER 0 > K.TXT");
  dos.state("S4.TXT");
  dos.command("PIT8000");
  dos.state("S5.TXT");
  dos.command("PIT0M2");
  dos.state("S8.TXT");
  dos.command("PIT0");
  dos.command("UNMASK5");
  dos.state("S6.TXT");
  dos.command("MASK5");
  dos.state("S7.TXT");
  ASSERT_TRUE(dos.run());
  ASSERT_TRUE(dos.has("END.TXT"));
  // The lines that changed, by what they are about: "timer", "vector 1C".
  auto lines = [&](const char* a, const char* b) {
    std::string changed;
    for (const std::string& d : differences(dos.output(a), dos.output(b))) {
      size_t end = d.find(' ');
      if (d.rfind("vector ", 0) == 0 || d.rfind("memory ", 0) == 0) end = d.find(' ', end + 1);
      changed += d.substr(0, end) + ";";
    }
    return changed;
  };
  // The hook and the resident block; then the held memory alone.
  EXPECT_EQ(lines("S0.TXT", "S1.TXT"), "vector 1C;memory largest;memory chain;");
  EXPECT_EQ(lines("S1.TXT", "S2.TXT"), "memory largest;memory chain;");
  EXPECT_NE(dos.output("S3.TXT").find("keys waiting 1\r\n"), std::string::npos)
      << dos.output("S3.TXT");
  EXPECT_EQ(dos.output("K.TXT"), "waiting\r\n");
  // Given back and emptied, the machine is as before the hold.
  dos.expect_as_before("S1.TXT", "S4.TXT");
  // The rate and the mode; then the mode alone.
  EXPECT_EQ(lines("S4.TXT", "S5.TXT"), "timer;timer;");
  EXPECT_EQ(lines("S4.TXT", "S8.TXT"), "timer;");
  EXPECT_NE(dos.output("S4.TXT").find("timer mode 3, access 3, binary\r\n"), std::string::npos)
      << "the BIOS's mode, as read back";
  EXPECT_NE(dos.output("S8.TXT").find("timer mode 2, access 3, binary\r\n"), std::string::npos);
  EXPECT_EQ(lines("S4.TXT", "S6.TXT"), "masks;");
  dos.expect_as_before("S4.TXT", "S7.TXT");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Programs, DosRobustness, testing::ValuesIn(dos_programs()), program_name);
