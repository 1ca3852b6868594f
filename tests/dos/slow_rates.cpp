#include "slow_rates.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "capture.h"
#include "robustness_files.h"

namespace dos {

void check_high_tick_rates_on_a_slow_pc(const DosProgram& program, const SlowPcRun& how) {
  const dosbox::CardDosbox& d = dosbox::card_dosbox();
  if (d.path.empty()) {
    const std::string why = "needs the DOSBox with the card: " + d.why_not;
    for (uint16_t rate : {240, 8000, 16000, 65535}) {
      for (const char* source : {"-system-timer", "-timer-b"})
        print_untried(program, "slow-rates", "slow-rate-" + std::to_string(rate) + source, why);
    }
    GTEST_SKIP() << why;
  }
  constexpr double ESC_S = 10;
  DosboxBatch s(program, "dos-slow-rates");
  dosbox::Machine& m = s.dos().machine();
  m.has_card = true;
  m.sbtype = "none";
  m.card.base = 0x220;
  m.card.irq = 5;
  m.cycles = "fixed 3000";
  const double pit = 1193181.0;
  const double step = 3579545.0 / 1024;
  struct Case {
    uint16_t rate;
    uint8_t irq;
    double hz;
  };
  const Case cases[] = {{240, 0, pit / 4971}, {8000, 0, 8000},     {16000, 0, 16000},
                        {65535, 0, 65535},    {240, 5, step / 14}, {8000, 5, 8000},
                        {16000, 5, 16000},    {65535, 5, 65535}};
  for (uint16_t rate : {240, 8000, 16000, 65535})
    s.dos().file("R" + std::to_string(rate) + ".ZSM", robustness::rate_file(rate));
  for (const Case& c : cases) {
    ProgramRun run;
    run.saaym = c.irq ? "A220 I5 Y0 S0" : "A220 Y0 S0";
    run.args = {"-r", "R" + std::to_string(c.rate) + ".ZSM"};
    run.esc_s = ESC_S;
    s.add(run);
  }
  ASSERT_TRUE(s.run(400));
  // The runs' writes of the mark, each run's apart from the next by far
  // more than a thirtieth of a second.
  capture::Vgm v = capture::read(s.dos().capture_path().string());
  ASSERT_EQ(v.error, "");
  std::vector<std::vector<uint64_t>> runs(1);
  for (const capture::Write& w : v.writes) {
    if (w.chip != 1 || w.reg != 0x00 || w.value != 0xAA) continue;
    if (!runs.back().empty() && (w.sample - runs.back().back()) * capture::SAMPLE_MS > 300) {
      runs.emplace_back();
    }
    runs.back().push_back(w.sample);
  }
  ASSERT_EQ(runs.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " irq " << int(c.irq));
    const std::vector<uint64_t>& at = runs[i];
    ASSERT_GE(at.size(), 100u);
    double span_s = static_cast<double>(at.back() - at.front()) * capture::SAMPLE_MS / 1000;
    double hz = static_cast<double>(at.size() - 1) * robustness::rate_loop_ticks(c.rate) / span_s;
    std::printf("%s at %u ticks/s on %s: %.2f ticks/s over %.2f s\n", program.name.c_str(), c.rate,
                c.irq ? "timer B" : "the system timer", hz, span_s);
    EXPECT_NEAR(hz, c.hz, c.hz * how.tolerance);
    // It played until the Esc (discovery and loading come first).
    EXPECT_GT(span_s, ESC_S - 2);
    // The row gives the tempo asked and how near it came: TALLOP32's figure
    // moves by a few hundredths from one DOSBox run to the next, and the
    // page must be the same every time. Two decimals, thousands apart, as
    // the simulated PC's rows give it.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.2f", c.hz);
    std::string tempo = digits;
    for (size_t pos = tempo.find('.'); pos != std::string::npos && pos > 3; pos -= 3)
      tempo.insert(pos - 3, ",");
    bool exact = std::fabs(hz / c.hz - 1) < 0.001;
    char within[48];
    std::snprintf(within, sizeof within, " ticks/s to within %g %%", how.tolerance * 100);
    tempo += exact ? " ticks/s to within 0.1 %" : within;
    s.added(i).row =
        dos_row("slow-rates",
                "slow-rate-" + std::to_string(c.rate) + (c.irq ? "-timer-b" : "-system-timer"),
                std::string("the DOSBox with the card at `cycles=fixed 3000`, `SAAYM=") +
                    s.added(i).saaym + "`" + how.setting_more,
                same_text(c.irq ? "block (YM2151)" : "block (SYSTEM)"), "at Esc (10 s), " + tempo);
    if (!exact) s.added(i).row.note = how.note;
  }
  s.check_all();
}

}  // namespace dos
