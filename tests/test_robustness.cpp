// The whole program under faults of the machine and damaged files: a wrong
// SAAYM port or line, a card that never interrupts, another device on the
// IRQ lines, memory running out at each allocation, files cut short, empty
// or with offsets outside their data, very large files, tick rates at the
// edges.
//
// Every run goes through tallop_main on the simulated PC, with the output
// captured (the one exception is the stop of the tick timer, run alone).
// Each case prints the row of its line in docs/robustness.md (doc_row.h):
// the page's wording of the input, the output and how the run ends, its
// virtual and wall time and what the end-of-run check said;
// scripts/robustness.sh writes the page from these rows. A run that is still
// going at the deadline (virtual time) ends the test process with a message:
// a hang shows as a failure, not as a test that never returns.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "card/ym2151.h"
#include "doc_row.h"
#include "frontend/tallop.h"
#include "music/file_image.h"
#include "music/image_cursor.h"
#include "music/zsm_player.h"
#include "robustness_files.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "sim_fixture.h"
#include "timing/tick_timer.h"
#include "zsm_writer.h"

namespace {

const std::string BANNER = std::string("TALLOP ") + TALLOP_VERSION_STRING + " by Brenk\n\n";

using robustness::MARK_REG;
using robustness::MARK_VALUE;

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

// The page's shorthand for the two forms of output: the banner, "Loading
// NAME" and the information block with that tick source; or the banner,
// "Loading NAME", a line end and the message.
std::string block(const char* timer) {
  return std::string("block (") + timer + ")";
}
std::string message(const std::string& text) {
  return "message \"" + text + "\"";
}

// A virtual time as the page words it: "2 s", "1.5 s".
std::string seconds(sim::Picos t) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(t) / 1e12);
  return text;
}

// A rate as the page words it: two decimals, thousands apart ("66,287.83").
std::string ticks_per_second(double hz) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.2f", hz);
  std::string text = digits;
  size_t at = text.find('.');
  if (at == std::string::npos) at = text.size();  // inf or nan
  for (; at > 3; at -= 3) text.insert(at - 3, ",");
  return text;
}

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

  // The row of the case's line in docs/robustness.md.
  static void report(const doc::Row& row, const Outcome& r) {
    doc::print_row(row, {static_cast<double>(r.virtual_time) / MS, r.wall_ms, r.problems});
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
  static std::string looping_file() { return zsm::write_temp_file(robustness::looping_file()); }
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

const std::string STOP_WAIT = std::to_string(STOP_WAIT_MS) + " ms";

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
    report({"card", "saaym-port-no-card-system-timer",
            "`SAAYM=A300 Y0 S0`, no card at 0x300 (every port reads 0xFF)", block("SYSTEM"),
            "end of file (song3.zsm, 1.87 s of music); each YM2151 write waits out its bound of " +
                std::to_string(YM_READY_MAX_READS) + " status reads"},
           r);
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
    report({"card", "saaym-port-no-card-timer-b", "`SAAYM=A300 Y0 S0 I5`, no card at 0x300",
            block("YM2151"),
            "no tick ever comes (no byte is played); Esc at " + seconds(esc) +
                "; `stop_tick_timer` waits its " + STOP_WAIT + ", then stops timer B itself"},
           r);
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
    report({"card",
            "saaym-port-no-card-device-on-its-line",
            "the same, and another device interrupts on line 5 every 7 ms",
            block("YM2151"),
            "its interrupts are no ticks (the missing chip's status reads busy); Esc at " +
                seconds(esc) + ", as above",
            {},
            "before the fix each of them was a tick whose writes all waited out their bound "
            "(fuzz regression `no_chip_at_saaym_port_and_a_device_on_its_line`)"},
           r);
    cfg.noise.clear();
  }
  {
    // A loop without a delay at 65,535 ticks a second: each interrupt has
    // about 66 ticks due, and every tick would take its whole byte budget,
    // each of its writes waiting out the bound. One interrupt takes at most
    // one tick's bytes, so Esc is read within what one tick may take.
    setenv("SAAYM", "A300 Y0 S0", 1);
    const uint16_t rate = robustness::FASTEST_RATE;
    std::string f = zsm::write_temp_file(robustness::loop_without_delay(true, rate));
    const sim::Picos esc = 600 * MS;
    boot_with(esc, 120000 * MS);
    Outcome r = run({"-r", f});
    EXPECT_EQ(r.out, playing_block(f, "SYSTEM", rate, "0x0010(0x00)"));
    // One tick's budget of 63-pair commands where every write waits its bound
    // twice: 32 commands of 126 writes, 2.1 s.
    const sim::Picos tick_bound = (PLAYER_TICK_BYTE_BUDGET / 127) * 126 * 2 *
                                  (YM_READY_MAX_READS + 2) * sim::PORT_ACCESS_COST;
    EXPECT_LT(r.virtual_time, esc + tick_bound + 100 * MS);
    expect_clean(r);
    report({"card",
            "saaym-port-no-card-fast-loop",
            "the same with a loop of 63-pair YM2151 commands without a delay at 65,535 ticks a "
            "second, `-r`",
            block("SYSTEM"),
            "one interrupt takes at most one tick's " + std::to_string(PLAYER_TICK_BYTE_BUDGET) +
                " bytes, however many ticks are due; Esc at " + seconds(esc) +
                " ends it within what one tick may take",
            {},
            "before the fix each of the 66 ticks due at an interrupt took its own budget: the run "
            "went on 67 s after Esc"},
           r);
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
    report({"card", "saaym-port-no-chip-named", "`SAAYM=A300`, no chip named",
            message("Nothing to play; ..."), "at once"},
           r);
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
    report({"card",
            "saaym-port-among-the-pcs-devices",
            "`SAAYM=A13 Y0 S0 I5` (the card's ports on the interrupt controller), `AFFF8` (its "
            "ports wrap past 0xFFFF), `A0`",
            block("YM2151"),
            "the port is not taken; the card is probed for, found at 0x220, and the song plays to "
            "its end",
            {},
            "before the fix `A13` wrote the interrupt mask (left at 0x08), so Esc could not arrive "
            "(fuzz regressions `saaym_port_on_the_interrupt_controller`, "
            "`saaym_system_port_card_not_probed_there`)"},
           r);
  }
}

