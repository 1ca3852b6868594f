// The whole program under faults of the machine and damaged files: a wrong
// SAAYM port or line, a card that never interrupts, another device on the
// IRQ lines, memory running out at each allocation, files cut short or with
// offsets outside their data, very large files, tick rates at the edges.
//
// Every run goes through tallop_main on the simulated PC, with the output
// captured. Each test prints one "row:" line per case with what
// docs/robustness.md reports: how the run ended, its virtual and wall time
// and what the end-of-run check said. A run that is still going at the
// deadline (virtual time) ends the test process with a message: a hang
// shows as a failure, not as a test that never returns.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "card.h"
#include "card/ym2151.h"
#include "frontend/tallop.h"
#include "music/file_image.h"
#include "music/image_cursor.h"
#include "music/zsm_player.h"
#include "pc.h"
#include "sim_fixture.h"
#include "timing/tick_timer.h"
#include "zsm_writer.h"

namespace {

const std::string BANNER = std::string("TALLOP ") + TALLOP_VERSION_STRING + " by Brenk\n\n";

// The YM2151 write that marks one pass of a loop section in the capture.
constexpr uint8_t MARK_REG = 0x20;
constexpr uint8_t MARK_VALUE = 0xC7;

constexpr sim::Picos MS = sim::PS_PER_MS;

// Ends the process when a run is still going at its virtual time.
class Deadline : public sim::Device {
 public:
  explicit Deadline(sim::Picos at) : at_(at) {}
  sim::Picos next_event() const override { return at_; }
  void fire(sim::Picos) override {
    std::fflush(stdout);
    std::fprintf(stderr, "run still going at %llu ms of virtual time: it does not end\n",
                 static_cast<unsigned long long>(at_ / MS));
    std::fflush(stderr);
    std::_Exit(3);
  }

 private:
  sim::Picos at_;
};

struct Outcome {
  std::string out;
  sim::Picos virtual_time = 0;  // from the program's start to its end
  double wall_ms = 0;
  std::vector<std::string> problems;  // the end-of-run check
};

class Robustness : public SimTest {
 protected:
  void SetUp() override {
    unsetenv("SAAYM");
    SimTest::SetUp();
  }
  void TearDown() override { unsetenv("SAAYM"); }

  // A fresh machine, with Esc at esc (0: none) and a deadline.
  void boot_with(sim::Picos esc, sim::Picos deadline = 60000 * MS) {
    cfg.keys.clear();
    if (esc != 0) cfg.keys.push_back({1, esc});
    boot();
    deadline_ = Deadline(deadline);
    sim::add_device(&deadline_);
  }

  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "TALLOP");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome r;
    sim::console_capture(&r.out);
    sim::Picos start = sim::now();
    auto wall = std::chrono::steady_clock::now();
    int status = tallop_main(static_cast<int>(args.size()), argv.data());
    r.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    r.virtual_time = sim::now() - start;
    sim::console_capture(nullptr);
    EXPECT_EQ(status, 0);
    r.problems = sim::end_of_run_problems();
    return r;
  }

  // The row for docs/robustness.md.
  static void report(const std::string& row, const Outcome& r, const std::string& ended) {
    std::string check = r.problems.empty() ? "clean" : "";
    for (const std::string& p : r.problems) check += (check.empty() ? "" : "; ") + p;
    std::printf("row: %s | %s | virtual %.1f ms | wall %.1f ms | check: %s\n", row.c_str(),
                ended.c_str(), static_cast<double>(r.virtual_time) / MS, r.wall_ms, check.c_str());
  }

  static void expect_clean(const Outcome& r) {
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
  }

  static std::string playing_block(const std::string& name, const char* timer, unsigned rate,
                                   const std::string& loop) {
    char rate_text[16];
    std::snprintf(rate_text, sizeof rate_text, "%2u", rate);
    return BANNER + "Loading " + name + "\rPlaying " + name +
           "\nVersion   : 1\nTick Rate : " + timer + " timer @ " + rate_text +
           "Hz\nLoop      : " + loop + "\n\n";
  }

  static std::vector<sim::Picos> writes_at(sim::Chip chip, uint8_t reg, uint8_t value) {
    std::vector<sim::Picos> at;
    for (const sim::ChipWrite& w : sim::card_writes()) {
      if (w.chip == chip && w.reg == reg && w.value == value) at.push_back(w.at);
    }
    return at;
  }
  static std::vector<sim::Picos> marks() {
    return writes_at(sim::Chip::ym2151, MARK_REG, MARK_VALUE);
  }
  static size_t saa_writes() {
    size_t n = 0;
    for (const sim::ChipWrite& w : sim::card_writes()) n += w.chip != sim::Chip::ym2151;
    return n;
  }

  // An intro, then a loop section of two ticks that carries the mark: with
  // -rN it plays the mark N + 1 times, two ticks apart.
  static std::string looping_file() {
    zsm::Stream s;
    s.ym(0x28, 0x4A).psg(0x02, 0xFF).delay(1);
    zsm::Header h;
    h.loop_offset = s.offset();
    s.ym(MARK_REG, MARK_VALUE).psg(0x00, 0x10).delay(2).end();
    return zsm::write_temp_file(zsm::build(h, s));
  }
  static const char* loop_text() { return "0x0016(0x00)"; }

  // Ten marks with -r9: all there, two ticks apart at the tick rate.
  static void expect_ten_marks(double tick_hz) {
    std::vector<sim::Picos> m = marks();
    ASSERT_EQ(m.size(), 10u);
    double period_s = static_cast<double>(m.back() - m.front()) / 9 / 1e12;
    EXPECT_NEAR(period_s, 2 / tick_hz, 0.02 / tick_hz);
  }

  Deadline deadline_{0};
};

