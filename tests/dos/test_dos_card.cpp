// Both DOS programs on the SAAYM card, in the DOSBox that carries it
// (scripts/dosbox-card.sh): the path real users take. The card is found by
// probing at each of its bases, its line and clock are measured, every
// bundled file plays on timer B through the card's line, and the card named
// in SAAYM is taken as named. And the device's other devices on the lines
// (noise, glitch) as IRQWATCH sees their interrupts.
//
// Each run is held against the host program of the same flavour on the same
// card (TALLOP_SIM card, irq, ym, saa): its text byte for byte (with CR LF
// line ends), and its capture write for write, discovery included, with
// every tick of playback within a bound of the host's time for it. Around
// each run the state program's snapshots (both controllers' vectors and
// masks, the timer, DOS memory) must be the same, and the state program
// running after it is the next program that shows DOS intact.
//
// The tick bound: DOSBox times the card's writes by its emulated clock, at
// the cycle count of these runs (dosbox::Machine's), the host by its cost
// model of a port access. A tick starts on its interrupt in both, so its first
// write lies within a few samples of the host's; its last one comes later by
// as much as the tick's work takes longer in DOSBox, which grows with its
// writes: each tick is held to a bound of its own (capture::TickBound).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "capture.h"
#include "dos_batch.h"
#include "dosbox_run.h"
#include "hw/pc.h"
#include "hw/ym2151.h"
#include "robustness_files.h"
#include "sound_check.h"
#include "zsm_crowd.h"
#include "zsm_writer.h"

namespace fs = std::filesystem;

namespace {

using namespace dos;

// Each tick's bound (capture::TickBound): its first write within a fixed
// number of samples of the host's either way; its last no later than that
// and, for each of its writes, what a write may take longer in DOSBox than in
// the host's cost model, by chip. At the tests' cycle count and on a slow PC
// (cycles=fixed 3000, about a 286), from every bundled file run at each on
// timer B and on the system timer by both programs (some 26,000 ticks at
// 30000 and 23,000 at 3000 each), DOS - host in 44.1 kHz samples (22.7 us):
//
// - The first write: -3..+4 at 30000, -8..+27 at 3000, alike in ticks of 1
//   write and of 150; held to 8 and 32 samples (0.18 and 0.73 ms), which
//   leaves room for a few more port reads at the start of a tick (a few
//   microseconds in either). On a slow PC a tick's first write waits for
//   what comes before it: on the system timer, for the foreground to leave
//   what it does with interrupts off (in TALLOP32 a keyboard check through
//   the DPMI host's real-mode call: 26 samples; where a tick lands in the
//   foreground's loop moves with any change of its code); on either timer,
//   for the stream's commands that write nothing (27, a tick of
//   gamemusic.zsm's).
// - A write's share of the lag its tick gathers from its first write to its
//   last (TickTimes' per-write figures, the largest of any run): at 30000
//   2.9 us a YM2151 write and 11.3 us an SAA1099 one (TALLOP32 2.9 and 9.4),
//   at 3000 41.7 and 109.6 us (TALLOP32 30.7 and 85.0); held to 5 and 18 us,
//   64 and 160 us, 1.5 to 1.7 times those. A YM2151 write takes the more bus
//   accesses (address, data and its ready waits' status reads), yet the less
//   of this: its ready waits wait out the chip's busy time in both, and what
//   DOSBox adds is the instructions of a write's path, the longer for an
//   SAA1099 write (the PSG's mapping, and the stream's PSG commands that
//   write nothing).
// - So the latest last write, in song1.zsm's first tick (154 YM2151 and 23
//   SAA1099 writes): +17 and +20 samples at 30000 (TALLOP16, TALLOP32), held
//   to +60; +342 and +260 at 3000, held to +628.
//
// To re-measure (after a change to the programs' write paths or to the
// device's timing): run every bundled file in DosCardFile at each cycle
// count, on timer B and on line 0, and take the figures the "ticks:" lines
// print.
constexpr capture::TickBound BOUNDS = {8, 5, 18};
constexpr capture::TickBound SLOW_BOUNDS = {32, 64, 160};
constexpr const char* SLOW_CYCLES = "fixed 3000";
// The host program's simulated PC that stands for TALLOP16 at SLOW_CYCLES
// (README: "A slow PC"): its dense file's longest tick within 10 % of the
// DOS program's.
constexpr const char* SLOW_PC_TALLOP16 = "isr=70 isrio=24";

// Wall-clock bound of one DOSBox run: the music's length and this.
constexpr int RUN_OVERHEAD_S = 60;

const char* const NOT_FOUND = "TexElec SAAYM not found!";

// A short file with both halves: an FM note and a PSG note, 20 ticks.
std::vector<uint8_t> short_file() {
  zsm::Stream s;
  s.ym({{0x20, 0xC7}, {0x40, 0x01}, {0x60, 0x10}, {0x80, 0x1F}, {0xE0, 0x0F}, {0x28, 0x4A}})
      .ym(0x08, 0x78)
      .psg(0x00, 0xD7)
      .psg(0x01, 0x04)
      .psg(0x02, 0xFF)
      .psg(0x03, 0x3F)
      .delay(20)
      .ym(0x08, 0x00)
      .psg(0x02, 0x00)
      .delay(1)
      .end();
  return zsm::build(zsm::Header{}, s);
}

// An FM file of over 1 MiB: eight notes, each set a tick further into
// padding, the last past 1 MiB.
std::vector<uint8_t> large_fm_file() {
  zsm::Stream s;
  s.ym({{0x20, 0xC7}, {0x40, 0x01}, {0x60, 0x10}, {0x80, 0x1F}, {0xE0, 0x0F}});
  const uint8_t notes[] = {0x4A, 0x3E, 0x44, 0x4E, 0x41, 0x48, 0x3A, 0x4C};
  for (size_t i = 0; i < sizeof notes; ++i) {
    s.ym(0x28, notes[i]).ym(0x08, 0x78).delay(10).ym(0x08, 0x00).delay(1);
    s.pad_to(s.offset() + 150000);
  }
  s.delay(1).end();
  return zsm::build(zsm::Header{}, s);
}

// Program runs on the card in one DOSBox run, each on a card of its own
// (dosbox::Run::switch_card between them; the first on the one given here),
// so that each capture is that run's: each checked as DosboxBatch checks it,
// and its capture against the host program's.
class CardRun {
 public:
  CardRun(const DosProgram& program, const std::string& name, const dosbox::Card& card)
      : batch_(program, name) {
    dosbox::Machine& m = batch_.dos().machine();
    m.has_card = true;
    m.card = card;
    m.sbtype = "none";
  }
  dosbox::Run& dos() { return batch_.dos(); }
  DosboxBatch& batch() { return batch_; }