TEST_F(Robustness, IrqLineThatNeverBringsATick) {
  // Timer B runs, but its interrupt never reaches the line the program
  // listens on: the card wired to another line than SAAYM says, or not
  // wired at all. The overflow flag then stays set, and the foreground
  // serves the tick itself: the song plays at its rate and ends by itself;
  // stopping waits STOP_WAIT_MS for the card's last tick, then stops timer B.
  const doc::Row other_line{
      "card", "irq-line-not-the-cards",
      "`SAAYM` names a line the card does not use: card on 5 with `I7`, card on 3 with `I2`",
      block("YM2151"),
      "timer B's flag stays set; the foreground finds it and serves the tick: 10 passes at the "
      "file's rate, end of file; the stop then waits " +
          STOP_WAIT + " for a last interrupt and stops timer B"};
  const doc::Row not_wired{"card", "irq-line-not-wired-saaym",
                           "a card whose interrupt never arrives (line not wired), `SAAYM=A220 "
                           "Y0 S0 I5`",
                           block("YM2151"), "as above: end of file"};
  struct Case {
    uint8_t wired;
    const char* saaym;
    const doc::Row* line;
  };
  for (const Case& c : {Case{5, "A220 Y0 S0 I7", &other_line}, Case{0, "A220 Y0 S0 I5", &not_wired},
                        Case{3, "A220 Y0 S0 I2", &other_line}}) {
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
    report(*c.line, r);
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
  report({"card",
          "irq-line-not-wired-probed",
          "a card whose interrupt never arrives, no `SAAYM`",
          block("SYSTEM"),
          "detection finds no line; the system timer ticks; end of file",
          {"IrqDetect.CardThatDoesNotInterruptGivesNoLine"}},
         r);
}

int g_ticks = 0;
void count_tick() {
  ++g_ticks;
}

TEST_F(Robustness, StopWhenTheCardNeverInterrupts) {
  // The tick timer alone, started on line 5 as the program starts it for
  // timer B, with nothing polling: the card's interrupt never reaches line 5
  // (not wired, or wired to 3), so the handshake the stop waits for never
  // comes. The stop must still return, with timer B stopped and the mask as
  // it was. The row's virtual time is the stop's own.
  for (uint8_t wired : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "wired to " << int(wired));
    cfg.card_irq = wired;
    boot_with(0);
    g_ticks = 0;
    ym_attach(0x22E, YmClock::mhz3_58);
    ASSERT_TRUE(start_tick_timer(5, 60, count_tick));
    sim::advance(500 * MS);
    EXPECT_EQ(g_ticks, 0);
    Outcome r;
    sim::Picos before = sim::now();
    auto wall = std::chrono::steady_clock::now();
    stop_tick_timer();
    r.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    r.virtual_time = sim::now() - before;
    EXPECT_LE(r.virtual_time, (STOP_WAIT_MS + 20) * MS);
    EXPECT_FALSE(sim::card_ym_timer_running(1)) << "timer B stopped by the foreground";
    EXPECT_EQ(sim::pic_imr(0), sim::BIOS_PIC1_MASK);
    r.problems = sim::end_of_run_problems();
    expect_clean(r);
    report({"card",
            "stop-when-the-card-never-interrupts",
            "`stop_tick_timer` when the card's interrupt never comes (line not wired, or wired "
            "elsewhere)",
            "-",
            "returns within " + STOP_WAIT +
                " (+ the stop's own writes), timer B stopped, mask as it was; the time is the "
                "stop's",
            {"TickTimerTest.StopIsBoundedWhenTheCardNeverInterrupts"}},
           r);
  }
}