// ---- The card ------------------------------------------------------------------

TEST_F(Robustness, SaaymPortWhereNoCardIs) {
  // The card is at 0x220; SAAYM says 0x300, where every port reads 0xFF: the
  // YM2151's busy bit never clears, so each of its writes waits out the
  // bound of YM_READY_MAX_READS status reads.
  const std::string song = zsm::data_path("song3.zsm");
  {
    setenv("SAAYM", "A300 Y0 S0", 1);  // no line: ticks from the system timer
    boot_with(30000 * MS);
    Outcome r = run({song});
    EXPECT_EQ(r.out, playing_block(song, "SYSTEM", 60, "0x0010(0x00)"));
    EXPECT_TRUE(sim::card_writes().empty()) << "nothing reached the card at 0x220";
    // 112 ticks at 60 Hz: 1.87 s, plus the chip cleared twice at the bound.
    EXPECT_LT(r.virtual_time, 3000 * MS) << "ended by itself";
    EXPECT_LT(r.wall_ms, 10000);
    expect_clean(r);
    report("SAAYM=A300 Y0 S0, no card at 0x300", r, "end of file");
  }
  {
    setenv("SAAYM", "A300 Y0 S0 I5", 1);  // timer B of a chip that is not there
    const sim::Picos esc = 2000 * MS;
    boot_with(esc);
    Outcome r = run({song});
    EXPECT_EQ(r.out, playing_block(song, "YM2151", 60, "0x0010(0x00)"));
    EXPECT_GE(r.virtual_time, esc) << "no tick came, so only Esc ends it";
    EXPECT_EQ(cursor_position(player_state().stream_cursor), 16u) << "no byte was played";
    EXPECT_LT(r.virtual_time, esc + (STOP_WAIT_MS + 100) * MS);
    EXPECT_LT(r.wall_ms, 10000);
    expect_clean(r);
    report("SAAYM=A300 Y0 S0 I5, no card at 0x300", r, "Esc; no tick came");
  }
  {
    // And another device interrupts on that line: what the missing chip's
    // status says (0xFF, busy) is no tick, so these interrupts play nothing.
    setenv("SAAYM", "A300 Y0 S0 I5", 1);
    cfg.noise = {{5, 7 * MS}};
    const sim::Picos esc = 2000 * MS;
    boot_with(esc);
    Outcome r = run({"-r", song});
    EXPECT_EQ(r.out, playing_block(song, "YM2151", 60, "0x0010(0x00)"));
    EXPECT_EQ(cursor_position(player_state().stream_cursor), 16u) << "no byte was played";
    EXPECT_LT(r.virtual_time, esc + (STOP_WAIT_MS + 100) * MS);
    expect_clean(r);
    report("SAAYM=A300 Y0 S0 I5, no card at 0x300, a device on line 5", r, "Esc; no tick came");
    cfg.noise.clear();
  }
  {
    setenv("SAAYM", "A300", 1);  // neither chip to drive
    boot_with(0);
    Outcome r = run({song});
    EXPECT_EQ(
        r.out,
        BANNER + "Loading " + song +
            "\nNothing to play; no YM2151, VERA PSG data, or suitiable hardware to play on.\n");
    expect_clean(r);
    report("SAAYM=A300, no chip named", r, "message");
  }
}