  // A run of music_s seconds of music on the card as it is now.
  size_t add(ProgramRun run, double music_s) {
    const size_t i = host_vgms_.size();
    host_vgms_.push_back(
        (dos().dir() / (i ? "host" + std::to_string(i) + ".vgm" : "host.vgm")).string());
    run.host_sim += (run.host_sim.empty() ? "" : " ") + std::string("vgm=") + host_vgms_[i];
    if (run.esc_s == 0) run.guard_s = music_s + 20;
    music_s_ += music_s;
    return batch_.add(run);
  }

  // Runs DOSBox and checks each run; false when DOSBox did not come back.
  bool play_all() {
    if (!batch_.run(static_cast<int>(music_s_) + RUN_OVERHEAD_S)) return false;
    for (size_t i = 0; i < host_vgms_.size(); ++i) {
      SCOPED_TRACE("on " + card_of(i).sim_words());
      batch_.check(i);
    }
    return true;
  }

  // Plays run alone; false when DOSBox did not come back.
  bool play(const ProgramRun& run, double music_s) {
    add(run, music_s);
    return play_all();
  }

  const dosbox::Card& card_of(size_t run) { return dos().card(batch_.card_of(run)); }

  // The capture held against the host's: the same writes; with ticks, each
  // tick's times said, and each within its bound unless bounds is null. With
  // held_s, the writes of the host's first held_s seconds (counted from the
  // card's first write, to the end of the tick then) and as many of DOSBox's.
  void expect_same_capture(size_t run, bool ticks, const capture::TickBound* bounds = &BOUNDS,
                           double held_s = 0) {
    // A card's capture is all of its life: one run's only where no other
    // ran on it.
    const size_t card = batch_.card_of(run);
    for (size_t i = 0; i < host_vgms_.size(); ++i) {
      ASSERT_TRUE(i == run || batch_.card_of(i) != card)
          << "runs " << i << " and " << run << " on one card";
    }
    capture::Vgm host = capture::read(host_vgms_[run]);
    capture::Vgm dos = capture::read(this->dos().capture_path(card).string());
    ASSERT_EQ(host.error, "");
    ASSERT_EQ(dos.error, "");
    ASSERT_FALSE(host.writes.empty()) << "nothing reached the host's card";
    if (held_s > 0) {
      const auto until = static_cast<uint64_t>(held_s * dosbox::AUDIO_RATE);
      size_t n = 0;
      while (n < host.writes.size() && host.writes[n].sample <= until) ++n;
      // A tick's writes lie well within a millisecond of each other.
      while (n < host.writes.size() &&
             (host.writes[n].sample - host.writes[n - 1].sample) * capture::SAMPLE_MS < 1)
        ++n;
      ASSERT_LT(n, host.writes.size()) << "the host's run ended before " << held_s << " s";
      ASSERT_GE(dos.writes.size(), n)
          << "DOSBox's run wrote less than the host's first " << held_s << " s";
      host.writes.resize(n);
      dos.writes.resize(n);
    }
    EXPECT_EQ(dos.ym_hz, host.ym_hz);
    EXPECT_EQ(dos.saa_hz, host.saa_hz);
    long at = capture::first_difference(host.writes, dos.writes);
    EXPECT_EQ(at, -1) << host.writes.size() << " writes on the host, " << dos.writes.size()
                      << " in DOSBox";
    // The driver's ready waits met the chip busy (the device counts it in
    // DOSBox's log): they wait in DOSBox as on the card.
    bool ym = std::any_of(dos.writes.begin(), dos.writes.end(),
                          [](const capture::Write& w) { return w.chip == 0; });
    unsigned reads = 0, busy = 0;
    this->dos().expect_card_started(card);
    std::string log = this->dos().card_log(card);
    size_t counts = log.find(" YM2151 status reads");
    ASSERT_NE(counts, std::string::npos) << log;
    size_t line = log.rfind("SAAYM: ", counts);
    ASSERT_EQ(
        std::sscanf(log.c_str() + line, "SAAYM: %u YM2151 status reads (%u busy)", &reads, &busy),
        2)
        << log;
    if (ym) {
      EXPECT_GT(busy, 0u) << reads << " status reads";
    }
    if (at != -1 || !ticks) return;
    capture::TickTimes t = capture::tick_times(host.writes, dos.writes, bounds ? *bounds : BOUNDS);
    ASSERT_TRUE(t.found);
    std::printf("ticks%s: %s\n", bounds ? "" : " (not held)", t.describe().c_str());
    if (bounds) {
      EXPECT_TRUE(t.within()) << t.describe();
    }
  }
  size_t dos_writes(size_t run) {
    return capture::read(dos().capture_path(batch_.card_of(run)).string()).writes.size();
  }
  const std::string& host_vgm(size_t run) const { return host_vgms_[run]; }