TEST_F(Robustness, AnotherDeviceInterrupting) {
  const double timer_b_hz = 3495.65 / 58;  // the file's 60 Hz on timer B: 58 steps
  const doc::Row candidate_line{
      "card",
      "device-on-a-candidate-line",
      "another device on a candidate line (3) during detection and playback, card on 5",
      "",
      "line 3 is passed over, line 5 found; 10 passes at " + ticks_per_second(timer_b_hz) +
          " ticks/s, end of file",
      {"IrqDetect.OtherLineBusyInTheQuietWindowIsPassedOver"}};
  const doc::Row card_line_in_detection{
      "card",
      "device-on-the-card-line-in-detection",
      "another device on the card's own line (5) during detection",
      "",
      "no line is trusted; the system timer ticks at 60 Hz; end of file",
      {"IrqDetect.CardLineBusyInTheQuietWindowIsNotChosen"}};
  const doc::Row card_line_in_playback{
      "card",
      "device-on-the-card-line-in-playback",
      "another device on the card's own line during playback (`SAAYM ... I5` with a device on 5; "
      "`I2` with a device on 2)",
      "",
      "its interrupts are acknowledged and are no ticks; a timer-B overflow that comes while the "
      "device holds the line high makes no edge; the foreground finds the flag set and serves the "
      "tick; all 10 passes at the file's rate, end of file",
      {"TickTimerTest.InterruptWithoutTimerBFlagIsNoTick"},
      "before the fix the ticks stopped for good within the first second (the card's flag held the "
      "line high), until Esc"};
  struct Case {
    const char* what;
    const char* saaym;  // nullptr: unset
    uint8_t noise_line;
    const char* timer;
    double tick_hz;
    const doc::Row* line;
  };
  const Case cases[] = {
      // During detection on a candidate line: that line is passed over.
      {"device on line 3, card on 5, detected", nullptr, 3, "YM2151", timer_b_hz, &candidate_line},
      // During detection on the card's own line: no line is trusted.
      {"device on line 5, card on 5, detected", nullptr, 5, "SYSTEM", 60.0,
       &card_line_in_detection},
      // During playback on the card's own line: its interrupts are no ticks,
      // and a timer-B edge lost while the device holds the line high is
      // served by the foreground.
      {"device on line 5, card on 5, SAAYM I5", "A220 Y0 S0 I5", 5, "YM2151", timer_b_hz,
       &card_line_in_playback},
      {"device on line 2, card on 2, SAAYM I2", "A220 Y0 S0 I2", 2, "YM2151", timer_b_hz,
       &card_line_in_playback},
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
    doc::Row row = *c.line;
    row.output = block(c.timer);
    report(row, r);
  }
}