TEST_F(Robustness, SaaymPortAmongThePcsOwnDevices) {
  // Ports below 0x100 belong to the PC's own devices (0x13 + 14 is the
  // interrupt controller's mask register); no card can sit there, and one
  // whose sixteen ports wrap past 0xFFFF reaches them too. Such a port is
  // not taken: the card is probed for instead.
  const std::string song = zsm::data_path("song3.zsm");
  for (const char* value : {"A13 Y0 S0 I5", "AFFF8 Y0 S0", "A0 Y0 S0"}) {
    SCOPED_TRACE(value);
    setenv("SAAYM", value, 1);
    boot_with(30000 * MS);
    Outcome r = run({song});
    EXPECT_EQ(r.out, playing_block(song, "YM2151", 60, "0x0010(0x00)"));
    EXPECT_FALSE(sim::card_writes().empty()) << "played on the card found at 0x220";
    EXPECT_LT(r.virtual_time, 3000 * MS) << "ended by itself";
    expect_clean(r);
    report(std::string("SAAYM=") + value, r, "end of file, on the probed card");
  }
}

TEST_F(Robustness, IrqLineThatNeverBringsATick) {
  // Timer B runs, but its interrupt never reaches the line the program
  // listens on: the card wired to another line than SAAYM says, or not
  // wired at all. The overflow flag then stays set, and the foreground
  // serves the tick itself: the song plays at its rate and ends by itself;
  // stopping waits STOP_WAIT_MS for the card's last tick, then stops timer B.
  struct Case {
    uint8_t wired;
    const char* saaym;
  };
  for (const Case& c :
       {Case{5, "A220 Y0 S0 I7"}, Case{0, "A220 Y0 S0 I5"}, Case{3, "A220 Y0 S0 I2"}}) {
    SCOPED_TRACE(c.saaym);
    setenv("SAAYM", c.saaym, 1);
    cfg.card_irq = c.wired;
    boot_with(30000 * MS);
    std::string f = looping_file();
    Outcome r = run({"-r9", f});
    EXPECT_EQ(r.out, playing_block(f, "YM2151", 60, loop_text()));
    expect_ten_marks(3495.65 / 58);
    std::vector<sim::Picos> m = marks();
    ASSERT_FALSE(m.empty());
    // After the last mark: two ticks, the stop's wait, the chips taken down.
    EXPECT_LT(sim::now() - m.back(), (STOP_WAIT_MS + 100) * MS);
    EXPECT_FALSE(sim::card_ym_timer_running(1));
    expect_clean(r);
    report(std::string("card on line ") + std::to_string(c.wired) + ", SAAYM=" + c.saaym, r,
           "end of file, ticks served by the foreground");
  }
  // Without SAAYM, a card that does not interrupt is found with no line and
  // plays from the system timer.
  unsetenv("SAAYM");
  cfg.card_irq = 0;
  boot_with(30000 * MS);
  std::string f = looping_file();
  Outcome r = run({"-r9", f});
  EXPECT_EQ(r.out, playing_block(f, "SYSTEM", 60, loop_text()));
  expect_ten_marks(60.0);
  expect_clean(r);
  report("card not wired, no SAAYM", r, "end of file, system timer");
}