 private:
  DosboxBatch batch_;
  std::vector<std::string> host_vgms_;
  double music_s_ = 0;
};

class DosCard : public testing::TestWithParam<DosProgram> {
 protected:
  void SetUp() override {
    if (!fs::exists(GetParam().dos_path)) GTEST_SKIP() << GetParam().dos_path << " missing";
    const dosbox::CardDosbox& d = dosbox::card_dosbox();
    if (d.path.empty()) GTEST_SKIP() << "no DOSBox with the card: " << d.why_not;
  }
  const DosProgram& program() const { return GetParam(); }

  // The short file, no SAAYM, on each card in turn in one DOSBox run: the
  // first one's text into text; with a card, each capture held against the
  // host's.
  void probe(const std::string& name, const std::vector<dosbox::Card>& cards, bool ticks,
             const std::string& sbtype, std::string* text = nullptr) {
    CardRun r(program(), name, cards.front());
    if (!sbtype.empty()) r.dos().machine().sbtype = sbtype;
    r.dos().file("SHORT.ZSM", short_file());
    for (size_t i = 0; i < cards.size(); ++i) {
      if (i > 0) r.dos().switch_card(cards[i]);
      ProgramRun run;
      run.args = {"SHORT.ZSM"};
      r.add(run, 1);
    }
    ASSERT_TRUE(r.play_all());
    if (text) *text = r.dos().output("R0.TXT");
    for (size_t i = 0; i < cards.size(); ++i) {
      SCOPED_TRACE("on " + cards[i].sim_words());
      if (cards[i].base != 0) r.expect_same_capture(i, ticks);
    }
  }
};

// ---- The tick bound itself ----------------------------------------------------------

// Two ticks on timer B, a write in one and 100 in the other, each last write
// 20 samples after the host's: the small tick is out of its bound at the
// tests' cycle count, the large one within its own.
TEST(DosCardTickBound, EachTickIsHeldToTheBoundOfItsOwnWrites) {
  std::vector<capture::Write> host;
  auto ym = [&](uint64_t at, uint8_t reg, uint8_t value) { host.push_back({at, 0, reg, value}); };
  ym(0, 0x12, 0xC0);
  ym(0, 0x14, 0x2A);  // playback's start
  ym(100, 0x08, 0x00);
  ym(101, 0x14, 0x2A);
  for (uint64_t i = 0; i < 99; ++i) ym(200 + i, 0x20, 0xC7);
  ym(299, 0x14, 0x2A);
  std::vector<capture::Write> dos = host;
  dos[3].sample += 20;
  dos[104].sample += 20;
  capture::TickTimes t = capture::tick_times(host, dos, BOUNDS);
  ASSERT_TRUE(t.found);
  EXPECT_TRUE(t.timer_b);
  EXPECT_EQ(t.ticks, 2u);
  EXPECT_EQ(t.starts_out, 0u);
  EXPECT_EQ(t.ends_out, 1u) << t.describe();  // the small one alone
  EXPECT_FALSE(t.within());
  EXPECT_EQ(t.nearest.number, 0u);
  EXPECT_EQ(t.nearest.end_bound, BOUNDS.start);
  EXPECT_NE(t.describe().find("tick 0 (2 YM2151 and 0 SAA1099 writes)"), std::string::npos)
      << t.describe();
}

// ---- Finding the card --------------------------------------------------------------

TEST_P(DosCard, ProbingFindsTheCardAtEachOfItsBases) {
  std::vector<dosbox::Card> cards;
  for (uint16_t base : {0x200, 0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270}) {
    dosbox::Card card;
    card.base = base;
    cards.push_back(card);
  }
  probe("card-bases", cards, false, "");
}

TEST_P(DosCard, WithoutTheCardProbingSaysSo) {
  // The DOSBox with the card, the card set to none: nothing at any base.
  dosbox::Card none;
  none.base = 0;
  std::string text;
  probe("card-none", {none}, false, "", &text);
  EXPECT_NE(text.find(NOT_FOUND), std::string::npos) << text;
}

TEST_P(DosCard, AGameBlasterAt220BesideTheCardAt240IsPassedOver) {
  dosbox::Card card;
  card.base = 0x240;
  probe("card-beside-gb", {card}, true, "gb");
}

// ---- DOSBox's pace --------------------------------------------------------------------

// The runs run as fast as DOSBox goes (the device's unlocked): the card's
// times and its recording of DOSBox's mix are DOSBox's emulated clock, so
// the capture of such a run is the one paced to the host's clock, to the
// sample, its sound the same frame for frame, and the text the same.
TEST_P(DosCard, AnUnlockedRunCapturesWhatAPacedRunDoesToTheSample) {
  std::vector<capture::Write> captured[2];
  std::vector<double> heard[2];
  std::string text[2], log[2];
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "paced" : "unlocked");
    CardRun r(program(), paced ? "card-paced" : "card-unlocked", dosbox::Card{});
    r.dos().machine().real_pace = paced;
    ASSERT_TRUE(r.dos().record_audio());
    r.dos().file("SHORT.ZSM", short_file());
    ProgramRun run;
    run.args = {"SHORT.ZSM"};
    ASSERT_TRUE(r.play(run, 1));
    capture::Vgm v = capture::read(r.dos().capture_path().string());
    ASSERT_EQ(v.error, "");
    captured[paced] = v.writes;
    text[paced] = r.dos().output("R0.TXT");
    log[paced] = dosbox::read_text(r.dos().dir() / "dosbox.log");
    heard[paced] = r.dos().left_channel();
  }
  EXPECT_NE(log[false].find("SAAYM: speed unlocked"), std::string::npos) << log[false];
  EXPECT_EQ(log[true].find("SAAYM: speed unlocked"), std::string::npos) << log[true];
  EXPECT_EQ(text[false], text[true]);
  ASSERT_FALSE(captured[true].empty());
  ASSERT_EQ(captured[false].size(), captured[true].size());
  for (size_t i = 0; i < captured[true].size(); ++i) {
    const capture::Write& u = captured[false][i];
    const capture::Write& p = captured[true][i];
    ASSERT_TRUE(u == p && u.sample == p.sample)
        << "write " << i << ": unlocked " << int(u.chip) << ":" << int(u.reg) << "=" << int(u.value)
        << " at sample " << u.sample << ", paced " << int(p.chip) << ":" << int(p.reg) << "="
        << int(p.value) << " at " << p.sample;
  }
  EXPECT_GT(dosbox::sounding_s(heard[true]), 0.0);
  ASSERT_EQ(heard[false].size(), heard[true].size());
  EXPECT_TRUE(heard[false] == heard[true]) << "the same number of frames, not the same sound";
}