TEST_F(Robustness, AnotherDeviceInEachWindowOfTheDetection) {
  // One request of another device, placed in one window of the detection
  // (from the program's start: the quiet window about 12-112 ms, the
  // provoked one 112-212 ms, the clock's measurement from 212 ms), or the
  // 8259's spurious IRQ 7s all along. Each case is its own row; the DOS
  // programs run the same on the card (DosRobustness.OnTheCard).
  const double timer_b_hz = 3495.65 / 58;
  auto passes = [](double hz) {
    return "10 passes at " + ticks_per_second(hz) + " ticks/s, end of file";
  };
  struct Case {
    doc::Row row;
    uint8_t card_irq;
    std::vector<sim::Noise> noise, glitches;
    const char* timer;
    double tick_hz;
  };
  const std::vector<Case> cases = {
      {{"card", "device-in-the-quiet-window",
        "another device on the card's line (5) once, in the quiet window (`noise=5@1000+50`)", "",
        "the line is not trusted; the system timer ticks; " + passes(60.0)},
       5,
       {{5, 1000 * MS, 50 * MS}},
       {},
       "SYSTEM",
       60.0},
      {{"card", "device-in-the-provoked-window",
        "the same once in the provoked window (`noise=5@1000+150`)", "",
        "its interrupt finds timer B's flag set but came after the card's; line 5 found; " +
            passes(timer_b_hz)},
       5,
       {{5, 1000 * MS, 150 * MS}},
       {},
       "YM2151",
       timer_b_hz},
      {{"card",
        "device-on-a-candidate-line-in-the-provoked-window",
        "another device on line 3 once, in the provoked window (`noise=3@1000+150`), card on 5",
        "",
        "line 3 is not taken for the card's; line 5 found; " + passes(timer_b_hz),
        {},
        "before the fix line 3, first in the search, was taken: the ticks came only from the "
        "foreground's look at the flag"},
       5,
       {{3, 1000 * MS, 150 * MS}},
       {},
       "YM2151",
       timer_b_hz},
      {{"card",
        "device-in-the-clock-measurement",
        "another device on the card's line once, in the clock's measurement "
        "(`noise=5@1000+240`)",
        "",
        "its interrupt finds the flag clear and ends no count; 3.579545 MHz; " + passes(timer_b_hz),
        {},
        "before the fix the count ended on it: the YM2151 taken for a 4 MHz one, timer B set "
        "10 % slow"},
       5,
       {{5, 1000 * MS, 240 * MS}},
       {},
       "YM2151",
       timer_b_hz},
      {{"card",
        "spurious-irq-7",
        "spurious IRQ 7s every 10 ms (`glitch=7@10`: a request that goes before its acknowledge), "
        "card on 7",
        "",
        "they are neither counted nor ended; line 7 found; " + passes(timer_b_hz),
        {},
        "before the fix they marked line 7 in the quiet window, or ended the clock's count"},
       7,
       {},
       {{7, 10 * MS}},
       "YM2151",
       timer_b_hz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.id);
    unsetenv("SAAYM");
    cfg.card_irq = c.card_irq;
    cfg.noise = c.noise;
    cfg.glitches = c.glitches;
    boot_with(30000 * MS);
    sim::interrupt_log_start();
    std::string f = looping_file();
    Outcome r = run({"-r9", f});
    EXPECT_EQ(r.out, playing_block(f, c.timer, 60, loop_text()));
    expect_ten_marks(c.tick_hz);
    // Each pass's mark came from the interrupt of the source the block names
    // (the card's line, not the foreground's look at timer B's flag).
    const int vector = c.timer == std::string("SYSTEM") ? 0x08 : 0x08 + c.card_irq;
    for (sim::Picos at : marks()) {
      int in = -1;
      for (const sim::InterruptSpan& span : sim::interrupt_log()) {
        if (span.depth == 0 && span.entry <= at && at <= span.exit) in = span.vector;
      }
      EXPECT_EQ(in, vector);
    }
    expect_clean(r);
    doc::Row row = c.row;
    row.output = block(c.timer);
    row.also = {"DetectionSweep.ADeviceOnAnyCandidateLineAtAnyPeriodAndPhase"};
    report(row, r);
  }
  cfg.noise.clear();
  cfg.glitches.clear();
}

// ---- Memory ------------------------------------------------------------------