TEST_F(Robustness, AnotherDeviceInterrupting) {
  struct Case {
    const char* what;
    const char* saaym;  // nullptr: unset
    uint8_t noise_line;
    const char* timer;
    double tick_hz;
  };
  const Case cases[] = {
      // During detection on a candidate line: that line is passed over.
      {"device on line 3, card on 5, detected", nullptr, 3, "YM2151", 3495.65 / 58},
      // During detection on the card's own line: no line is trusted.
      {"device on line 5, card on 5, detected", nullptr, 5, "SYSTEM", 60.0},
      // During playback on the card's own line: its interrupts are no ticks,
      // and a timer-B edge lost while the device holds the line high is
      // served by the foreground.
      {"device on line 5, card on 5, SAAYM I5", "A220 Y0 S0 I5", 5, "YM2151", 3495.65 / 58},
      {"device on line 2, card on 2, SAAYM I2", "A220 Y0 S0 I2", 2, "YM2151", 3495.65 / 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.saaym) {
      setenv("SAAYM", c.saaym, 1);
    } else {
      unsetenv("SAAYM");
    }
    cfg.card_irq = c.noise_line == 2 ? 2 : 5;
    cfg.noise = {{c.noise_line, 7 * MS}};
    boot_with(30000 * MS);
    std::string f = looping_file();
    Outcome r = run({"-r9", f});
    EXPECT_EQ(r.out, playing_block(f, c.timer, 60, loop_text()));
    expect_ten_marks(c.tick_hz);
    expect_clean(r);
    report(c.what, r, "end of file");
  }
}

// ---- Memory ------------------------------------------------------------------

TEST_F(Robustness, MemoryRunsOutAtEachAllocation) {
  // A file of two chunks in TALLOP16 (one in TALLOP32) with YM2151 and PSG
  // writes. The program allocates, in this order: the image record, the
  // chunk array, the size array, each chunk, and the SAA1099 frequency table
  // (profile 0, as a probed card gets). A limit one byte short of each
  // allocation makes exactly that one fail.
  zsm::Stream s;
  s.ym(MARK_REG, MARK_VALUE).psg(0x00, 0x10).psg(0x01, 0x02).psg(0x02, 0xFF).delay(1);
  s.pad_to(40000).end();
  const std::vector<uint8_t> bytes = zsm::build(zsm::Header{}, s);
  const std::string f = zsm::write_temp_file(bytes);
  const uint32_t chunks = IMAGE_CHUNKED ? 2 : 1;
  struct Allocation {
    std::string what;
    size_t bytes;
  };
  std::vector<Allocation> order = {{"image record", sizeof(FileImage)},
                                   {"chunk array", chunks * sizeof(MemBlock)},
                                   {"size array", chunks * sizeof(ChunkSize)}};
  for (uint32_t k = 0; k < chunks; ++k) {
    order.push_back({"chunk " + std::to_string(k), IMAGE_CHUNKED ? CHUNK_BYTES : bytes.size()});
  }
  order.push_back({"SAA1099 frequency table", 2u * 18694});

  // Without a limit the program takes exactly these, at once.
  boot_with(0);
  Outcome full = run({f});
  size_t total = 0;
  for (const Allocation& a : order) total += a.bytes;
  EXPECT_EQ(sim::dos_peak_bytes(), total);
  EXPECT_GT(saa_writes(), 66u);
  expect_clean(full);

  size_t before = 0;
  for (const Allocation& a : order) {
    SCOPED_TRACE(a.what);
    cfg.mem_limited = true;
    cfg.mem_limit_bytes = before + a.bytes - 1;
    boot_with(30000 * MS);
    Outcome r = run({f});
    if (a.what == "SAA1099 frequency table") {
      // saa_attach fails quietly: the YM2151 plays, the PSG voices go
      // unsounded, and no SAA1099 port is written at all (nor the missing
      // table read, which AddressSanitizer would see).
      EXPECT_EQ(r.out, playing_block(f, "YM2151", 60, "0x0000(0x00)"));
      EXPECT_EQ(marks().size(), 1u);
      EXPECT_EQ(saa_writes(), 0u);
    } else {
      EXPECT_EQ(r.out, BANNER + "Loading " + f + "\nInsufficient memory to load file!\n");
    }
    expect_clean(r);
    report("memory runs out at the " + a.what, r,
           a.what == "SAA1099 frequency table" ? "end of file" : "message");
    before += a.bytes;
  }
}

// ---- Files -------------------------------------------------------------------