// ---- Measuring its line and clock -------------------------------------------------------

TEST_P(DosCard, MeasuresEachLineAndBothClocks) {
  std::vector<dosbox::Card> cards;
  for (int irq : {2, 3, 5, 7}) {
    for (uint32_t ym : {3579545u, 4000000u}) {
      dosbox::Card card;
      card.irq = irq;
      card.ym_hz = ym;
      cards.push_back(card);
    }
  }
  probe("card-lines", cards, true, "");
}

TEST_P(DosCard, WithTheJumperOffTheSystemTimerTicks) {
  dosbox::Card card;
  card.irq = 0;
  std::string text;
  probe("card-jumper-off", {card}, true, "", &text);
  EXPECT_NE(text.find("SYSTEM timer @ 60Hz"), std::string::npos) << text;
}

// ---- The card named in SAAYM ----------------------------------------------------------

TEST_P(DosCard, TheCardNamedInSaaymIsTakenAsNamed) {
  struct Case {
    const char* saaym;
    int irq;
    uint32_t ym_hz;
    uint32_t saa_hz;
  };
  const Case cases[] = {
      {"A240 I5 Y0 S0", 5, 3579545, 7159090},
      {"a240,i2,y1,s1", 2, 4000000, 8000000},
      {"A240 I7 Y0", 7, 3579545, 7159090},  // the YM2151 alone
      {"A240 S0", 5, 3579545, 7159090},     // the SAA1099s alone, the system timer
  };
  auto card_of = [](const Case& c) {
    dosbox::Card card;
    card.irq = c.irq;
    card.ym_hz = c.ym_hz;
    card.saa_hz = c.saa_hz;
    return card;
  };
  CardRun r(program(), "card-saaym", card_of(cases[0]));
  r.dos().file("SONG3.ZSM", zsm::read_file(zsm::data_path("song3.zsm")));
  r.dos().file("HIST.ZSM", zsm::read_file(zsm::data_path("histmusic.zsm")));
  for (const Case& c : cases) {
    if (&c != cases) r.dos().switch_card(card_of(c));
    ProgramRun run;
    run.saaym = c.saaym;
    run.args = {"HIST.ZSM"};
    r.add(run, 9);
  }
  ASSERT_TRUE(r.play_all());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saaym);
    r.expect_same_capture(&c - cases, true);
  }
}