TEST_F(Robustness, MemoryRunsOutAtEachAllocation) {
  // A file of two chunks in TALLOP16 (one in TALLOP32) with YM2151 and PSG
  // writes. The program allocates, in this order: the image record, the
  // chunk array, the size array, each chunk, and the SAA1099 frequency table
  // (profile 0, as a probed card gets). A limit one byte short of each
  // allocation makes exactly that one fail.
  const std::vector<uint8_t> bytes = robustness::memory_file();
  const std::string f = zsm::write_temp_file(bytes);
  const uint32_t chunks = IMAGE_CHUNKED ? 2 : 1;
  const std::string no_memory = message("Insufficient memory to load file!");
  const std::string released = "FileImageTest.MemoryRunningOutReleasesEverythingButTheRecord";
  struct Allocation {
    std::string what;
    size_t bytes;
    doc::Row line;
  };
  std::vector<Allocation> order = {
      {"image record",
       sizeof(FileImage),
       {"memory", "memory-image-record", "the image record", no_memory, "at once"}},
      {"chunk array",
       chunks * sizeof(MemBlock),
       {"memory", "memory-chunk-array", "the chunk array", no_memory, "at once", {released}}},
      {"size array",
       chunks * sizeof(ChunkSize),
       {"memory", "memory-size-array", "the size array", no_memory, "at once", {released}}}};
  for (uint32_t k = 0; k < chunks; ++k) {
    order.push_back({"chunk " + std::to_string(k),
                     IMAGE_CHUNKED ? CHUNK_BYTES : bytes.size(),
                     {"memory",
                      "memory-chunk",
                      "chunk 0; chunk 1 (TALLOP16)",
                      no_memory,
                      "at once; the chunks already held are released first",
                      {released}}});
  }
  order.push_back({"SAA1099 frequency table",
                   2u * 18694,
                   {"memory",
                    "memory-saa1099-table",
                    "the SAA1099 frequency table",
                    block("YM2151"),
                    "`saa_attach` fails quietly; the YM2151 plays, no SAA1099 port is written at "
                    "all and no table is read; end of file",
                    {"SaaDriver.NoTableNoWrites"}}});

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
    report(a.line, r);
    before += a.bytes;
  }
}

// ---- Files -------------------------------------------------------------------