TEST_F(Robustness, DamagedFilesEndByThemselves) {
  // Every case ends without Esc (it comes only after 10 s, as a safety).
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> options;
    std::string loop;  // empty: the version message is expected
    size_t marks;      // marks the run plays
  };
  const zsm::Header plain;
  auto with_loop = [](uint32_t loop) {
    zsm::Header h;
    h.loop_offset = loop;
    return h;
  };
  const std::vector<uint8_t> header = zsm::header_bytes(plain);
  zsm::Stream body;
  body.ym(MARK_REG, MARK_VALUE).delay(1).end();
  const uint32_t end_offset = body.offset();
  char loop_at_end[16];
  std::snprintf(loop_at_end, sizeof loop_at_end, "0x%04X(0x00)", end_offset);
  zsm::Stream unended;
  unended.ym(MARK_REG, MARK_VALUE).delay(1).ym(0x28, 0x4A);
  zsm::Stream skip;
  skip.ym(MARK_REG, MARK_VALUE).delay(1).raw({0x40, 0x3F, 0xEE, 0xEE});
  const Case cases[] = {
      {"1 byte", {0x7A}, {}, "", 0},
      {"15 bytes",
       std::vector<uint8_t>(header.begin(), header.end() - 1),
       {"-r"},
       "0x0000(0x00)",
       0},
      {"header alone", header, {"-r"}, "0x0000(0x00)", 0},
      {"no end-of-data command, -r2",
       zsm::build(with_loop(16), unended),
       {"-r2"},
       "0x0010(0x00)",
       3},
      {"loop offset 3 (in the header), -r1",
       zsm::build(with_loop(3), body),
       {"-r1"},
       "0x0003(0x00)",
       2},
      {"loop offset at the end, -r",
       zsm::build(with_loop(end_offset), body),
       {"-r"},
       loop_at_end,
       1},
      {"loop offset past the end, -r",
       zsm::build(with_loop(0xFFFFFF), body),
       {"-r"},
       "0xFFFF(0xFF)",
       1},
      {"extension skip past the end, -r",
       zsm::build(with_loop(16), skip),
       {"-r"},
       "0x0010(0x00)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boot_with(10000 * MS);
    std::string f = zsm::write_temp_file(c.bytes);
    std::vector<std::string> args = c.options;
    args.push_back(f);
    Outcome r = run(args);
    if (!c.loop.empty()) {
      EXPECT_EQ(r.out, playing_block(f, "YM2151", 60, c.loop));
    } else {
      EXPECT_EQ(r.out,
                BANNER + "Loading " + f + "\nVersion 0 ZSM files currently not supported.\n");
    }
    EXPECT_EQ(marks().size(), c.marks);
    EXPECT_LT(r.virtual_time, 10000 * MS) << "ended before Esc";
    expect_clean(r);
    report(c.what, r, c.loop.empty() ? "message" : "end of file");
  }
}