// SAAYM's V1 on sixteen voices whose 0-11 start and stop often: voices
// 12-15 borrow, move and wait on every owner's start, and each of those
// writes must come as on the host.
TEST_P(DosCard, WithV1BorrowedChannelsMoveWriteForWriteAsOnTheHost) {
  zsm::Crowd crowd{};
  for (const zsm::Crowd& c : zsm::crowds()) {
    if (std::string(c.name) == "16 voices, owners staccato") crowd = c;
  }
  ASSERT_NE(crowd.name, nullptr);
  constexpr uint32_t TICKS = 600;  // 10 s at 60 Hz
  crowd.ticks = TICKS;
  CardRun r(program(), "card-v1-crowd", dosbox::Card{});
  r.dos().file("CROWD.ZSM", zsm::crowd_file(crowd));
  ProgramRun run;
  run.saaym = "V1";
  run.args = {"CROWD.ZSM"};
  ASSERT_TRUE(r.play(run, 10.5));
  r.expect_same_capture(0, true);
}

// ---- Whole files -----------------------------------------------------------------------

struct FileCase {
  const char* file;
  int irq;
  double seconds;           // the music's length
  const char* cycles = "";  // DOSBox's, when not the tests' own
  // The seconds held write for write, then Esc; 0: the file whole, to its
  // end. Past them a long file writes the same registers through the same
  // paths: what its end does, the shorter files' whole runs hold.
  double held_s = 0;
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.file << " on line " << c.irq;
}

// Every bundled file on line 5; some on line 2 (through IRQ 9), 7 and with
// the jumper off.
const FileCase FILE_CASES[] = {
    {"bothfm.zsm", 5, 3.2},
    // Every register it writes by 17 s; TALLOP16's second chunk of the
    // file (32 KiB on) from 43.5 s, 4 KB of it.
    {"gamemusic.zsm", 5, 86, "", 50},
    {"histmusic.zsm", 5, 9},
    {"leftpsg.zsm", 5, 3.2},
    {"riff1.zsm", 5, 9},
    // At 62 and 56 Hz; every register song1 writes by 19.1 s, song2's by
    // 0.3 s, the largest tick of any file song1's first.
    {"song1.zsm", 5, 71, "", 20},
    {"song2.zsm", 5, 62, "", 10},
    {"song3.zsm", 5, 2.2},
    {"song5.zsm", 5, 3.7},
    {"histmusic.zsm", 2, 9},
    {"song3.zsm", 2, 2.2},
    {"riff1.zsm", 7, 9},
    {"song5.zsm", 7, 3.7},
    {"histmusic.zsm", 0, 9},
    {"bothfm.zsm", 0, 3.2},
    // A slow PC: a 386 of about 3000 cycles a millisecond; song5.zsm's
    // first tick of 150 writes is among the largest of any file.
    {"histmusic.zsm", 5, 9, SLOW_CYCLES},
    {"histmusic.zsm", 0, 9, SLOW_CYCLES},
    {"song5.zsm", 5, 3.7, SLOW_CYCLES},
};

class DosCardFile : public testing::TestWithParam<std::tuple<DosProgram, FileCase>> {};