TEST_F(Robustness, FilesThatCannotBeLoaded) {
  // Nothing to load: an empty file, which the loader answers as it answers
  // memory running out, and a directory, which does not open as a file.
  struct Case {
    const char* id;
    const char* input;
    std::string path;
    std::string printed;  // after the file name's line
    std::string output;
    std::vector<std::string> also;
  };
  const std::string empty = zsm::write_temp_file({});
  const std::string dir = zsm::temp_path("");
  const Case cases[] = {
      {"file-empty",
       "empty",
       empty,
       "Insufficient memory to load file!\n",
       message("Insufficient memory to load file!"),
       {"Program.TooLittleMemoryAndEmptyFile", "FileImageTest.EmptyFileGivesTwoAndAnEmptyRecord"}},
      {"file-directory",
       "a directory",
       dir,
       "Unable to open " + dir + "!\n",
       message("Unable to open NAME!"),
       {"Program.FileThatCannotBeOpened",
        "FileImageTest.MissingFileOrDirectoryGivesOneAndNoHandle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    boot_with(10000 * MS);
    Outcome r = run({c.path});
    EXPECT_EQ(r.out, BANNER + "Loading " + c.path + "\n" + c.printed);
    EXPECT_LT(r.virtual_time, 1000 * MS) << "at once, after the card's detection";
    expect_clean(r);
    report({"files", c.id, c.input, c.output, "at once", c.also}, r);
  }
}

TEST_F(Robustness, DamagedFilesEndByThemselves) {
  // Every case ends without Esc (it comes only after 10 s, as a safety).
  // The files (robustness_files.h), in this order.
  struct Case {
    const char* id;
    const char* input;  // as the page words it
    std::string loop;   // empty: the version message is expected
    size_t marks;       // marks the run plays
    const char* ends;
    std::vector<std::string> also;
  };
  const std::vector<robustness::DamagedFile> files = robustness::damaged_files();
  // The loop point at the end of the file: behind the mark, the delay and
  // the end.
  char loop_at_end[16];
  std::snprintf(loop_at_end, sizeof loop_at_end, "0x%04X(0x00)", ZSM_HEADER_BYTES + 5u);
  const char* outside = "PlayerTest.ALoopOffsetOutsideTheDataStopsPlayback";
  const Case cases[] = {
      {"file-1-byte",
       "1 byte",
       "",
       0,
       "at once (the missing header bytes read as 0)",
       {"PlayerShortImage.MissingHeaderBytesReadAsZero"}},
      {"file-header-cut-short",
       "15 bytes (a header without its last byte), `-r`",
       "0x0000(0x00)",
       0,
       "the stream is empty: the first tick ends the data; end of file",
       {}},
      {"file-header-alone", "the header alone, `-r`", "0x0000(0x00)", 0, "the same", {}},
      {"file-no-end-of-data",
       "no end-of-data command, loop point 16, `-r2`",
       "0x0010(0x00)",
       3,
       "the end of the image is the end of the data: three passes, then end of file; the cut-off "
       "last command is not executed",
       {"PlayerTest.StreamWithoutEndOfDataEndsAtTheEndOfTheImage",
        "PlayerTest.ACommandCutOffByTheEndIsNotExecuted"}},
      {"file-loop-in-the-header",
       "loop offset 3 (inside the header), `-r1`",
       "0x0003(0x00)",
       2,
       "the header bytes from offset 3 play as commands (here three 127-tick delays: the channel "
       "masks 0xFF 0xFF 0xFF), then the stream; end of file",
       {"PlayerTest.ALoopPointInsideTheHeaderRunsTheHeaderBytes"}},
      {"file-loop-at-the-end",
       "loop offset at the end of the file, `-r`",
       loop_at_end,
       1,
       "the loop point is outside the data: playback stops at the first end-of-data command",
       {outside}},
      {"file-loop-past-the-end",
       "loop offset past the end (0xFFFFFF), `-r`",
       "0xFFFF(0xFF)",
       1,
       "the same",
       {outside}},
      {"file-extension-past-the-end",
       "an extension command whose skip passes the end, `-r`",
       "0x0010(0x00)",
       1,
       "playback stops there",
       {"PlayerTest.AnExtensionSkipPastTheEndStopsPlayback"}},
  };
  ASSERT_EQ(files.size(), std::size(cases));
  for (size_t i = 0; i < files.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(files[i].id, c.id);
    SCOPED_TRACE(c.input);
    boot_with(10000 * MS);
    std::string f = zsm::write_temp_file(files[i].bytes);
    std::vector<std::string> args = files[i].options;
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
    report(
        {"files", c.id, c.input,
         c.loop.empty() ? message("Version 0 ZSM files currently not supported.") : block("YM2151"),
         c.ends, c.also},
        r);
  }
}

TEST_F(Robustness, LoopWithoutDelayRepeatedForEverEndsByEsc) {
  // The loop section never waits, so every tick runs to the byte budget and
  // the song never ends by itself; Esc must still get through. The densest
  // YM2151 section makes each tick longer than the tick period of the system
  // timer.
  const std::vector<uint8_t> psg_loop = robustness::loop_without_delay(false);
  const std::vector<uint8_t> ym_loop = robustness::loop_without_delay(true);
  const sim::Picos esc = 1500 * MS;
  const std::string esc_at = "Esc at " + seconds(esc);
  const std::vector<std::string> yields = {
      "PlayerTest.ALoopWithoutDelayRepeatedForeverYieldsEveryTick"};
  struct Case {
    const char* what;
    const std::vector<uint8_t>* file;
    uint8_t irq;
    const char* id;
    const char* input;
    std::string ends;
    std::vector<std::string> also;
    const char* note;
  };
  const Case cases[] = {
      {"PSG loop, system timer", &psg_loop, 0, "loop-without-delay-psg-system-timer",
       "a loop without a delay, `-r`: PSG writes, system timer",
       "every tick runs to the byte budget (" + std::to_string(PLAYER_TICK_BYTE_BUDGET) + "); " +
           esc_at,
       yields, ""},
      {"PSG loop, timer B", &psg_loop, 5, "loop-without-delay-psg-timer-b", "the same on timer B",
       esc_at, yields, ""},
      {"YM2151 loop, system timer",
       &ym_loop,
       0,
       "loop-without-delay-ym2151-system-timer",
       "a loop of 63-pair YM2151 commands without a delay, `-r`, system timer",
       "each tick (about 2000 writes, 42 ms) is longer than the tick period: ticks that come "
       "before the foreground has run again are owed to the next interrupt, so Esc gets "
       "through; " +
           esc_at,
       {},
       "before the fix the next tick was always waiting when the last returned, the main loop "
       "never ran again and the program never ended"},
      {"YM2151 loop, timer B",
       &ym_loop,
       5,
       "loop-without-delay-ym2151-timer-b",
       "the same on timer B",
       "the overflows during a long tick, which make no interrupt (the flag is still set), are "
       "counted on the system timer and owed to the next; " +
           esc_at,
       {},
       ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg.card_irq = c.irq;
    boot_with(esc, 20000 * MS);
    std::string f = zsm::write_temp_file(*c.file);
    Outcome r = run({"-r", f});
    EXPECT_EQ(r.out, playing_block(f, c.irq ? "YM2151" : "SYSTEM", 60, "0x0010(0x00)"));
    EXPECT_GE(r.virtual_time, esc);
    EXPECT_LT(r.virtual_time, esc + (STOP_WAIT_MS + 200) * MS) << "Esc was seen soon";
    expect_clean(r);
    report({"files", c.id, c.input, block(c.irq ? "YM2151" : "SYSTEM"), c.ends, c.also, c.note}, r);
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
    const char* id;
    const char* input;
    std::string ends;  // TALLOP32's
    std::vector<std::string> also;
  };
  const Case cases[] = {
      {"just over 512 KiB",
       524000,
       524289,
       "file-just-over-512-kib",
       "524,289 bytes (512 KiB + 1), loop point 524,000, `-r1`",
       "three marks (the loop point beyond 512 KiB resumes right), end of file",
       {"FileImageTest.TooLargeForTallop16GivesTwoWithoutAllocatingChunks"}},
      {"6 MiB",
       5u << 20,
       6u << 20,
       "file-6-mib",
       "6 MiB, loop point at 5 MiB, `-r1`",
       "the padding up to the loop point is skipped " + std::to_string(PLAYER_TICK_BYTE_BUDGET) +
           " bytes a tick; three marks, end of file",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = robustness::large_file(c.loop, c.size);
    ASSERT_EQ(bytes.size(), c.size);
    std::string f = zsm::write_temp_file(bytes);
    boot_with(30000 * MS);
    Outcome r = run({"-r1", f});
    doc::Row row{"files", c.id, c.input, "", "", c.also};
    if (IMAGE_CHUNKED) {
      EXPECT_EQ(r.out, BANNER + "Loading " + f + "\nInsufficient memory to load file!\n");
      row.output = message("Insufficient memory to load file!");
      row.ends = "at once";
    } else {
      char loop[32];
      std::snprintf(loop, sizeof loop, "0x%04X(0x%02X)", c.loop & 0xFFFF, c.loop >> 16);
      EXPECT_EQ(r.out, playing_block(f, "YM2151", 60, loop));
      EXPECT_EQ(marks().size(), 3u);
      row.output = block("YM2151");
      row.ends = c.ends;
    }
    expect_clean(r);
    report(row, r);
  }
}

TEST_F(Robustness, TickRatesAtTheEdgesOnBothSources) {
  // A loop section that writes a PSG volume (chip 0, amplitude register 0,
  // 0xAA), played 21 times: the rate is read off the capture. System timer:
  // below 19 the BIOS rate, up to 1000 1,193,181 / (1,193,181 / rate), above
  // 1000 interrupts a second (divisor 1193) each serving the ticks then due.
  // Timer B (3,579,545 Hz / 1024 steps a second): up to 1000, 256 - 3495 /
  // rate steps, held within the 1-256 steps the timer has; above, 4 steps
  // (874 interrupts a second), each serving the ticks then due.
  struct Case {
    uint16_t rate;
    uint8_t irq;
    double hz;
    const char* remark;  // after the rate measured, in the page's cell
  };
  const double pit = 1193181.0;
  const double step = 3579545.0 / 1024;
  const Case cases[] = {
      {0, 0, pit / 65536, " ticks/s (the BIOS rate; every tick is passed on to the BIOS)"},
      {1, 0, pit / 65536, ""},
      {18, 0, pit / 65536, ""},
      {19, 0, pit / 62799, " (divisor 62,799)"},
      {240, 0, pit / 4971, " (divisor 4971)"},
      {1000, 0, pit / 1193, " (divisor 1193)"},
      {1001, 0, 1001, " (1000.15 interrupts a second, divisor 1193)"},
      {8000, 0, 8000, " (the same interrupts; 8,007.93 before the fix, divisor 149)"},
      {16000, 0, 16000, " (the same interrupts; 16,124.07 before the fix, divisor 74)"},
      {65535, 0, 65535, " (the same interrupts; 66,287.83 before the fix, divisor 18)"},
      {0, 5, step / 256,
       " ticks/s (timer B's register keeps the 0 of `ym_attach`: its longest period)"},
      {1, 5, step / 256, " (the longest period; 20.93 before the fix)"},
      {18, 5, step / 194, " (194 steps)"},
      {19, 5, step / 183, " (183 steps)"},
      {240, 5, step / 14, " (14 steps)"},
      {1000, 5, step / 3, " (3 steps)"},
      {1001, 5, 1001, " (873.94 interrupts a second, 4 steps)"},
      {8000, 5, 8000, " (the same interrupts; 3,495.65 before the fix: the shortest period)"},
      {16000, 5, 16000, " (the same interrupts; 3,495.65 before the fix)"},
      {65535, 5, 65535, " (the same interrupts; 3,495.65 before the fix, and 13.65 before that)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " irq " << int(c.irq));
    cfg.card_irq = c.irq;
    boot_with(30000 * MS);
    std::string f = zsm::write_temp_file(robustness::rate_file(c.rate));
    Outcome r = run({"-r20", f});
    EXPECT_EQ(r.out, playing_block(f, c.irq ? "YM2151" : "SYSTEM", c.rate, "0x0010(0x00)"));
    std::vector<sim::Picos> at = writes_at(sim::Chip::saa0, 0x00, 0xAA);
    ASSERT_EQ(at.size(), 21u);
    double hz = 20.0 * robustness::rate_loop_ticks(c.rate) /
                (static_cast<double>(at.back() - at.front()) / 1e12);
    EXPECT_NEAR(hz, c.hz, c.hz * 0.005);
    expect_clean(r);
    doc::Row row{"rates",
                 "rate-" + std::to_string(c.rate) + (c.irq ? "-timer-b" : "-system-timer"),
                 std::to_string(c.rate),
                 block(c.irq ? "YM2151" : "SYSTEM"),
                 ticks_per_second(hz) + c.remark,
                 {},
                 "the divisors in `TickTimerTest.SystemTimerDivisorForRate`, the timer-B values "
                 "in `YmDriver.TimerBRateByClockMode`, the ticks served at each interrupt in "
                 "`TickTimerTest.AboveAThousandTicksASecondEachInterruptServesTheTicksDue`"};
    row.column = c.irq ? "Timer B (3.579545 MHz)" : "System timer";
    report(row, r);
  }
}

// A slow PC: every interrupt costs the CPU SLOW_PC_INTERRUPT of its own,
// entering and leaving it, as TALLOP32's DPMI host reflecting one from real
// mode does at DOSBox's 3000 cycles. At 16,000 ticks a second that is more
// than a tick's period: before the fix the system timer's interrupts took
// all the time there was, the foreground never ran again and Esc was never
// read. A file of rate_file's kind repeated for ever, Esc at 10 s: it must
// end within a fraction of a second of it, at the tempo asked.
TEST_F(Robustness, HighTickRatesOnASlowPcKeepTheirTempoAndEscStopsThem) {
  const sim::Picos esc = 10000 * MS;
  const sim::Picos SLOW_PC_INTERRUPT = 70 * sim::PS_PER_US;
  const double step = 3579545.0 / 1024;
  struct Case {
    uint16_t rate;
    uint8_t irq;
    double hz;
    const char* before;  // what the same PC made of it before the fix
  };
  const Case cases[] = {
      {240, 0, 1193181.0 / 4971, ""},
      {8000, 0, 8000, "; 8,007.93 before the fix"},
      {16000, 0, 16000, "; before the fix it locked up: Esc was never read"},
      {65535, 0, 65535, "; before the fix it locked up: Esc was never read"},
      {240, 5, step / 14, ""},
      {8000, 5, 8000, "; 3,495.65 before the fix"},
      {16000, 5, 16000, "; 3,495.65 before the fix"},
      {65535, 5, 65535, "; 3,495.65 before the fix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " irq " << int(c.irq));
    cfg.card_irq = c.irq;
    cfg.interrupt_cost = SLOW_PC_INTERRUPT;
    boot_with(esc, 20000 * MS);
    std::string f = zsm::write_temp_file(robustness::rate_file(c.rate));
    Outcome r = run({"-r", f});
    EXPECT_EQ(r.out, playing_block(f, c.irq ? "YM2151" : "SYSTEM", c.rate, "0x0010(0x00)"));
    std::vector<sim::Picos> at = writes_at(sim::Chip::saa0, 0x00, 0xAA);
    ASSERT_GE(at.size(), 100u);
    EXPECT_GT(at.back(), esc - 100 * MS) << "it played up to the Esc";
    EXPECT_LT(r.virtual_time, esc + 300 * MS) << "and ended soon after it";
    double hz = static_cast<double>(at.size() - 1) * robustness::rate_loop_ticks(c.rate) /
                (static_cast<double>(at.back() - at.front()) / 1e12);
    EXPECT_NEAR(hz, c.hz, c.hz * 0.005);
    expect_clean(r);
    doc::Row row{"slow-rates",
                 "slow-rate-" + std::to_string(c.rate) + (c.irq ? "-timer-b" : "-system-timer"),
                 std::to_string(c.rate), block(c.irq ? "YM2151" : "SYSTEM"),
                 "at Esc (" + seconds(esc) + "), " + ticks_per_second(hz) + " ticks/s" + c.before};
    row.column = c.irq ? "Timer B" : "System timer";
    report(row, r);
  }
}

}  // namespace