TEST_F(Robustness, LoopWithoutDelayRepeatedForEverEndsByEsc) {
  // The loop section never waits, so every tick runs to the byte budget and
  // the song never ends by itself; Esc must still get through. The densest
  // YM2151 section makes each tick longer than the tick period of the system
  // timer.
  zsm::Stream psg_loop;
  for (uint8_t i = 0; i < 10; ++i) psg_loop.psg(i, i);
  psg_loop.end();
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  for (uint8_t i = 0; i < 63; ++i) pairs.push_back({static_cast<uint8_t>(0x20 + (i & 7)), i});
  zsm::Stream ym_loop;
  ym_loop.ym(pairs).end();
  zsm::Header h;
  h.loop_offset = 16;
  struct Case {
    const char* what;
    const zsm::Stream* stream;
    uint8_t irq;
  };
  const Case cases[] = {{"PSG loop, system timer", &psg_loop, 0},
                        {"PSG loop, timer B", &psg_loop, 5},
                        {"YM2151 loop, system timer", &ym_loop, 0},
                        {"YM2151 loop, timer B", &ym_loop, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg.card_irq = c.irq;
    const sim::Picos esc = 1500 * MS;
    boot_with(esc, 20000 * MS);
    std::string f = zsm::write_temp_file(zsm::build(h, *c.stream));
    Outcome r = run({"-r", f});
    EXPECT_EQ(r.out, playing_block(f, c.irq ? "YM2151" : "SYSTEM", 60, "0x0010(0x00)"));
    EXPECT_GE(r.virtual_time, esc);
    EXPECT_LT(r.virtual_time, esc + (STOP_WAIT_MS + 200) * MS) << "Esc was seen soon";
    expect_clean(r);
    report(std::string("loop without delay, -r: ") + c.what, r, "Esc");
  }
}

TEST_F(Robustness, LargeFiles) {
  // A mark, then extension commands that fill the file up to a loop point
  // beyond 512 KiB, a second mark there and the end: with -r1 it plays the
  // first mark, then the second twice.
  struct Case {
    const char* what;
    uint32_t loop;
    uint32_t size;
  };
  for (const Case& c :
       {Case{"just over 512 KiB", 524000, 524289}, Case{"6 MiB", 5u << 20, 6u << 20}}) {
    SCOPED_TRACE(c.what);
    zsm::Header h;
    h.loop_offset = c.loop;
    zsm::Stream s;
    s.ym(MARK_REG, MARK_VALUE).delay(1).pad_to(c.loop).ym(MARK_REG, MARK_VALUE).delay(1).end();
    s.pad_to(c.size - 1).end();
    std::vector<uint8_t> bytes = zsm::build(h, s);
    ASSERT_EQ(bytes.size(), c.size);
    std::string f = zsm::write_temp_file(bytes);
    boot_with(30000 * MS);
    Outcome r = run({"-r1", f});
    if (IMAGE_CHUNKED) {
      EXPECT_EQ(r.out, BANNER + "Loading " + f + "\nInsufficient memory to load file!\n");
      report(std::string(c.what) + " (TALLOP16)", r, "message");
    } else {
      char loop[32];
      std::snprintf(loop, sizeof loop, "0x%04X(0x%02X)", c.loop & 0xFFFF, c.loop >> 16);
      EXPECT_EQ(r.out, playing_block(f, "YM2151", 60, loop));
      EXPECT_EQ(marks().size(), 3u);
      report(std::string(c.what) + " (TALLOP32)", r, "end of file");
    }
    expect_clean(r);
  }
}

TEST_F(Robustness, TickRatesAtTheEdgesOnBothSources) {
  // A loop section of one tick that writes a PSG volume (chip 0, amplitude
  // register 0, 0xAA), played 21 times: the rate is read off the capture.
  // System timer: below 19 the BIOS rate, else 1,193,181 / (1,193,181 /
  // rate). Timer B (3,579,545 Hz / 1024 steps a second): 256 - 3495 / rate
  // steps, held within the 1-256 steps the timer has.
  struct Case {
    uint16_t rate;
    uint8_t irq;
    double hz;
  };
  const double pit = 1193181.0;
  const double step = 3579545.0 / 1024;
  const Case cases[] = {
      {0, 0, pit / 65536},  {1, 0, pit / 65536},  {18, 0, pit / 65536}, {19, 0, pit / 62799},
      {65535, 0, pit / 18}, {0, 5, step / 256},   {1, 5, step / 256},   {18, 5, step / 194},
      {19, 5, step / 183},  {65535, 5, step / 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " irq " << int(c.irq));
    cfg.card_irq = c.irq;
    boot_with(30000 * MS);
    zsm::Header h;
    h.tick_rate = c.rate;
    h.loop_offset = 16;
    zsm::Stream s;
    s.psg(0x02, 0xFF).delay(1).end();
    std::string f = zsm::write_temp_file(zsm::build(h, s));
    Outcome r = run({"-r20", f});
    EXPECT_EQ(r.out, playing_block(f, c.irq ? "YM2151" : "SYSTEM", c.rate, "0x0010(0x00)"));
    std::vector<sim::Picos> at = writes_at(sim::Chip::saa0, 0x00, 0xAA);
    ASSERT_EQ(at.size(), 21u);
    double hz = 20 / (static_cast<double>(at.back() - at.front()) / 1e12);
    EXPECT_NEAR(hz, c.hz, c.hz * 0.005);
    expect_clean(r);
    char ended[64];
    std::snprintf(ended, sizeof ended, "end of file, %.2f ticks/s", hz);
    report("tick rate " + std::to_string(c.rate) + (c.irq ? ", timer B" : ", system timer"), r,
           ended);
  }
}

}  // namespace