TEST_P(DosCardFile, PlaysOnTheCardWriteForWriteAsOnTheHost) {
  const DosProgram& program = std::get<0>(GetParam());
  const FileCase& c = std::get<1>(GetParam());
  if (!fs::exists(program.dos_path)) GTEST_SKIP() << program.dos_path << " missing";
  const dosbox::CardDosbox& d = dosbox::card_dosbox();
  if (d.path.empty()) GTEST_SKIP() << "no DOSBox with the card: " << d.why_not;
  dosbox::Card card;
  card.irq = c.irq;
  CardRun r(
      program,
      std::string("card-file-") + c.file + "-" + std::to_string(c.irq) + (*c.cycles ? "-slow" : ""),
      card);
  if (*c.cycles) r.dos().machine().cycles = c.cycles;
  r.dos().file("SONG.ZSM", zsm::read_file(zsm::data_path(c.file)));
  ProgramRun run;
  run.args = {"SONG.ZSM"};
  if (c.held_s > 0) run.esc_s = c.held_s + 1;
  ASSERT_TRUE(r.play(run, c.held_s > 0 ? run.esc_s : c.seconds));
  EXPECT_NE(r.dos().output("R0.TXT").find(c.irq ? "YM2151 timer" : "SYSTEM timer"),
            std::string::npos)
      << r.dos().output("R0.TXT");
  r.expect_same_capture(0, true, *c.cycles ? &SLOW_BOUNDS : &BOUNDS, c.held_s);
}

// ---- A slow PC -----------------------------------------------------------------

// The dense file's ticks in a capture: each starts with its FM command's
// first write (channel 0's key code) and ends with the write before the
// next one's. Their first writes, and the longest from a first write to a
// last, in samples.
constexpr uint8_t DENSE_TICK_FIRST_REG = YM_REG_KEY_CODE;
constexpr uint16_t DENSE_SECONDS = 20;  // 509 KB: TALLOP16 holds 512 KiB at most
// What the host program's simulated PC sets for this PC (README: "A slow
// PC"), per program: TALLOP16's ticks take longer there than TALLOP32's.
struct DenseTicks {
  std::vector<uint64_t> starts;
  uint64_t longest = 0;
};
DenseTicks dense_ticks(const std::vector<capture::Write>& writes) {
  DenseTicks t;
  // The chips' attach writes every register, key code among them: the
  // ticks are the bursts after the first write of channel 0's pitch that
  // comes with more pitches behind it.
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < writes.size(); ++i) {
    if (writes[i].chip == 0 && writes[i].reg == DENSE_TICK_FIRST_REG && writes[i + 1].chip == 0 &&
        writes[i + 1].reg == YM_REG_KEY_FRACTION)
      at.push_back(i);
  }
  for (size_t k = 0; k < at.size(); ++k) {
    size_t last = k + 1 < at.size() ? at[k + 1] - 1 : at[k];
    t.starts.push_back(writes[at[k]].sample);
    // The last tick ends with the keys off: it is not a tick's length.
    if (k + 1 < at.size())
      t.longest = std::max(t.longest, writes[last].sample - writes[at[k]].sample);
  }
  return t;
}

TEST_P(DosCard, ADenseFileOnASlowPcLosesNoTickAndLastsWhatItsTicksCost) {
  // Every tick of the dense file changes 8 FM channels and 12 PSG voices at
  // 240 Hz (249.69 on timer B). On a slow PC (cycles=fixed 3000) TALLOP32's
  // ticks still fit their period: the song lasts what it lasts on a fast PC,
  // within 0.1 %. TALLOP16's do not (each takes longer than its 4 ms): no
  // tick is lost, the song plays longer, and the host program's slow PC of
  // the same name plays its ticks within 10 % of that long and the song
  // within 3 % of the same length. Either way every write is the host's.
  dosbox::Card card;
  CardRun r(program(), "card-dense-slow", card);
  r.dos().machine().cycles = SLOW_CYCLES;
  r.dos().file("DENSE.ZSM", robustness::dense_file(DENSE_SECONDS));
  ProgramRun run;
  run.args = {"DENSE.ZSM"};
  ASSERT_TRUE(r.play(run, DENSE_SECONDS * 1.4));
  std::vector<capture::Write> dos_writes = capture::read(r.dos().capture_path().string()).writes;
  std::vector<capture::Write> fast_writes = capture::read(r.host_vgm(0)).writes;
  // Where a tick outlasts its period the timer's own writes (each
  // interrupt restarts timer B) come once for the ticks that interrupt
  // serves: the music's writes are the host's, in order.
  auto music = [](std::vector<capture::Write> w) {
    w.erase(std::remove_if(w.begin(), w.end(),
                           [](const capture::Write& x) {
                             return x.chip == 0 && x.reg == YM_REG_TIMER_CONTROL;
                           }),
            w.end());
    return w;
  };
  EXPECT_EQ(capture::first_difference(music(fast_writes), music(dos_writes)), -1);
  DenseTicks dos = dense_ticks(dos_writes);
  DenseTicks fast = dense_ticks(fast_writes);
  ASSERT_EQ(dos.starts.size(), static_cast<size_t>(DENSE_SECONDS) * robustness::DENSE_RATE);
  ASSERT_EQ(fast.starts.size(), dos.starts.size());
  double dos_s = (dos.starts.back() - dos.starts.front()) / 44100.0;
  double fast_s = (fast.starts.back() - fast.starts.front()) / 44100.0;
  std::printf("%s: the song %.4f s (fast PC %.4f s), longest tick %.2f ms\n",
              program().name.c_str(), dos_s, fast_s, dos.longest * capture::SAMPLE_MS);
  bool fits = program().command == "TALLOP32";
  if (fits) {
    EXPECT_NEAR(dos_s / fast_s, 1.0, 0.001);
    return;
  }
  EXPECT_GT(dos_s / fast_s, 1.05) << "its ticks do not fit, so the song lasts longer";
  std::string slow_vgm = (r.dos().dir() / "slow.vgm").string();
  dosbox::host_output(program().host_path, r.dos().dir(), "DENSE.ZSM", "",
                      card.sim_words() + " speed=max " + SLOW_PC_TALLOP16 + " vgm=" + slow_vgm);
  DenseTicks slow = dense_ticks(capture::read(slow_vgm).writes);
  ASSERT_EQ(slow.starts.size(), dos.starts.size());
  double slow_s = (slow.starts.back() - slow.starts.front()) / 44100.0;
  std::printf("host program at %s: the song %.4f s, longest tick %.2f ms\n", SLOW_PC_TALLOP16,
              slow_s, slow.longest * capture::SAMPLE_MS);
  EXPECT_NEAR(static_cast<double>(slow.longest) / dos.longest, 1.0, 0.10);
  EXPECT_NEAR(slow_s / dos_s, 1.0, 0.03);
}

TEST_P(DosCard, AnFmFileOfOverAMebibytePlaysToItsEnd) {
  // TALLOP16 holds 512 KiB at most: it says so, as its host twin does.
  dosbox::Card card;
  CardRun r(program(), "card-large", card);
  std::vector<uint8_t> file = large_fm_file();
  ASSERT_GT(file.size(), 1u << 20);
  r.dos().file("LARGE.ZSM", file);
  ProgramRun run;
  run.args = {"LARGE.ZSM"};
  ASSERT_TRUE(r.play(run, 10));
  if (program().file_in_dos_blocks) {
    EXPECT_NE(r.dos().output("R0.TXT").find("Insufficient memory to load file!"),
              std::string::npos);
    return;
  }
  // A tick that skips 4096 bytes of padding takes several milliseconds in
  // DOSBox (no time at all on the host), so the tick after it starts late:
  // the writes are held alike, the times only said.
  r.expect_same_capture(0, true, nullptr);
}

// ---- Stopping ---------------------------------------------------------------------------

TEST_P(DosCard, EscStopsFmPlaybackCtrlCDoesNotAndTheMachineIsAsBefore) {
  // Ctrl-C typed ahead: read during playback, and no stop. Esc at 3 s
  // stops it. The batch's checks hold the rest: the text, the Esc taken,
  // both controllers' vectors and masks, the timer and DOS memory as
  // before, the state program running after it.
  const int lines[] = {5, 2};
  dosbox::Card card;
  card.irq = lines[0];
  CardRun r(program(), "card-esc", card);
  r.dos().file("GAME.ZSM", zsm::read_file(zsm::data_path("gamemusic.zsm")));
  for (int irq : lines) {
    card.irq = irq;
    if (irq != lines[0]) r.dos().switch_card(card);
    ProgramRun run;
    run.args = {"GAME.ZSM"};
    run.typed_ahead = "2E03";
    run.esc_s = 3;
    r.add(run, 5);
  }
  ASSERT_TRUE(r.play_all());
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE("line " + std::to_string(lines[i]));
    // About 3 s of music, then the keys off: not the file's 14,129 writes.
    size_t writes = r.dos_writes(i);
    EXPECT_GT(writes, 1000u);
    EXPECT_LT(writes, 6000u);
  }
}

// ---- The device's other devices on the lines (noise, glitch) ------------------------

// IRQWATCH counts over 18 BIOS ticks; every device here has a period of 20 ms.
constexpr double WATCH_WINDOW_MS = 18.0 * PIT_FULL_COUNT * 1000 / PIT_INPUT_HZ;
constexpr double PERIOD_MS = 20;

// What IRQWATCH must show of a line: its entries each period, and whether
// the master held it in service on each.
struct LineShows {
  int line;
  double per_period;
  bool in_service;
};
// One IRQWATCH run: the lines it unmasks, and what they show.
struct Watch {
  const char* unmasked;
  std::vector<LineShows> lines;
};

class DosCardLines : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(IRQWATCH_COM_PATH)) GTEST_SKIP() << "IRQWATCH.COM missing";
    const dosbox::CardDosbox& d = dosbox::card_dosbox();
    if (d.path.empty()) GTEST_SKIP() << "no DOSBox with the card: " << d.why_not;
  }

  // The watches in one DOSBox run on card, each checked; the entries on IRQ
  // 7's vector in all of them into spurious_entries, DOSBox's log into log.
  void watch(const std::string& name, const dosbox::Card& card, const std::vector<Watch>& watches,
             unsigned* spurious_entries = nullptr, std::string* log = nullptr) {
    dosbox::Run dos(name, {IRQWATCH_COM_PATH});
    dos.machine().has_card = true;
    dos.machine().card = card;
    dos.machine().sbtype = "none";
    for (size_t i = 0; i < watches.size(); ++i)
      dos.program("IRQWATCH", watches[i].unmasked, "W" + std::to_string(i) + ".TXT");
    ASSERT_TRUE(dos.run());
    ASSERT_TRUE(dos.has("END.TXT"));
    EXPECT_EQ(dos.output("ERRORS.TXT"), "");
    if (spurious_entries) *spurious_entries = 0;
    for (size_t i = 0; i < watches.size(); ++i) {
      std::string out = dos.output("W" + std::to_string(i) + ".TXT");
      for (const LineShows& l : watches[i].lines) {
        SCOPED_TRACE(std::string("IRQWATCH ") + watches[i].unmasked + ", line " +
                     std::to_string(l.line));
        std::string prefix = "line " + std::to_string(l.line) + ":";
        unsigned entries = 0, in_service = 0;
        ASSERT_EQ(std::sscanf(dosbox::line_starting(out, prefix).c_str() + prefix.size(),
                              " %u entries, %u in service", &entries, &in_service),
                  2)
            << out;
        EXPECT_NEAR(entries, WATCH_WINDOW_MS / PERIOD_MS * l.per_period, 1.5) << out;
        EXPECT_EQ(in_service, l.in_service ? entries : 0) << out;
        if (spurious_entries && l.line == PIC_SPURIOUS_LINE) *spurious_entries += entries;
      }
    }
    if (log) *log = dosbox::read_text(dos.dir() / "dosbox.log");
  }
};

TEST_F(DosCardLines, AGlitchWhereItWouldBeTakenIsASpuriousIrq7) {
  // A request that goes before the CPU acknowledges it: where the master
  // would have taken it, IRQ 7's vector with nothing in service, whatever
  // IRQ 7's own mask; on a masked line nothing, and never its own vector.
  // No card: IRQWATCH never touches one, and the devices' time counts from
  // DOSBox's start.
  dosbox::Card card;
  card.base = 0;
  card.glitch = {"7@20", "3@20+10"};
  const std::vector<Watch> watches = {
      {"", {{7, 0, false}}},
      {"7", {{7, 1, false}}},
      {"3", {{3, 0, false}, {7, 1, false}}},
  };
  unsigned spurious_entries = 0;
  std::string log;
  watch("card-glitch", card, watches, &spurious_entries, &log);
  // The device counts the ones it made (all in IRQWATCH's windows: IRQ 3
  // and 7 are masked outside them), and the others it made unseen.
  unsigned glitches = 0, spurious = 0;
  size_t at = log.find(" glitches (");
  ASSERT_NE(at, std::string::npos) << log;
  at = log.rfind("SAAYM: ", at);
  ASSERT_NE(at, std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "SAAYM: %u glitches (%u spurious IRQ 7s)", &glitches,
                        &spurious),
            2)
      << log;
  EXPECT_EQ(spurious, spurious_entries);
  EXPECT_GT(glitches, spurious);
}

TEST_F(DosCardLines, ANoiseDevicesPhaseShiftsItsPulses) {
  // Two devices on a line, the second's first pulse 0.5 ms in: its pulses
  // fall within the first's (1 ms long), so the line rises once a period;
  // 10 ms in, twice; +0 is no phase.
  dosbox::Card card;
  card.base = 0;
  card.noise = {"4@20", "4@20+0.5", "5@20", "5@20+10", "6@20", "6@20+0"};
  watch("card-noise-phase", card,
        {{"4 5 6", {{4, 1, true}, {5, 2, true}, {6, 1, true}, {7, 0, false}}}});
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Programs, DosCard, testing::ValuesIn(dos_programs()), program_name);

INSTANTIATE_TEST_SUITE_P(Programs, DosCardFile,
                         testing::Combine(testing::ValuesIn(dos_programs()),
                                          testing::ValuesIn(FILE_CASES)),
                         [](const testing::TestParamInfo<std::tuple<DosProgram, FileCase>>& info) {
                           const FileCase& c = std::get<1>(info.param);
                           std::string file = c.file;
                           file = file.substr(0, file.find('.'));
                           return std::get<0>(info.param).command + "_" + file + "_irq" +
                                  std::to_string(c.irq) + (*c.cycles ? "_slow" : "");
                         });
