// The report's figures, from the whole program played on the simulated card
// with the player's asks recorded as the host programs record them: small
// files whose answer is known, and a real one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "asked_at_once.h"
#include "build_paths.h"
#include "card/psg_choices.h"
#include "frontend/tallop.h"
#include "hw/vera.h"
#include "json_value.h"
#include "report/analysis.h"
#include "report/findings.h"
#include "report/page.h"
#include "report/pcm.h"
#include "report/record.h"
#include "report/summary.h"
#include "report/ticks.h"
#include "report/words.h"
#include "sim/card.h"
#include "sim/pc.h"
#include "sim_fixture.h"
#include "zsm_crowd.h"
#include "zsm_writer.h"

namespace {

// Ticks per second of the two sources at 60 Hz: timer B at 3.579545 MHz
// counts 58 steps of 1024 clocks, the system timer 19,886 of 1,193,181 Hz.
const double TIMER_B_60HZ = 3579545.0 / 1024 / 58;
const double SYSTEM_60HZ = 1193181.0 / 19886;
// The SAA1099's highest pitch at 7.159090 MHz, and the lowest the card
// plays there (tone 3 of octave 0; tone 0 would be 27.4 Hz).
const double SAA_HIGHEST = 7159090.0 * 128 / (512 * 256);
const double CARD_LOWEST = 7159090.0 / (512 * 508);

// A PSG note: frequency word, waveform byte (bits 6-7 waveform, 0-5 pulse
// width), volume on both sides for the given ticks, then volume 0.
void psg_note(zsm::Stream& s, uint8_t voice, uint16_t word, uint8_t wave, uint8_t volume,
              uint8_t ticks) {
  uint8_t r = static_cast<uint8_t>(4 * voice);
  s.psg(r, static_cast<uint8_t>(word)).psg(r + 1, static_cast<uint8_t>(word >> 8));
  s.psg(r + 3, wave).psg(r + 2, static_cast<uint8_t>(0xC0 | volume)).delay(ticks);
  s.psg(r + 2, 0xC0);
}

constexpr uint8_t PULSE_HALF = PSG_PULSE_HALF;
constexpr uint8_t SAWTOOTH = PSG_WAVE_SAWTOOTH << PSG_WAVE_SHIFT | PSG_PULSE_HALF;
constexpr uint8_t NOISE = PSG_WAVE_NOISE << PSG_WAVE_SHIFT | PSG_PULSE_HALF;

class Report : public SimTest {
 protected:
  void SetUp() override {
    unsetenv("SAAYM");
    SimTest::SetUp();
  }
  void TearDown() override { report::record_stop(); }

  // The program plays the file, as the host program does with report=.
  report::Analysis play_file(const std::string& path, std::vector<std::string> options = {}) {
    boot();
    report::record_start();
    std::vector<std::string> args = {"TALLOP"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out;
    sim::console_capture(&out);
    tallop_main(static_cast<int>(args.size()), argv.data());
    sim::console_capture(nullptr);
    EXPECT_NE(out.find("\rPlaying "), std::string::npos) << out;
    report::record_stop();
    return report::analyse_run(path);
  }
  report::Analysis play(const zsm::Stream& s, zsm::Header h = {}) {
    return play_file(zsm::write_temp_file(zsm::build(h, s)));
  }
  static const report::VoiceFigures& psg(const report::Analysis& a, int v) { return a.voices[v]; }
  static const report::VoiceFigures& fm(const report::Analysis& a, int c) {
    return a.voices[PSG_VOICES + c];
  }
  // n ticks of the source the run had.
  static double ticks(const report::Analysis& a, int n) { return n / a.ticks.measured_hz; }
};

// Tolerance for seconds of sound: far below one tick.
constexpr double EPS_S = 1e-6;

// The report's JSON as a tool reads it; a failure where it is no JSON.
json::Value parsed(const std::string& text) {
  json::Value v;
  std::string error;
  EXPECT_TRUE(json::parse(text, v, error)) << error << "\n" << text;
  return v;
}

TEST_F(Report, NothingIsRecordedUnlessAsked) {
  zsm::Stream s;
  psg_note(s, 0, 1181, PULSE_HALF, 63, 5);
  s.end();
  std::string f = zsm::write_temp_file(zsm::build({}, s));
  boot();
  report::record_start();
  report::record_stop();
  std::vector<std::string> args = {"TALLOP", f};
  std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
  std::string out;
  sim::console_capture(&out);
  tallop_main(2, argv.data());
  sim::console_capture(nullptr);
  EXPECT_TRUE(report::asks().empty());
  // And recording sees every call the player makes, in order.
  report::Analysis a = play_file(f);
  ASSERT_EQ(report::asks().size(), 5u);
  const uint8_t regs[] = {0, 1, 3, 2, 2};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(report::asks()[i].target, report::Target::psg);
    EXPECT_EQ(report::asks()[i].reg, regs[i]);
  }
  EXPECT_LT(report::asks()[3].at, report::asks()[4].at);
}

// One voice's figures in a file that has one note on it.
struct VoiceCase {
  const char* what;
  std::function<void(zsm::Stream&)> stream;
  int voice;
  int ticks;            // of asked sound
  double played_ticks;  // of sound the card plays
  uint16_t flag;        // the change the note meets (0: none)
  int flag_ticks;       // ... for how long
};

const VoiceCase VOICE_CASES[] = {
    {"a note on voice 13 is dropped",
     [](zsm::Stream& s) { psg_note(s, 13, 1181, PULSE_HALF, 63, 30); }, 13, 30, 0,
     report::LOST_DROPPED, 30},
    {"a note on voice 11 is played",
     [](zsm::Stream& s) { psg_note(s, 11, 1181, PULSE_HALF, 63, 30); }, 11, 30, 30, 0, 0},
    {"a note below the lowest SAA1099 pitch is clamped up",
     [](zsm::Stream& s) { psg_note(s, 2, 40, PULSE_HALF, 63, 20); }, 2, 20, 20, report::CHANGED_LOW,
     20},
    {"a note above the highest is clamped down",
     [](zsm::Stream& s) { psg_note(s, 4, 30000, PULSE_HALF, 63, 20); }, 4, 20, 20,
     report::CHANGED_HIGH, 20},
    {"a pulse width changed within a note",
     [](zsm::Stream& s) {
       s.psg(4, 0x9D).psg(5, 0x04).psg(7, PULSE_HALF).psg(6, 0xFF).delay(10);
       s.psg(7, 20).delay(10).psg(6, 0xC0);
     },
     1, 20, 20, report::CHANGED_PULSE, 10},
    {"a sawtooth is a square wave on the card",
     [](zsm::Stream& s) { psg_note(s, 5, 1181, SAWTOOTH, 63, 15); }, 5, 15, 15,
     report::CHANGED_WAVEFORM, 15},
    {"noise is the SAA1099's own", [](zsm::Stream& s) { psg_note(s, 6, 1181, NOISE, 63, 15); }, 6,
     15, 15, report::CHANGED_NOISE, 15},
    {"a quiet note is silent on the card",
     [](zsm::Stream& s) { psg_note(s, 0, 1181, PULSE_HALF, 10, 12); }, 0, 12, 0,
     report::LOST_SILENT, 12},
};

class VoiceFigures : public Report, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(VoiceFigures, AreWhatTheNoteMeets) {
  const VoiceCase& c = GetParam();
  zsm::Stream s;
  c.stream(s);
  s.delay(2).end();
  report::Analysis a = play(s);
  ASSERT_TRUE(a.ticks.known);
  const report::VoiceFigures& v = psg(a, c.voice);
  EXPECT_EQ(v.asked_notes, 1u);
  EXPECT_NEAR(v.asked_seconds, ticks(a, c.ticks), EPS_S);
  EXPECT_EQ(v.played_notes, c.played_ticks > 0 ? 1u : 0u);
  EXPECT_NEAR(v.played_seconds, ticks(a, static_cast<int>(c.played_ticks)), EPS_S);
  ASSERT_EQ(v.notes.size(), 1u);
  EXPECT_EQ(v.notes[0].flags, c.flag);
  const report::Tally* tallies[] = {&v.dropped,  &v.silent, &v.low,  &v.high,
                                    &v.waveform, &v.pulse,  &v.noise};
  const uint16_t flags[] = {report::LOST_DROPPED, report::LOST_SILENT,      report::CHANGED_LOW,
                            report::CHANGED_HIGH, report::CHANGED_WAVEFORM, report::CHANGED_PULSE,
                            report::CHANGED_NOISE};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(flags[i]);
    bool met = flags[i] == c.flag;
    EXPECT_EQ(tallies[i]->notes, met ? 1u : 0u);
    EXPECT_NEAR(tallies[i]->seconds, met ? ticks(a, c.flag_ticks) : 0, EPS_S);
  }
  // Nothing else sounds.
  for (const report::VoiceFigures& other : a.voices) {
    if (&other == &v) continue;
    EXPECT_EQ(other.asked_seconds, 0) << other.name;
    EXPECT_EQ(other.played_seconds, 0) << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VoiceFigures, ::testing::ValuesIn(VOICE_CASES),
                         [](const ::testing::TestParamInfo<VoiceCase>& i) {
                           std::string name;
                           for (const char* p = i.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The run record holds what the run was set out with, as the program took
// it: the header from the player's image, SAAYM as the run started, and
// the tick timer's source and rate as playback started it (after the
// measurements, which start it at their own rate).
TEST_F(Report, TheRunRecordHoldsTheHeaderSaaymAndTheTickSourceAsThePlayerTookThem) {
  setenv("SAAYM", "A220 I5 Y0 S0 V1", 1);
  zsm::Header h;
  h.tick_rate = 240;
  h.loop_offset = 16;
  zsm::Stream s;
  psg_note(s, 0, 1000, PULSE_HALF, 63, 4);
  s.end();
  report::Analysis a = play(s, h);
  unsetenv("SAAYM");
  const report::RunRecord& run = report::run_record();
  EXPECT_TRUE(run.header_noted);
  EXPECT_EQ(run.header.tick_rate, 240);
  EXPECT_EQ(run.header.loop_offset, 16u);
  EXPECT_FALSE(run.saaym.detected);
  EXPECT_EQ(run.saaym.irq, 5);
  EXPECT_TRUE(run.saaym.shared);
  EXPECT_EQ(run.tick_source, 5);
  EXPECT_EQ(run.tick_rate_hz, 240);
  EXPECT_EQ(a.ticks.asked_hz, 240);
  EXPECT_TRUE(a.facts.shared);
}

TEST_F(Report, ClampedNotesSayWhereTheyWereAskedAndPlayed) {
  zsm::Stream s;
  psg_note(s, 2, 40, PULSE_HALF, 63, 20);     // 14.9 Hz
  psg_note(s, 4, 30000, PULSE_HALF, 63, 20);  // 11.2 kHz
  s.delay(2).end();
  report::Analysis a = play(s);
  EXPECT_NEAR(psg(a, 2).low_asked.lo, report::psg_hz(40), 1e-9);
  // The card's lowest note is its driver's: tone 3, octave 0 (the word 74).
  EXPECT_NEAR(psg(a, 2).low_played.lo, CARD_LOWEST, 1e-6);
  EXPECT_NEAR(psg(a, 2).notes[0].played_hz, CARD_LOWEST, 1e-6);
  EXPECT_NEAR(psg(a, 4).high_asked.hi, report::psg_hz(30000), 1e-9);
  EXPECT_NEAR(psg(a, 4).high_played.hi, SAA_HIGHEST, 1e-6);
  std::string summary = report::summary_text(a);
  EXPECT_NE(summary.find("PSG notes below the card's range: 0.3 s of sound, 1 note, asked at 14.9 "
                         "Hz, played at 27.5 Hz (the SAA1099 goes down to 27.4 Hz)"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("PSG notes above the card's range: 0.3 s of sound, 1 note, asked at 11.2 "
                         "kHz, played at 6,991 Hz (the SAA1099 goes up to 6,991 Hz)"),
            std::string::npos)
      << summary;
}

TEST_F(Report, NoiseIsSaidAtTheRateTheCardSoundsIt) {
  zsm::Stream s;
  psg_note(s, 6, 1181, NOISE, 63, 15);
  psg_note(s, 6, 300, NOISE, 63, 15);
  s.delay(2).end();
  report::Analysis a = play(s);
  // The driver leaves the noise generators at their first rate, the clock
  // over 256, whatever the pitch asked.
  EXPECT_EQ(psg(a, 6).noise_rates, std::vector<double>{7159090.0 / 256});
  EXPECT_EQ(psg(a, 6).noise.notes, 2u);
  EXPECT_NE(report::summary_text(a).find("Noise played as the SAA1099's own, at 28.0 kHz"),
            std::string::npos);
}

TEST_F(Report, ASlideIsOneNoteAndAJumpIsAnother) {
  zsm::Stream s;
  s.psg(0, 0x9D).psg(1, 0x04).psg(3, PULSE_HALF).psg(2, 0xFF).delay(1);
  // Up by a sixth of a semitone a tick, for a whole tone.
  uint16_t word = 1181;
  for (int i = 0; i < 12; ++i) {
    word = static_cast<uint16_t>(std::lround(word * std::pow(2.0, 1 / 72.0)));
    s.psg(0, static_cast<uint8_t>(word)).psg(1, static_cast<uint8_t>(word >> 8)).delay(1);
  }
  // An octave up at once, then a semitone down, then silence.
  s.psg(0, static_cast<uint8_t>(2 * word)).psg(1, static_cast<uint8_t>((2 * word) >> 8)).delay(4);
  uint16_t down = static_cast<uint16_t>(std::lround(2 * word / std::pow(2.0, 1 / 12.0)));
  s.psg(0, static_cast<uint8_t>(down)).psg(1, static_cast<uint8_t>(down >> 8)).delay(4);
  s.psg(2, 0xC0).delay(3);
  // The voice becomes audible again: a note.
  s.psg(2, 0xFF).delay(2).psg(2, 0xC0).delay(1).end();
  report::Analysis a = play(s);
  EXPECT_EQ(psg(a, 0).asked_notes, 4u);
  EXPECT_EQ(psg(a, 0).played_notes, 4u);
  ASSERT_EQ(psg(a, 0).notes.size(), 4u);
  EXPECT_NEAR(static_cast<double>(psg(a, 0).notes[0].to - psg(a, 0).notes[0].from) / 1e12,
              ticks(a, 13), EPS_S);
}

TEST_F(Report, VolumeStepsThatReachTheSameAmplitudeAreMerged) {
  // 63, 62, 61, 60, 59 on the card: amplitudes 0xAA, 0x99, 0x99, 0x88, 0x88.
  zsm::Stream s;
  s.psg(0, 0x9D).psg(1, 0x04).psg(3, PULSE_HALF);
  for (uint8_t v = 63; v >= 59; --v) s.psg(2, static_cast<uint8_t>(0xC0 | v)).delay(1);
  s.psg(2, 0xC0).delay(1).end();
  report::Analysis a = play(s);
  EXPECT_EQ(psg(a, 0).volume_steps, 4u);
  EXPECT_EQ(psg(a, 0).volume_steps_merged, 2u);
  EXPECT_EQ(psg(a, 0).asked_levels, 5u);
  EXPECT_EQ(psg(a, 0).played_levels, 3u);
  EXPECT_EQ(psg(a, 0).asked_notes, 1u);
}

TEST_F(Report, TimerRegisterWritesAreNotPassedOnAndTheTimerKeepsTheTempo) {
  zsm::Stream s;
  s.ym({{0x14, 0x11}, {0x12, 0x80}, {0x28, 0x4A}, {0x08, 0x78}}).delay(20);
  s.ym(0x08, 0x00).ym(0x14, 0x01).delay(20).end();
  report::Analysis a = play(s);
  ASSERT_EQ(a.held_back.size(), 2u);
  EXPECT_EQ(a.held_back[0].reg, 0x12);
  EXPECT_EQ(a.held_back[0].count, 1u);
  EXPECT_EQ(a.held_back[0].values, std::vector<uint8_t>{0x80});
  EXPECT_EQ(a.held_back[1].reg, 0x14);
  EXPECT_EQ(a.held_back[1].count, 2u);
  EXPECT_EQ(a.held_back[1].values, (std::vector<uint8_t>{0x11, 0x01}));
  EXPECT_NEAR(a.ticks.measured_hz, TIMER_B_60HZ, 1e-6);
  const report::VoiceFigures& ch = fm(a, 0);
  EXPECT_EQ(ch.asked_notes, 1u);
  EXPECT_EQ(ch.played_notes, 1u);
  EXPECT_NEAR(ch.asked_seconds, ticks(a, 20), EPS_S);
  EXPECT_NEAR(ch.played_seconds, ticks(a, 20), EPS_S);
  ASSERT_EQ(ch.notes.size(), 1u);
  EXPECT_NEAR(ch.notes[0].hz, 440.0, 1e-9);
  EXPECT_EQ(ch.notes[0].flags, 0);
  EXPECT_NE(report::summary_text(a).find(
                "timer registers not passed on (the timers keep the tempo): 0x12 x1 (0x80); "
                "0x14 x2 (0x11, 0x01)"),
            std::string::npos)
      << report::summary_text(a);
}

TEST_F(Report, AYm2151AtAnotherClockPlaysEveryNoteAtAnotherPitch) {
  cfg.ym_clock_hz = 4000000;
  zsm::Stream s;
  s.ym({{0x28, 0x4A}, {0x08, 0x78}}).delay(20).ym(0x08, 0x00).delay(2).end();
  report::Analysis a = play(s);
  const report::VoiceFigures& ch = fm(a, 0);
  ASSERT_EQ(ch.notes.size(), 1u);
  EXPECT_EQ(ch.notes[0].flags, report::CHANGED_LOW);
  EXPECT_NEAR(ch.notes[0].played_hz, 440.0 * 4000000 / 3579545, 1e-6);
  EXPECT_NEAR(ch.low.seconds, ticks(a, 20), EPS_S);
}

// The ticks come from the tick handlers' calls, whatever else interrupts
// on the card's line, and the report names the source the file did not get.
struct SourceCase {
  const char* name;
  const char* sim;    // TALLOP_SIM words for the machine
  const char* saaym;  // nullptr: none
  const char* source;
  double hz;  // the source's ticks a second
  // Ticks served by the foreground: 0 none, 1 all, -1 any (another device's
  // request can hide one of timer B's edges).
  int foreground;
  report::TickMiss miss;
  const char* says;  // the sentence on what the file did not get
};

// Timer B loaded for 60 Hz at the other clock: 65 steps at 4 MHz, 58 at
// 3.579545 MHz.
const double TIMER_B_Y1_ON_3_58 = 3579545.0 / 1024 / 65;
const double TIMER_B_Y0_ON_4 = 4000000.0 / 1024 / 58;

const SourceCase SOURCE_CASES[] = {
    {"SystemTimer", "irq=0", nullptr, "system timer (IRQ 0)", SYSTEM_60HZ, 0,
     report::TickMiss::none, nullptr},
    {"Line2", "irq=2", nullptr, "YM2151 timer B on IRQ 2", TIMER_B_60HZ, 0, report::TickMiss::none,
     nullptr},
    {"Line5", "", nullptr, "YM2151 timer B on IRQ 5", TIMER_B_60HZ, 0, report::TickMiss::none,
     nullptr},
    {"Line7", "irq=7", nullptr, "YM2151 timer B on IRQ 7", TIMER_B_60HZ, 0, report::TickMiss::none,
     nullptr},
    {"AnotherDeviceOnTheLine", "noise=5@150", nullptr, "YM2151 timer B on IRQ 5", TIMER_B_60HZ, -1,
     report::TickMiss::none, nullptr},
    {"AnotherDeviceFromHalfASecondOn", "noise=5@40+500", nullptr, "YM2151 timer B on IRQ 5",
     TIMER_B_60HZ, -1, report::TickMiss::none, nullptr},
    {"SaaymNamesAnotherLine", "", "A220 I3 Y0 S0", "YM2151 timer B on IRQ 3", TIMER_B_60HZ, 1,
     report::TickMiss::wrong_line, "SAAYM names IRQ 3, but the card's timer B is wired to IRQ 5"},
    // Another device on the line while the detection looks at it.
    {"LineNotFound", "noise=5@1000+50", nullptr, "system timer (IRQ 0)", SYSTEM_60HZ, 0,
     report::TickMiss::line_not_found,
     "Not the card's timer B: the card's line, IRQ 5, was not found"},
    {"SaaymNamesNoLine", "", "A220 Y0 S0", "system timer (IRQ 0)", SYSTEM_60HZ, 0,
     report::TickMiss::no_line_named, "Not the card's timer B on IRQ 5: SAAYM names no line (I)"},
    {"ClockTakenFor4MHz", "", "A220 I5 Y1 S0", "YM2151 timer B on IRQ 5", TIMER_B_Y1_ON_3_58, 0,
     report::TickMiss::clock,
     "Timer B loaded with 0xBF (65 steps), the value for a 4 MHz YM2151 (SAAYM's Y1), but the "
     "card's runs at 3.579545 MHz: it ticks at 53.78 Hz, 10.37 % slow (0xC6 would tick at 60.27 "
     "Hz)"},
    {"ClockTakenFor3_58MHz", "ym=4000000", "A220 I5 Y0 S0", "YM2151 timer B on IRQ 5",
     TIMER_B_Y0_ON_4, 0, report::TickMiss::clock,
     "Timer B loaded with 0xC6 (58 steps), the value for a 3.579545 MHz YM2151 (SAAYM's Y0), but "
     "the card's runs at 4 MHz: it ticks at 67.35 Hz, 12.25 % fast (0xBF would tick at 60.10 Hz)"},
};

class TickSources : public Report, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(TickSources, AreTheTicksThemselvesAndWhatTheFileDidNotGet) {
  const SourceCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(sim::parse_config(c.sim, cfg, error)) << error;
  if (c.saaym) setenv("SAAYM", c.saaym, 1);
  zsm::Stream s;
  psg_note(s, 0, 1181, PULSE_HALF, 63, 100);
  s.end();
  report::Analysis a = play(s);
  unsetenv("SAAYM");
  const report::TickFigures& t = a.ticks;
  ASSERT_TRUE(t.known);
  EXPECT_EQ(t.source, c.source);
  // The file's 101 ticks (the last reads its end), and none of another
  // device's interrupts.
  EXPECT_EQ(t.ticks, 101u);
  EXPECT_EQ(t.asked_hz, 60);
  EXPECT_NEAR(t.source_hz, c.hz, 1e-6);
  // A tick the foreground serves comes a few of its passes late.
  double tolerance = c.foreground == 0 ? 1e-6 : 0.01;
  EXPECT_NEAR(t.measured_hz, c.hz, tolerance);
  EXPECT_NEAR(t.error, c.hz / 60 - 1, tolerance / 60);
  if (c.foreground == -1) {
    // The other device did interrupt on the line while the file played.
    size_t on_line = 0, ticks_on_line = 0;
    for (const sim::InterruptSpan& span : sim::interrupt_log()) {
      if (span.depth == 0 && span.vector == t.vector && span.entry >= t.first_tick &&
          span.entry < t.last_tick_end)
        ++on_line;
    }
    for (const report::TickServe& serve : t.serves) ticks_on_line += serve.foreground ? 0 : 1;
    EXPECT_GT(on_line, ticks_on_line);
  }
  if (c.foreground == 0) {
    EXPECT_EQ(t.foreground_ticks, 0u);
  } else if (c.foreground == 1) {
    EXPECT_EQ(t.foreground_ticks, t.ticks);
  }
  EXPECT_EQ(t.over_period, 0u);
  EXPECT_EQ(t.delay_s, 0);
  EXPECT_GT(t.longest_work_s, 0);
  ASSERT_EQ(t.missed.size(), c.miss == report::TickMiss::none ? 0u : 1u);
  std::string missed;
  if (c.says) {
    EXPECT_EQ(t.missed[0].kind, c.miss);
    EXPECT_EQ(t.missed[0].text, c.says);
    missed = std::string(" ") + c.says + ".";
    EXPECT_NE(report::findings_json(a).find(report::json_string(c.says)), std::string::npos);
  }
  std::string line = report::tick_line(t);
  EXPECT_EQ(line.rfind(std::string("Ticks: ") + c.source, 0), 0u) << line;
  if (t.foreground_ticks == t.ticks) {
    EXPECT_NE(line.find(", every tick served by the foreground's look at timer B's flag, "),
              std::string::npos)
        << line;
  } else if (t.foreground_ticks > 0) {
    EXPECT_NE(line.find(" (" + report::count(t.foreground_ticks) +
                        " of its 101 ticks served by the foreground's look at timer B's flag"),
              std::string::npos)
        << line;
  }
  EXPECT_NE(line.find(", none outlasted its period." + missed +
                      " Tick times are for a PC where a port access takes a bus cycle (1 us) and "
                      "an interrupt costs nothing else."),
            std::string::npos)
      << line;
}

INSTANTIATE_TEST_SUITE_P(Runs, TickSources, ::testing::ValuesIn(SOURCE_CASES),
                         [](const ::testing::TestParamInfo<SourceCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(Report, ATickWhoseWorkOutlastsItsPeriodIsCounted) {
  // 1,260 YM2151 writes in one tick, each about 20 us with the chip's busy
  // time: some 25 ms of a 16.6 ms period.
  zsm::Stream s;
  std::vector<std::pair<uint8_t, uint8_t>> pairs(63, {0x60, 0x7F});
  s.delay(1);
  for (int i = 0; i < 20; ++i) s.ym(pairs);
  s.delay(5).end();
  report::Analysis a = play(s);
  EXPECT_EQ(a.ticks.over_period, 1u);
  EXPECT_GT(a.ticks.longest_work_s, 1 / a.ticks.measured_hz);
  // The tick timer owes the next tick and counts the overflow the long one
  // hid: the song is as long as at timer B's rate, and nothing says it is
  // delayed.
  EXPECT_EQ(a.ticks.delay_s, 0);
  std::string line = report::tick_line(a.ticks);
  EXPECT_NE(line.find("; 1 of its "), std::string::npos) << line;
  EXPECT_EQ(line.find("delayed"), std::string::npos) << line;
}

// A dense file at 240 Hz: every tick writes ym YM2151 registers (the
// operators' total levels, 0x60-0x7F; 63 to a command) and psg PSG ones;
// the last tick's writes end the file.
zsm::Stream dense_stream(int ticks, int ym, int psg) {
  zsm::Stream s;
  for (int t = 0; t < ticks; ++t) {
    for (int done = 0; done < ym;) {
      std::vector<std::pair<uint8_t, uint8_t>> pairs;
      for (; done < ym && pairs.size() < 63; ++done)
        pairs.push_back(
            {static_cast<uint8_t>(0x60 + done % 32), static_cast<uint8_t>((t + done) & 0x7F)});
      s.ym(pairs);
    }
    for (int i = 0; i < psg; ++i)
      s.psg(static_cast<uint8_t>(4 * (i % 16)), static_cast<uint8_t>(t * 7 + i));
    if (t + 1 < ticks) s.delay(1);
  }
  s.end();
  return s;
}

// The ticks of the last run from the interrupt log and the capture alone:
// timer B's period from the value the playback loaded, and the ticks each
// interrupt on the card's line began from the file's YM2151 writes in it.
struct LogTicks {
  double period = 0;
  uint32_t interrupts = 0, over = 0;
  double delay = 0, at_rate = 0;  // the last interrupt's entry against its tick at the rate
  sim::Picos worst_at = 0;        // the longest interrupt
  uint32_t worst_tick = 0;
};

LogTicks ticks_from_log(uint8_t vector, int ym_per_tick) {
  const std::vector<sim::ChipWrite>& card = sim::card_writes();
  LogTicks out;
  size_t w = 0;
  int timer_b = -1;
  uint32_t before = 0;
  sim::Picos first = 0, last = 0, longest = 0;
  for (const sim::InterruptSpan& span : sim::interrupt_log()) {
    if (span.depth != 0 || span.vector != vector) continue;
    uint32_t writes = 0;
    for (; w < card.size() && card[w].at <= span.exit; ++w) {
      if (card[w].chip != sim::Chip::ym2151) continue;
      if (card[w].at < span.entry && out.interrupts == 0 && card[w].reg == 0x12)
        timer_b = card[w].value;
      if (card[w].at >= span.entry && card[w].reg >= 0x60 && card[w].reg < 0x80) ++writes;
    }
    if (writes == 0) continue;
    if (out.interrupts == 0) {
      out.period = (256 - timer_b) * 1024 / 3579545.0;
      first = span.entry;
    }
    ++out.interrupts;
    if (span.exit - span.entry > longest) {
      longest = span.exit - span.entry;
      out.worst_at = span.entry;
      out.worst_tick = before;
    }
    if ((span.exit - span.entry) / 1e12 > out.period) ++out.over;
    last = span.entry;
    out.at_rate = before * out.period;
    before += (writes + ym_per_tick - 1) / ym_per_tick;
  }
  out.delay = (last - first) / 1e12 - out.at_rate;
  return out;
}

TEST_F(Report, OnASlowPcTicksThatOutlastTheirPeriodAreListedAndTheDelayIsSaid) {
  // 126 YM2151 and 71 PSG writes a tick, 397 bytes: ten whole ticks take
  // 3,970 of the 4,096 bytes one interrupt may take, and in the 126 left no
  // tick starts (it needs room for a longest command, 127 bytes): no tick
  // is split between two interrupts.
  zsm::Header h;
  h.tick_rate = 240;
  std::string path = zsm::write_temp_file(zsm::build(h, dense_stream(600, 126, 71)));
  // On the default machine every tick fits its period.
  report::Analysis fast = play_file(path);
  EXPECT_EQ(fast.ticks.over_period, 0u);
  EXPECT_EQ(fast.ticks.delay_s, 0);
  EXPECT_NE(report::tick_line(fast.ticks).find(", none outlasted its period. Tick times"),
            std::string::npos);

  std::string error;
  ASSERT_TRUE(sim::parse_config("isr=70 isrio=5 pass=300", cfg, error)) << error;
  report::Analysis a = play_file(path);
  const report::TickFigures& t = a.ticks;
  LogTicks log = ticks_from_log(0x08 + 5, 126);
  // 3,579,545 / 1,024 / 240 whole steps.
  ASSERT_NEAR(log.period, 14 * 1024 / 3579545.0, 1e-12);
  EXPECT_GT(log.delay, 1.0);
  EXPECT_NEAR(t.source_hz, 1 / log.period, 1e-9);
  EXPECT_NEAR(t.delay_s, log.delay, 1e-6);
  EXPECT_NEAR(t.delay_fraction, log.delay / log.at_rate, 1e-6);
  EXPECT_GT(log.over, 0u);
  EXPECT_EQ(t.over_period, log.over);
  ASSERT_EQ(t.over.size(), log.over);

  std::string line = report::tick_line(t);
  EXPECT_NE(line.find(report::format("%.2f s", log.worst_at / 1e12) + " (tick " +
                      report::count(log.worst_tick) + "); " + report::count(log.over) + " of its " +
                      report::count(log.interrupts) +
                      " tick interrupts outlasted their period; the music is delayed: the song "
                      "plays " +
                      report::format("%.2f s", log.delay) + " (" +
                      report::format("%.1f %%", 100 * log.delay / log.at_rate) +
                      ") longer than at timer B's " + report::format("%.2f Hz.", 1 / log.period)),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" Tick times are for a slower PC (TALLOP_SIM isr=70 isrio=5 pass=300): "
                      "each interrupt costs the CPU 70 us besides its handler's port accesses, "
                      "each port access in an interrupt handler takes 5 us, and each pass of the "
                      "poll loop takes 300 us with interrupts held off."),
            std::string::npos)
      << line;
  // The JSON lists each one, with its time, tick, work and period.
  std::string json = report::findings_json(a);
  size_t listed = 0;
  for (size_t at = json.find("{\"start_s\":"); at != std::string::npos;
       at = json.find("{\"start_s\":", at + 1))
    ++listed;
  EXPECT_EQ(listed, log.over);
  EXPECT_NE(json.find("\"over_period\":" + std::to_string(log.over) + ","), std::string::npos);
  const report::TickServe& first = t.over.front();
  EXPECT_NE(json.find("{\"start_s\":" + report::json_number(first.at / 1e12) + ",\"tick\":" +
                      std::to_string(first.first) + ",\"ticks\":" + std::to_string(first.taken) +
                      ",\"work_s\":" + report::json_number((first.end - first.at) / 1e12) +
                      ",\"period_s\":" + report::json_number(log.period)),
            std::string::npos)
      << json.substr(json.find("\"ticks\":{"), 600);

  // 150 and 48 writes, 400 bytes: the tenth tick an interrupt serves runs
  // out of its bytes among the PSG writes, and the next interrupt's first
  // tick finishes it. That tick of the timer is none of the song's: the
  // delay counts it, to within the one tick the last interrupt may begin
  // inside.
  path = zsm::write_temp_file(zsm::build(h, dense_stream(600, 150, 48)));
  a = play_file(path);
  log = ticks_from_log(0x08 + 5, 150);
  EXPECT_NEAR(a.ticks.delay_s, log.delay, log.period + 1e-9);
  EXPECT_GT(log.delay, 1.0);
}

// ---- What the card does not play at all: the PCM, other extension data ----

// Frames a second of the PCM channel at rate 128 (25 MHz / 512).
const double PCM_FULL_HZ = 48828.125;

// Three instruments: a one-shot of 9,766 frames (0.2 s at the full rate), a
// looped one, and a one-shot of 20,000 frames; the PCM block's bytes.
const std::vector<zsm::Sample> PCM_SAMPLES = {
    {0x00, 0, 9766, false, 0},
    {0x30, 9766, 4000, true, 100},
    {0x00, 13766, 20000, false, 0},
};
std::vector<uint8_t> pcm_bytes() {
  return zsm::pcm_block(PCM_SAMPLES, 33766);
}

// Starts of each kind, with rate and volume changes and a FIFO reset.
zsm::Stream pcm_stream() {
  zsm::Stream s;
  s.ext(0, {0, 0x0F, 1, 128, 2, 0}).delay(20);  // the first one-shot, to its end
  s.ext(0, {2, 1}).delay(10);                   // the looped one
  s.ext(0, {0, 0x00}).delay(5);                 // silent for 5 ticks
  s.ext(0, {0, 0x0A}).delay(10);
  s.ext(0, {0, 0x8A}).delay(5);  // a FIFO reset ends it
  s.ext(0, {2, 2}).delay(10);    // the long one-shot, at half the rate after 10 ticks
  s.ext(0, {1, 64}).delay(50);
  s.ext(0, {2, 9}).delay(5);  // an instrument the block does not have
  s.end();
  return s;
}

TEST_F(Report, ThePcmIsNamedWithItsStartsAndItsSeconds) {
  report::Analysis a = play_file(zsm::write_temp_file(zsm::build({}, pcm_stream(), pcm_bytes())));
  const report::PcmFigures& p = a.pcm;
  double tick = ticks(a, 1);
  // At the full rate for 10 ticks, then the frames left at half of it.
  double long_one = 10 * tick + (20000 - 10 * tick * PCM_FULL_HZ) / (PCM_FULL_HZ / 2);
  const double expected[] = {9766 / PCM_FULL_HZ, 20 * tick, long_one, 0};
  const report::PcmEnd ended[] = {report::PcmEnd::length, report::PcmEnd::fifo_reset,
                                  report::PcmEnd::length};
  ASSERT_EQ(p.starts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(p.starts[i].seconds, expected[i], EPS_S);
    EXPECT_EQ(p.starts[i].known, i < 3);
    if (i < 3) {
      EXPECT_EQ(p.starts[i].ended, ended[i]);
    }
  }
  EXPECT_NEAR(p.seconds, expected[0] + expected[1] + expected[2], EPS_S);
  EXPECT_EQ(p.started, (std::vector<uint8_t>{0, 1, 2, 9}));
  EXPECT_EQ(p.unknown_starts, 1u);

  std::string summary = report::summary_text(a);
  EXPECT_NE(summary.find("  - PCM samples not played (the card has no PCM): 4 starts of "
                         "instruments 0, 1, 2 and 9, " +
                         report::secs(p.seconds) +
                         " of sample sound; 1 of them names an instrument the PCM block has no "
                         "entry for in the file, whose sound is not counted\n"),
            std::string::npos)
      << summary;
  std::string json = report::findings_json(a);
  EXPECT_NE(json.find("\"commands\":8,\"bytes\":20,\"control_writes\":4,\"rate_writes\":2,"
                      "\"fifo_resets\":1,\"undefined_bytes\":0,\"starts\":4,\"instruments\":[0,"
                      "1,2,9],\"unknown_starts\":1,\"seconds\":" +
                      report::json_number(p.seconds) + ","),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"start_s\":" + report::json_number(p.starts[1].at / 1e12) +
                      ",\"tick\":20,\"instrument\":1,\"known\":true,\"loops\":true,\"rate\":128,"
                      "\"volume\":15,"),
            std::string::npos)
      << json;
  // The page's roll has a lane for it.
  EXPECT_NE(report::page_html(a, "x.wav").find(",\"pcm\":{\"starts\":\""), std::string::npos);
}

// What the summary and the JSON say of a damaged block, of other extension
// channels, and of a file with neither.
struct ExtensionCase {
  const char* what;
  std::function<std::vector<uint8_t>()> file;
  const char* says;  // in the summary; nullptr: nothing of PCM or extensions
  const char* json;  // in the JSON
};

std::vector<uint8_t> pcm_file_cut_to(int64_t from_end) {
  std::vector<uint8_t> f = zsm::build({}, pcm_stream(), pcm_bytes());
  f.resize(static_cast<size_t>(static_cast<int64_t>(f.size()) + from_end));
  return f;
}

const ExtensionCase EXTENSION_CASES[] = {
    {"WrongMagic",
     [] {
       std::vector<uint8_t> f = zsm::build({}, pcm_stream(), pcm_bytes());
       f[pcm_stream().offset()] = 'X';
       return f;
     },
     "; they name instruments of a PCM block the file does not have, whose sound is not counted; "
     "the header's PCM offset (61) points at no PCM block: the bytes there do not start with "
     "\"PCM\"\n",
     "\"damage\":2,"},
    {"TableCut", [] { return pcm_file_cut_to(-33766 - 20); },
     "; the PCM block is damaged: its table of 3 instruments runs past the file's end (1 of them "
     "is in it); the samples of instrument 0 run past the file's end",
     "\"instruments\":3,\"entries\":1,\"damage\":12,"},
    {"SamplesCut", [] { return pcm_file_cut_to(-100); },
     "; the PCM block is damaged: the samples of instrument 2 run past the file's end",
     "{\"index\":2,\"geometry\":\"8-bit mono\",\"length\":20000,\"bytes_in_file\":19900,"},
    {"NoBlock", [] { return zsm::build({}, pcm_stream()); },
     "4 starts of instruments 0, 1, 2 and 9; they name instruments of a PCM block the file does "
     "not have, whose sound is not counted\n",
     "\"pcm\":{\"block\":null,"},
    {"OtherChannels",
     [] {
       zsm::Stream s;
       s.ext(1, {1, 0x90, 0x45}).delay(2).ext(2, {0, 5}).ext(2, {0, 6}).delay(2).end();
       return zsm::build({}, s);
     },
     "  - Extension data the program passes over: channel 1 (expansion sound devices), 1 command "
     "of 3 bytes; channel 2 (synchronization events), 2 commands of 4 bytes\n",
     "\"extensions\":[{\"channel\":1,\"name\":\"expansion sound devices\",\"commands\":1,"
     "\"bytes\":3},{\"channel\":2,\"name\":\"synchronization "
     "events\",\"commands\":2,\"bytes\":4}]"},
    {"Neither",
     [] {
       zsm::Stream s;
       psg_note(s, 0, 1181, PULSE_HALF, 63, 5);
       return zsm::build({}, s.end());
     },
     nullptr, nullptr},
};

class ExtensionData : public Report, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionData, IsNamedInTheSummaryAndTheJson) {
  const ExtensionCase& c = GetParam();
  report::Analysis a = play_file(zsm::write_temp_file(c.file()));
  std::string summary = report::summary_text(a);
  std::string json = report::findings_json(a);
  std::string page = report::page_html(a, "x.wav");
  if (c.says == nullptr) {
    for (const char* word : {"PCM", "xtension"}) EXPECT_EQ(summary.find(word), std::string::npos);
    EXPECT_EQ(json.find("\"pcm\""), std::string::npos);
    EXPECT_EQ(json.find("\"extensions\""), std::string::npos);
    EXPECT_EQ(page.find("xtension data, not played</h2>"), std::string::npos);
    EXPECT_EQ(page.find("\"pcm\":"), std::string::npos);
    return;
  }
  EXPECT_NE(summary.find(c.says), std::string::npos) << summary;
  EXPECT_NE(json.find(c.json), std::string::npos) << json;
  // The page says it too.
  EXPECT_NE(page.find("xtension data, not played</h2>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, ExtensionData, ::testing::ValuesIn(EXTENSION_CASES),
                         [](const ::testing::TestParamInfo<ExtensionCase>& i) {
                           return std::string(i.param.what);
                         });

TEST_F(Report, Gamemusic) {
  // What the stream itself holds: 16,087 writes to voices 12-15 in one pass,
  // 7,928 of them volumes above 0 (counted from the file's bytes).
  report::Analysis a = play_file(zsm::data_path("gamemusic.zsm"));
  uint32_t writes = 0, loud = 0;
  double dropped = 0;
  for (int v = 12; v < 16; ++v) {
    writes += psg(a, v).writes;
    loud += psg(a, v).nonzero_volume_writes;
    dropped += psg(a, v).dropped.seconds;
    EXPECT_EQ(psg(a, v).played_seconds, 0);
    EXPECT_GT(psg(a, v).dropped.notes, 0u);
    EXPECT_NEAR(psg(a, v).dropped.seconds, psg(a, v).asked_seconds, EPS_S);
  }
  EXPECT_EQ(writes, 16087u);
  EXPECT_EQ(loud, 7928u);
  std::vector<std::string> lines = report::summary_lines(a);
  ASSERT_GE(lines.size(), 3u);
  // Its 5,122 ticks at the file's 60 Hz; on the card at timer B's 60.27.
  EXPECT_EQ(lines[0],
            "What the card makes of gamemusic.zsm (85.37 s in the file, 84.97 s on the card)");
  // The worst loss comes first.
  EXPECT_EQ(lines[2].rfind("  - PSG voices 12-15 dropped", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("16,087 writes, 7,928 of them volumes above 0"), std::string::npos);
  EXPECT_NE(lines[2].find(std::to_string(static_cast<int>(dropped)) + "."), std::string::npos)
      << lines[2];
  // The README shows this summary as play.sh prints it.
  std::ifstream in(std::string(TALLOP_SOURCE_DIR) + "/README.md");
  std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string intro = "For gamemusic.zsm the summary says:\n\n```\n";
  size_t from = readme.find(intro);
  ASSERT_NE(from, std::string::npos);
  from += intro.size();
  EXPECT_EQ(readme.substr(from, readme.find("```", from) - from),
            report::summary_text(a, report::SUMMARY_WIDTH));
}

// ---- Findings and advice ---------------------------------------------------

// Each kind of change becomes a finding with its voice, its time and its
// tick, and the pitches where they matter.
TEST_P(VoiceFigures, GiveAFindingWithItsTime) {
  const VoiceCase& c = GetParam();
  zsm::Stream s;
  // The note starts at the sixth tick; the first writes voice 15's pitch,
  // which never sounds.
  s.psg(60, 0x00).delay(5);
  c.stream(s);
  s.delay(2).end();
  report::Analysis a = play(s);
  std::vector<report::Finding> found = report::findings(a);
  if (c.flag == 0) {
    EXPECT_TRUE(found.empty());
    return;
  }
  ASSERT_EQ(found.size(), 1u);
  const report::Finding& f = found[0];
  EXPECT_EQ(f.voice, "PSG " + std::to_string(c.voice));
  EXPECT_EQ(f.tick, 5);
  EXPECT_NEAR(f.start_s, a.ticks.first_tick / 1e12 + ticks(a, 5), 1e-3);
  EXPECT_NEAR(f.end_s - f.start_s, ticks(a, c.flag == report::CHANGED_PULSE ? 20 : c.ticks), 1e-3);
  EXPECT_DOUBLE_EQ(f.share, 1.0);  // nothing else sounds
  EXPECT_EQ(f.asked_hz, psg(a, c.voice).notes[0].hz);
  // The file's clock first (5 ticks at 60 Hz), the card's beside it.
  EXPECT_EQ(f.file.pass, 1);
  EXPECT_DOUBLE_EQ(f.file.s, 5.0 / 60);
  EXPECT_NE(f.text.find(report::format("0.08 s (tick 5; %.2f s on the card), PSG ", f.start_s)),
            std::string::npos)
      << f.text;
  if (c.flag & (report::CHANGED_LOW | report::CHANGED_HIGH)) {
    EXPECT_GT(f.played_hz, 0);
    EXPECT_NE(f.text.find(report::hz(f.played_hz) + ") played"), std::string::npos) << f.text;
  }
}

TEST_F(Report, FindingsAreTimedInTheFilesOwnClockPassByPass) {
  // At 240 Hz (timer B plays 249.69): 10 ticks, then the loop section: 5
  // ticks, a dropped note of 10, 5 more. With -r1 the note comes in both
  // passes at the file's tick 15, the song's 15 and 35; the card's clock
  // is 4 % fast and begins after the detection.
  zsm::Stream s;
  s.delay(10);
  zsm::Header h;
  h.tick_rate = 240;
  h.loop_offset = s.offset();
  s.delay(5);
  psg_note(s, 13, 1181, PULSE_HALF, 63, 10);
  s.delay(5).end();
  report::Analysis a = play_file(zsm::write_temp_file(zsm::build(h, s)), {"-r1"});
  std::vector<report::Finding> found = report::findings(a);
  ASSERT_EQ(found.size(), 2u);
  std::sort(found.begin(), found.end(),
            [](const report::Finding& x, const report::Finding& y) { return x.tick < y.tick; });
  EXPECT_EQ(found[0].tick, 15);
  EXPECT_EQ(found[1].tick, 35);
  for (const report::Finding& f : found) EXPECT_DOUBLE_EQ(f.file.s, 15.0 / 240);
  EXPECT_EQ(found[0].file.pass, 1);
  EXPECT_EQ(found[1].file.pass, 2);
  EXPECT_NEAR(found[1].start_s - found[0].start_s, 20 / (3495.65 / 14), 1e-3);
  EXPECT_EQ(
      found[1].text.rfind(
          report::format("pass 2, 0.06 s (tick 35; %.2f s on the card)", found[1].start_s), 0),
      0u)
      << found[1].text;
  // The song's length both ways: its 50 ticks (10, and the loop section
  // twice) at 240 Hz, and on the card.
  EXPECT_NE(report::summary_lines(a)[0].find("(0.21 s in the file, 0.20 s on the card)"),
            std::string::npos)
      << report::summary_lines(a)[0];
}

TEST_F(Report, FindingsRankByWhatIsHeardAndAdviceFollows) {
  zsm::Stream s;
  // Voice 0 (a pulse at half, no finding) and voice 13 (dropped) sound
  // together at full volume for 20 ticks; then voice 14 alone, dropped, for
  // 10; voice 1 as a sawtooth for 10; voice 2 at another pulse width, at the
  // card's quietest step, for a second; voice 15 dropped at full volume for
  // 2 ticks (33 ms: a click, not a note).
  uint8_t r0 = 0, r13 = 4 * 13;
  s.psg(r0, 0x9D).psg(r0 + 1, 0x04).psg(r0 + 3, PULSE_HALF).psg(r0 + 2, 0xFF);
  s.psg(r13, 0x9D).psg(r13 + 1, 0x04).psg(r13 + 3, PULSE_HALF).psg(r13 + 2, 0xFF).delay(20);
  s.psg(r0 + 2, 0xC0).psg(r13 + 2, 0xC0);
  psg_note(s, 14, 1181, PULSE_HALF, 63, 10);
  psg_note(s, 1, 1181, SAWTOOTH, 63, 10);
  psg_note(s, 2, 1181, 0x10, 16, 60);
  psg_note(s, 15, 1181, PULSE_HALF, 63, 2);
  s.delay(2).end();
  report::Analysis a = play(s);
  std::vector<report::Finding> found = report::findings(a);
  ASSERT_EQ(found.size(), 5u);
  // Loud and long first: voice 13 (as loud as 14, twice as long), then 14;
  // a sawtooth played square loses less than a note; the quiet pulse lasts
  // longest but sounds at 1 of the card's 15 steps; the click comes last,
  // though its weight alone would put it above the pulse.
  const char* order[] = {"PSG 13", "PSG 14", "PSG 1", "PSG 2", "PSG 15"};
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].voice, order[i]) << i;
  EXPECT_EQ(found[0].kind, report::FindingKind::dropped);
  EXPECT_DOUBLE_EQ(found[0].share, 0.5);
  EXPECT_NEAR(found[0].loudness, 10.0 / 15, 1e-9);  // volume 63: amplitude 10
  EXPECT_EQ(found[2].kind, report::FindingKind::waveform);
  EXPECT_EQ(found[3].kind, report::FindingKind::pulse);
  EXPECT_NEAR(found[3].loudness, 1.0 / 15, 1e-9);
  EXPECT_GT(found[4].weight, found[3].weight);

  std::vector<std::string> change;
  for (const report::Advice& x : report::advice(a)) change.push_back(x.text);
  ASSERT_GE(change.size(), 3u);
  // Channel 0 sounds with voice 13, so channel 1, whose voice sounds only
  // after, takes it; voice 14 then finds channel 0 free.
  EXPECT_EQ(change[0].rfind("Move PSG 13 to PSG 1 (SAA1099 0, ch. 1), which is silent whenever "
                            "PSG 13 sounds: that keeps its 1 note",
                            0),
            0u)
      << change[0];
  EXPECT_EQ(change[1].rfind("Move PSG 14 to PSG 0 (SAA1099 0, ch. 0)", 0), 0u) << change[1];
  EXPECT_EQ(change[2].rfind("Move PSG 15 to PSG 0 (SAA1099 0, ch. 0)", 0), 0u) << change[2];
  EXPECT_NE(change[3].find("at most 2 sound at once, so it keeps every note"), std::string::npos)
      << change[3];
  // The card's timer B cannot hit 60 Hz (TempoAdvice has the rest).
  EXPECT_NE(report::summary_text(a).find("Timer B cannot tick at 60 Hz at 3.579545 MHz: it ticks "
                                         "at 60.27 Hz (0.45 % fast)."),
            std::string::npos)
      << report::summary_text(a);

  // The JSON holds every finding and the advice, its strings escaped.
  std::string json = report::findings_json(a);
  EXPECT_EQ(parsed(json)["findings"].size(), found.size());
  EXPECT_NE(json.find("\"kind\":\"dropped\",\"voice\":\"PSG 14\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"advice\":[\n{\"kind\":\"move-voice\",\"voices\":[13],\"channel\":1,"),
            std::string::npos)
      << json;
}

// A rate timer B misses: the whole-hertz rates near it that it plays to
// within 0.1 % (by its own steps: clock / 1024 / steps, steps the whole
// ones in a tick), and the system timer with the SAAYM that selects it; a
// rate it plays closely gets no advice.
struct TempoCase {
  uint16_t rate;
  const char* close;   // the rates named, or nullptr for none; "" for no advice
  const char* system;  // the system timer's rate
};

class TempoAdvice : public Report, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(TempoAdvice, NamesTheHeaderRatesTimerBPlaysAndTheSystemTimer) {
  const TempoCase& c = GetParam();
  cfg.card_port = 0x240;
  zsm::Stream s;
  psg_note(s, 0, 1181, PULSE_HALF, 63, 30);
  s.end();
  zsm::Header h;
  h.tick_rate = c.rate;
  std::string path = zsm::write_temp_file(zsm::build(h, s));
  report::Analysis a = play_file(path);
  std::string tempo;
  for (const report::Advice& x : report::advice(a)) {
    if (x.text.find("Timer B cannot tick") != std::string::npos) tempo = x.text;
  }
  if (c.close && !*c.close) {
    EXPECT_EQ(tempo, "");
    return;
  }
  // Independently: timer B's steps, and its rate, for each header rate.
  const double step_hz = 3579545.0 / 1024;
  for (int r = static_cast<int>(std::ceil(c.rate * 0.95)); r <= c.rate * 1.05; ++r) {
    double plays = step_hz / (3495 / r);
    bool named = tempo.find(" " + std::to_string(r) + " Hz (") != std::string::npos;
    EXPECT_EQ(named, std::fabs(plays / r - 1) <= 0.001) << r << ": " << tempo;
  }
  std::string named = c.close ? std::string(": ") + c.close + "." : " No header rate within 5 %";
  EXPECT_NE(tempo.find(named), std::string::npos) << tempo;
  EXPECT_NE(tempo.find(std::string("The system timer plays ") + std::to_string(c.rate) + " Hz at " +
                       c.system + " Hz: SAAYM=A240 I0 Y0 S0 selects it"),
            std::string::npos)
      << tempo;
  // And it does: the program, given that SAAYM, ticks from the system timer.
  setenv("SAAYM", "A240 I0 Y0 S0", 1);
  report::Analysis advised = play_file(path);
  EXPECT_FALSE(advised.ticks.timer_b);
  EXPECT_NEAR(advised.ticks.measured_hz, std::stod(c.system), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rates, TempoAdvice,
                         ::testing::Values(TempoCase{60, nullptr, "60.00"},
                                           TempoCase{240, "233 Hz (233.04)", "240.03"},
                                           TempoCase{233, "", ""}),
                         [](const ::testing::TestParamInfo<TempoCase>& i) {
                           return "rate" + std::to_string(i.param.rate);
                         });

TEST_F(Report, AdviceNamesTheVolumesTheCardTellsApartWhereSomeAreLost) {
  zsm::Stream s;
  psg_note(s, 0, 1181, PULSE_HALF, 10, 12);
  s.delay(2).end();
  std::vector<report::Advice> change = report::advice(play(s));
  ASSERT_FALSE(change.empty());
  EXPECT_EQ(change[0].text,
            "The card tells 11 PSG volume steps apart: 0-15 (silent), 16-31, 32-40, 41-45, 46-50, "
            "51-53, 54-55, 56-58, 59-60, 61-62, 63; volumes within one step sound the same");
  // On the system timer the rate is met to far better than a thousandth:
  // nothing to say of it.
  setenv("SAAYM", "A220 I0 S0 Y0", 1);
  std::vector<report::Advice> on_system = report::advice(play(s));
  unsetenv("SAAYM");
  for (const report::Advice& x : on_system) EXPECT_EQ(x.text.find("tick at"), std::string::npos);
}

TEST(ReportNames, NotesAreNamedByTheNearestPitch) {
  EXPECT_EQ(report::note_name(440.0), "A4");
  EXPECT_EQ(report::note_name(261.63), "C4");
  EXPECT_EQ(report::note_name(277.18), "C#4");
  EXPECT_EQ(report::note_name(27.5), "A0");
  EXPECT_EQ(report::note_name(16.35), "C0");
  EXPECT_EQ(report::note_name(8.18), "C-1");
}

// The report writes its numbers without printf; the text must be printf's
// to the character. The edges: halves at each precision (to even, and the
// binary value just above or below a half), zero and minus zero, negatives,
// values that carry into a new digit (9.995 -> 10.00), %g's switch to an
// exponent and its trailing zeros dropped, the largest and smallest
// doubles, and many values of every magnitude besides.
TEST(ReportNames, NumbersAreWrittenAsPrintfWritesThem) {
  const char* const formats[] = {"%.0f",     "%.1f s",   "%.2f Hz",    "%.3f ms",
                                 "%.6f MHz", "%+.3f %%", " (%.2f %% ", "%g",
                                 "%g us",    "%.6g",     "%.17g"};
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.5,
                                2.5,
                                -0.5,
                                0.125,
                                0.005,
                                0.015,
                                0.025,
                                1.005,
                                2.675,
                                9.995,
                                99.95,
                                999999.5,
                                1e-5,
                                1e-4,
                                0.0001234567,
                                123456.5,
                                1234567.0,
                                1e15,
                                1e16,
                                1e21,
                                1e300,
                                -1e300,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                440.0,
                                3.579545,
                                -0.0640797,
                                0.666667,
                                1e-310,
                                -3e-320,
                                1.2345650,
                                1.2345649999999999,
                                999999.4,
                                0.000099999949,
                                9.9999995e-5,
                                123456.55,
                                12345.65};
  uint64_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    double mantissa = static_cast<double>(x >> 11) / static_cast<double>(1ULL << 53);
    int exponent = static_cast<int>((x >> 3) % 40) - 20;
    double v = mantissa * std::pow(10.0, exponent) * ((x & 1) ? -1 : 1);
    values.push_back(v);
    // A value printed to its hundredth, as the times are: the halves; and
    // one with six digits and a half after them, for %.6g.
    values.push_back(std::round(v * 200) / 200);
    double six = std::pow(10.0, std::floor(std::log10(std::fabs(v) + 1e-300)) - 5);
    values.push_back((std::floor(v / six) + 0.5) * six);
  }
  for (double v : values) {
    for (const char* f : formats) {
      ASSERT_EQ(report::format(f, v), report::printf_format(f, v)) << f << " of " << v;
    }
    ASSERT_EQ(report::json_number(v), report::printf_format("%.6g", v)) << v;
  }
  EXPECT_EQ(report::json_number(NAN), "null");
  EXPECT_EQ(report::json_number(INFINITY), "null");
  EXPECT_EQ(report::format("%.2f s", 9.995), "9.99 s");  // 9.9949999... in binary
  EXPECT_EQ(report::format("%+.3f %%", 0.0125), "+0.013 %");
  EXPECT_EQ(report::format("%.1f Hz", -0.04), "-0.0 Hz");
  EXPECT_EQ(report::json_number(123456789.0), "1.23457e+08");
  EXPECT_EQ(report::json_number(0.0001), "0.0001");
  EXPECT_EQ(report::json_number(0.00001), "1e-05");
  EXPECT_EQ(report::format("%.3f", 2.0004999), "2.000");
  // Not one of the forms it knows: printf's own text.
  EXPECT_EQ(report::format("%5.1f", 2.25), "  2.2");
  EXPECT_EQ(report::format("%e", 2.5), "2.500000e+00");
}

TEST(ReportNames, JsonStringsEscapeQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(report::json_string(""), "\"\"");
  EXPECT_EQ(report::json_string("C#4 (262 Hz)"), "\"C#4 (262 Hz)\"");
  EXPECT_EQ(report::json_string("\"a\\b\""), "\"\\\"a\\\\b\\\"\"");
  EXPECT_EQ(report::json_string(std::string("x\ny\x01\x1f\0z", 7)),
            "\"x\\u000ay\\u0001\\u001f\\u0000z\"");
  // Bytes above ASCII (UTF-8) pass as they are.
  EXPECT_EQ(report::json_string("\u00b7"), "\"\u00b7\"");
  // Within a long run of plain text, read a word at a time: each byte that
  // needs an escape is found wherever it falls in the word, and the bytes
  // next to them (the space just above the control characters, ! just
  // below the quote, DEL) pass as they are.
  struct Row {
    char c;
    const char* escaped;
  };
  const Row rows[] = {{'"', "\\\""},     {'\\', "\\\\"}, {'\n', "\\u000a"}, {'\x1f', "\\u001f"},
                      {'\0', "\\u0000"}, {' ', " "},     {'!', "!"},        {'\x7f', "\x7f"}};
  for (const Row& r : rows) {
    for (size_t at = 0; at < 20; ++at) {
      std::string text = std::string(at, 'a') + r.c + std::string(19 - at, 'b');
      EXPECT_EQ(report::json_string(text),
                "\"" + std::string(at, 'a') + r.escaped + std::string(19 - at, 'b') + "\"")
          << "byte " << static_cast<int>(r.c) << " at " << at;
    }
  }
}

// ---- Shared channels (SAAYM's V1) -----------------------------------------

// The most PSG voices the stream has sounding at once on the card's scale
// (an amplitude above 0), counted from the asks themselves, a tick at a time.
int most_sounding_at_once() {
  uint8_t volume[16] = {};
  int most = 0;
  const std::vector<report::Ask>& asks = report::asks();
  for (size_t i = 0; i < asks.size(); ++i) {
    const report::Ask& a = asks[i];
    if (a.target == report::Target::psg && (a.reg & 3) == 2) volume[(a.reg >> 2) & 15] = a.value;
    bool tick_ends = i + 1 == asks.size() || asks[i + 1].at != a.at;
    if (!tick_ends) continue;
    int n = 0;
    for (uint8_t v : volume) n += saa_amplitude_for(v) != 0;
    most = std::max(most, n);
  }
  return most;
}

// Sixteen voices, each a note of `each` ticks at its own pitch, started
// `step` ticks apart in turn; with step 0 they all start at once, `voices`
// of them.
zsm::Stream staggered(int voices, int step, int each) {
  zsm::Stream s;
  struct On {
    int voice, until;
  };
  std::vector<On> on;
  int t = 0;
  for (int v = 0; v < voices || !on.empty(); ++t) {
    for (auto it = on.begin(); it != on.end();) {
      if (it->until == t) {
        s.psg(static_cast<uint8_t>(4 * it->voice + 2), 0xC0);
        it = on.erase(it);
      } else {
        ++it;
      }
    }
    while (v < voices && (step == 0 || t == v * step)) {
      uint16_t word = static_cast<uint16_t>(700 + 90 * v);
      uint8_t r = static_cast<uint8_t>(4 * v);
      s.psg(r, static_cast<uint8_t>(word)).psg(r + 1, static_cast<uint8_t>(word >> 8));
      s.psg(r + 3, PULSE_HALF).psg(r + 2, 0xFF);
      on.push_back({v, t + each});
      ++v;
    }
    s.delay(1);
  }
  s.end();
  return s;
}

struct SharedCase {
  const char* what;
  int voices, step, each;
  // Under V1: notes dropped in all, and seconds of sound dropped, in ticks.
  uint32_t dropped_notes;
  int dropped_ticks;
};

TEST_F(Report, SharedChannelsPlayEveryVoiceTheCardHasAChannelFor) {
  const SharedCase cases[] = {
      // Never more than twelve at once: the fixed mapping drops voices
      // 12-15, shared channels nothing.
      {"16 voices, 12 at a time", 16, 5, 60, 0, 0},
      // Fourteen at once for 30 ticks: the last two wait all along.
      {"14 at once", 14, 0, 30, 2, 60},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.what);
    zsm::Header h;
    h.psg_channel_mask = 0xFFFF;
    std::string path = zsm::write_temp_file(zsm::build(h, staggered(c.voices, c.step, c.each)));
    report::Analysis fixed = play_file(path);
    setenv("SAAYM", "V1", 1);
    report::Analysis shared = play_file(path);
    unsetenv("SAAYM");
    uint32_t fixed_dropped = 0, shared_dropped = 0;
    double shared_dropped_s = 0;
    for (int v = 0; v < 16; ++v) {
      SCOPED_TRACE(v);
      fixed_dropped += psg(fixed, v).dropped.notes;
      shared_dropped += psg(shared, v).dropped.notes;
      shared_dropped_s += psg(shared, v).dropped.seconds;
      if (v >= c.voices) continue;
      EXPECT_EQ(psg(fixed, v).dropped.notes, v < 12 ? 0u : 1u);
      // What sounds sounds at its pitch, and as long as asked.
      EXPECT_EQ(psg(shared, v).low.notes + psg(shared, v).high.notes, 0u);
      EXPECT_EQ(psg(shared, v).silent.notes, 0u);
      if (psg(shared, v).dropped.notes == 0) {
        EXPECT_EQ(psg(shared, v).played_notes, 1u);
        EXPECT_NEAR(psg(shared, v).played_seconds, psg(shared, v).asked_seconds, EPS_S);
      }
    }
    EXPECT_EQ(fixed_dropped, static_cast<uint32_t>(std::max(0, c.voices - 12)));
    EXPECT_EQ(shared_dropped, c.dropped_notes);
    EXPECT_NEAR(shared_dropped_s, ticks(shared, c.dropped_ticks), EPS_S);
  }
}

// A voice that waits takes the first channel that falls silent, for the
// rest of its note.
TEST_F(Report, SharedChannelsGiveAWaitingVoiceTheFirstChannelToFallSilent) {
  zsm::Stream s;
  for (int v = 0; v < 13; ++v) {
    uint16_t word = static_cast<uint16_t>(700 + 90 * v);
    uint8_t r = static_cast<uint8_t>(4 * v);
    s.psg(r, static_cast<uint8_t>(word)).psg(r + 1, static_cast<uint8_t>(word >> 8));
    s.psg(r + 3, PULSE_HALF).psg(r + 2, 0xFF);
  }
  s.delay(10).psg(4 * 3 + 2, 0xC0).delay(20);
  for (int v = 0; v < 13; ++v) s.psg(static_cast<uint8_t>(4 * v + 2), 0xC0);
  s.delay(1).end();
  zsm::Header h;
  h.psg_channel_mask = 0xFFFF;
  setenv("SAAYM", "V1", 1);
  report::Analysis a = play(s, h);
  unsetenv("SAAYM");
  EXPECT_EQ(most_sounding_at_once(), 13);
  EXPECT_NEAR(psg(a, 12).dropped.seconds, ticks(a, 10), EPS_S);
  EXPECT_NEAR(psg(a, 12).played_seconds, ticks(a, 20), EPS_S);
  EXPECT_EQ(psg(a, 12).channels, 1u << 3);
  EXPECT_EQ(psg(a, 12).low.seconds + psg(a, 12).high.seconds, 0);
}

// Every bundled file: shared channels drop no more than the fixed mapping,
// nothing where the file never sounds more than twelve voices at once, and
// play the same notes on voices 0-11 at the same pitches.
TEST_F(Report, SharedChannelsOnEveryBundledFile) {
  for (const char* name : {"gamemusic.zsm", "histmusic.zsm", "song1.zsm", "song2.zsm", "song3.zsm",
                           "song5.zsm", "riff1.zsm", "bothfm.zsm", "leftpsg.zsm"}) {
    SCOPED_TRACE(name);
    report::Analysis fixed = play_file(zsm::data_path(name));
    setenv("SAAYM", "V1", 1);
    report::Analysis shared = play_file(zsm::data_path(name));
    unsetenv("SAAYM");
    int most = most_sounding_at_once();
    // Seconds of asked sound: dropped, left silent, played.
    double dropped[2] = {}, silent[2] = {}, played[2] = {};
    for (int v = 0; v < 16; ++v) {
      int k = 0;
      for (const report::Analysis* a : {&fixed, &shared}) {
        dropped[k] += psg(*a, v).dropped.seconds;
        silent[k] += psg(*a, v).silent.seconds;
        played[k] += psg(*a, v).played_seconds;
        ++k;
      }
      // Voices 0-11 keep their pitches.
      if (v >= 12) continue;
      EXPECT_NEAR(psg(shared, v).low.seconds, psg(fixed, v).low.seconds, 0.05) << v;
      EXPECT_NEAR(psg(shared, v).high.seconds, psg(fixed, v).high.seconds, 0.05) << v;
    }
    std::printf(
        "%s: at most %d voices at once; dropped %.1f s with V0, %.1f s with V1; played "
        "%.1f s, %.1f s\n",
        name, most, dropped[0], dropped[1], played[0], played[1]);
    EXPECT_LE(dropped[1], dropped[0] + EPS_S);
    if (most <= 12) {
      EXPECT_NEAR(dropped[1], 0, EPS_S);
    }
    // What is no longer dropped is played, or left silent as too soft.
    EXPECT_NEAR(played[1] + silent[1], played[0] + silent[0] + dropped[0] - dropped[1],
                0.01 * (played[0] + dropped[0]) + 0.1);
  }
}

// Crowds of 13-16 voices at once (zsm_crowd.h), each played without V and
// with V1: every note the fixed mapping plays V1 plays too, alike, on the
// same voice, and V1 drops only what sounds beyond twelve at once.
TEST_F(Report, SharedChannelsKeepEveryNoteTheFixedMappingPlays) {
  for (const zsm::Crowd& c : zsm::crowds()) {
    SCOPED_TRACE(c.name);
    std::string path = zsm::write_temp_file(zsm::crowd_file(c));
    report::Analysis fixed = play_file(path);
    setenv("SAAYM", "V1", 1);
    report::Analysis shared = play_file(path);
    unsetenv("SAAYM");
    std::vector<std::pair<sim::Picos, int>> asking = asking_per_tick();
    double beyond = 0;
    for (size_t t = 0; t + 1 < asking.size(); ++t) {
      beyond += std::max(0, asking[t].second - 12) *
                static_cast<double>(asking[t + 1].first - asking[t].first) / sim::PS_PER_S;
    }
    double shared_dropped = 0;
    for (int v = 0; v < 16; ++v) {
      SCOPED_TRACE(v);
      shared_dropped += psg(shared, v).dropped.seconds;
      EXPECT_LE(psg(shared, v).dropped.notes, psg(fixed, v).dropped.notes);
      if (v >= 12) continue;
      EXPECT_EQ(psg(shared, v).dropped.notes, 0u);
      EXPECT_EQ(psg(shared, v).played_notes, psg(fixed, v).played_notes);
      EXPECT_NEAR(psg(shared, v).played_seconds, psg(fixed, v).played_seconds, EPS_S);
      EXPECT_EQ(psg(shared, v).silent.notes, psg(fixed, v).silent.notes);
      EXPECT_EQ(psg(shared, v).low.notes + psg(shared, v).high.notes,
                psg(fixed, v).low.notes + psg(fixed, v).high.notes);
      EXPECT_EQ(psg(shared, v).channels, 1u << v);
    }
    EXPECT_NEAR(shared_dropped, beyond, 1e-3);
    report::V1Figures f = report::compare_v1(fixed, shared);
    EXPECT_EQ(f.lost.notes, 0u);
    EXPECT_EQ(f.lost.seconds, 0);
    EXPECT_GT(f.kept.seconds, 0);
    EXPECT_TRUE(report::v1_keeps_more(f));
  }
}

// What the report says of V1, from the run with it beside the plain one or
// without one: the page's section, the JSON and the advice; no run with V1
// on the page nor advice to play with it where it keeps nothing more.
TEST_F(Report, TheReportSaysWhatV1KeepsAndCostsVoiceByVoice) {
  zsm::Header all_voices;
  all_voices.psg_channel_mask = 0xFFFF;
  zsm::Crowd crowd = zsm::crowds()[4];  // voices 0-11 staccato
  crowd.ticks = 600;
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool twin;           // a run with V1 beside the plain one
    bool shown;          // the page has it
    const char* advice;  // in the summary; nullptr: no advice of V1
    const char* json;    // in the JSON's v1
  } cases[] = {
      {"13 at once, 12 at a time after", zsm::build(all_voices, staggered(13, 1, 40)), true, true,
       "and it keeps 0 of the 1 note dropped whole and",
       "{\"shown\":true,\"dropped\":{\"notes\":1,"},
      {"16 at once all along", zsm::build(all_voices, staggered(16, 0, 30)), true, false, nullptr,
       "{\"shown\":false,\"dropped\":{\"notes\":4,\"seconds\":"},
      {"16 at once, no run with V1", zsm::build(all_voices, staggered(16, 0, 30)), false, false,
       nullptr, "\"v1\":null}"},
      {"a crowd", zsm::crowd_file(crowd), true, true, "sound at once, and it keeps ",
       "\"voices\":[\n{\"voice\":\"PSG 12\",\"kept\":{\"notes\":"},
      {"a crowd, no run with V1", zsm::crowd_file(crowd), false, false,
       "it keeps what sounds while voices 0-11 leave a channel silent", "\"v1\":null}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = zsm::write_temp_file(c.file);
    setenv("SAAYM", "V1", 1);
    report::Analysis shared = play_file(path);
    unsetenv("SAAYM");
    report::Analysis fixed = play_file(path);
    std::string html = zsm::temp_path("v1-report.html");
    std::string error;
    ASSERT_TRUE(report::write_report(html, fixed, c.twin ? &shared : nullptr, error)) << error;
    std::ifstream page_in(html);
    std::string page((std::istreambuf_iterator<char>(page_in)), std::istreambuf_iterator<char>());
    std::string base = html.substr(0, html.size() - 5);
    std::ifstream json_in(base + ".json");
    std::string json((std::istreambuf_iterator<char>(json_in)), std::istreambuf_iterator<char>());
    std::ifstream text_in(base + ".txt");
    std::string text((std::istreambuf_iterator<char>(text_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page.find("id=\"roll-data-v1\"") != std::string::npos, c.shown);
    EXPECT_EQ(page.find(" data-v1-wav=\"") != std::string::npos, c.shown);
    EXPECT_EQ(page.find("<h2>With <code>SAAYM=V1</code></h2>") != std::string::npos, c.twin);
    EXPECT_NE(json.find(c.json), std::string::npos) << json.substr(json.find("\"v1\":"));
    // The JSON's advice, as the summary's before it is wrapped.
    if (c.advice) {
      EXPECT_NE(json.find(c.advice), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("SAAYM=V1"), std::string::npos) << text;
    }
    if (!c.twin) continue;
    // Voice by voice on the page: what each voice of 12-15 keeps, none of
    // 0-11 losing any.
    report::V1Figures f = report::compare_v1(fixed, shared);
    for (const report::V1Voice& v : f.voices) {
      SCOPED_TRACE(int(v.index));
      EXPECT_GE(v.index, 12);
      EXPECT_EQ(v.lost.notes, 0u);
      std::string row = "<tr><th>PSG " + std::to_string(v.index) + "</th><td>" +
                        report::count(v.kept.notes) + " / " + report::secs(v.kept.seconds) +
                        "</td><td>&ndash;</td></tr>";
      EXPECT_NE(page.find(row), std::string::npos) << row;
    }
    EXPECT_EQ(f.voices.empty(), !c.shown);
  }
}

TEST(ReportPage, NamesAreEscapedForTheirPlace) {
  struct {
    const char* name;
    const char* url;
  } urls[] = {{"song1.wav", "song1.wav"},
              {"my song.wav", "my%20song.wav"},
              {"a&b#c?.wav", "a%26b%23c%3F.wav"},
              {"\xC3\xA9t\xC3\xA9.wav", "%C3%A9t%C3%A9.wav"}};
  for (const auto& u : urls) EXPECT_EQ(report::url_escape(u.name), u.url);
  EXPECT_EQ(report::html_escape("<a & \"b\">"), "&lt;a &amp; &quot;b&quot;&gt;");
}

TEST_F(Report, ThePageAndTheSummaryAreWrittenBesideTheWav) {
  zsm::Stream s;
  psg_note(s, 13, 1181, PULSE_HALF, 63, 30);
  s.end();
  std::string dir = zsm::temp_path("my <song> & co");
  std::filesystem::create_directories(dir);
  std::string zsm_file = dir + "/tune & <b>.zsm";
  {
    std::vector<uint8_t> bytes = zsm::build({}, s);
    std::ofstream out(zsm_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  play_file(zsm_file);
  std::string error;
  ASSERT_TRUE(report::write_report(dir + "/my tune.html", zsm_file, error)) << error;
  std::ifstream page_in(dir + "/my tune.html");
  std::string page((std::istreambuf_iterator<char>(page_in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("<audio id=\"audio\" controls preload=\"metadata\" src=\"my%20tune.wav\">"),
            std::string::npos);
  EXPECT_NE(page.find("<title>tune &amp; &lt;b&gt;.zsm on the TexElec SAAYM</title>"),
            std::string::npos);
  EXPECT_EQ(page.find("<b>.zsm"), std::string::npos) << "the file name is not markup";
  std::ifstream text_in(dir + "/my tune.txt");
  std::string text((std::istreambuf_iterator<char>(text_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("What the card makes of tune & <b>.zsm", 0), 0u) << text;
  EXPECT_NE(text.find("dropped"), std::string::npos);
  // The findings for tools, the title's markup as it is.
  std::ifstream json_in(dir + "/my tune.json");
  std::string json((std::istreambuf_iterator<char>(json_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(json.rfind("{\"title\":\"tune & <b>.zsm\",\"schema\":1,\"file_length_s\":", 0), 0u)
      << json;
  EXPECT_NE(json.find(",\"findings\":[\n{\"kind\":\"dropped\""), std::string::npos) << json;
  // And on the page, the advice first.
  EXPECT_NE(page.find("<h2>Where, and what to change</h2>\n<ul class=advice>\n<li>Move PSG 13 to "),
            std::string::npos);

  EXPECT_FALSE(report::write_report(dir + "/no/such/folder.html", zsm_file, error));
  EXPECT_NE(error.find("no/such/folder.html"), std::string::npos);
}

// ---- The JSON for tools -----------------------------------------------------

// The keys every object of a list has, whatever its kind.
const std::vector<std::string> FINDING_KEYS = {
    "kind",      "voice", "chip",     "index",  "register", "file_s",
    "pass",      "tick",  "start_s",  "end_s",  "volume",   "asked_hz",
    "played_hz", "share", "loudness", "weight", "writes",   "text"};
const std::vector<std::string> ADVICE_KEYS = {"kind",  "voices",  "channel",
                                              "notes", "seconds", "text"};
const std::vector<std::string> PCM_START_KEYS = {
    "start_s", "tick",  "instrument", "known",  "loops", "rate", "volume",
    "end_s",   "ended", "seconds",    "file_s", "pass",  "text"};

std::string finding_kind_name(report::FindingKind k) {
  switch (k) {
    case report::FindingKind::dropped:
      return "dropped";
    case report::FindingKind::silent:
      return "silent";
    case report::FindingKind::clamped:
      return "clamped";
    case report::FindingKind::waveform:
      return "waveform";
    case report::FindingKind::pulse:
      return "pulse";
    case report::FindingKind::noise:
      return "noise";
    case report::FindingKind::held_back:
      return "held-back";
  }
  return "";
}

std::string advice_kind_name(report::AdviceKind k) {
  switch (k) {
    case report::AdviceKind::move_voice:
      return "move-voice";
    case report::AdviceKind::no_free_channel:
      return "no-free-channel";
    case report::AdviceKind::v1:
      return "v1";
    case report::AdviceKind::volume_steps:
      return "volume-steps";
    case report::AdviceKind::tick_source:
      return "tick-source";
    case report::AdviceKind::tick_rate:
      return "tick-rate";
  }
  return "";
}

void expect_keys(const json::Value& o, const std::vector<std::string>& keys) {
  std::vector<std::string> have;
  for (const auto& m : o.members) have.push_back(m.first);
  EXPECT_EQ(have, keys);
}

// A number where it applies (to the JSON's six digits), null where not.
void expect_number(const json::Value& v, bool applies, double want, const char* key) {
  if (!applies) {
    EXPECT_TRUE(v.is_null()) << key;
    return;
  }
  ASSERT_EQ(v.type, json::Type::number) << key;
  EXPECT_NEAR(v.number, want, 1e-5 * std::fabs(want) + 1e-9) << key;
}

// One finding against what findings() gives; the files have no loop point,
// so the file's clock is the song's tick at the header's rate, in pass 1.
void expect_finding(const json::Value& j, const report::Finding& f, uint16_t rate) {
  SCOPED_TRACE(f.text);
  expect_keys(j, FINDING_KEYS);
  bool note = f.kind != report::FindingKind::held_back;
  EXPECT_EQ(j["kind"].string, finding_kind_name(f.kind));
  EXPECT_EQ(j["voice"].string, f.voice);
  EXPECT_EQ(j["chip"].string, f.psg ? "psg" : "ym2151");
  EXPECT_EQ(j["text"].string, f.text);
  expect_number(j["index"], note, f.index, "index");
  expect_number(j["register"], !note, f.reg, "register");
  expect_number(j["tick"], true, static_cast<double>(f.tick), "tick");
  expect_number(j["file_s"], true, static_cast<double>(f.tick) / rate, "file_s");
  expect_number(j["pass"], true, 1, "pass");
  expect_number(j["start_s"], true, f.start_s, "start_s");
  expect_number(j["end_s"], note, f.end_s, "end_s");
  expect_number(j["volume"], note && f.psg, f.volume, "volume");
  expect_number(j["asked_hz"], note, f.asked_hz, "asked_hz");
  expect_number(j["played_hz"], f.kind == report::FindingKind::clamped, f.played_hz, "played_hz");
  expect_number(j["share"], note, f.share, "share");
  expect_number(j["loudness"], note, f.loudness, "loudness");
  expect_number(j["weight"], note, f.weight, "weight");
  expect_number(j["writes"], !note, f.writes, "writes");
}

void expect_findings(const json::Value& list, const std::vector<report::Finding>& found,
                     uint16_t rate) {
  ASSERT_EQ(list.type, json::Type::array);
  ASSERT_EQ(list.size(), found.size());
  for (size_t i = 0; i < found.size(); ++i) expect_finding(list[i], found[i], rate);
}

// A file, the machine it plays on, and what its JSON has.
struct JsonCase {
  const char* name;
  std::function<std::vector<uint8_t>()> file;
  const char* sim;                           // TALLOP_SIM's words
  const char* saaym;                         // nullptr: none
  bool twin;                                 // a run with V1 beside the plain one
  std::vector<std::pair<int, int>> volumes;  // PSG voice, the volume its note asks
  std::vector<std::string> finding_kinds;    // those in the JSON, sorted
  std::vector<std::string> advice_kinds;
};

// Every change a PSG note can meet, on voices of its own one after the
// other (voice 13 beside voice 0), and a write to timer B's register.
std::vector<uint8_t> every_change() {
  zsm::Stream s;
  s.ym(0x12, 0x80);
  uint8_t r0 = 0, r13 = 4 * 13;
  s.psg(r0, 0x9D).psg(r0 + 1, 0x04).psg(r0 + 3, PULSE_HALF).psg(r0 + 2, 0xFF);
  s.psg(r13, 0x9D).psg(r13 + 1, 0x04).psg(r13 + 3, PULSE_HALF).psg(r13 + 2, 0xFF).delay(20);
  s.psg(r0 + 2, 0xC0).psg(r13 + 2, 0xC0);
  psg_note(s, 3, 1181, PULSE_HALF, 10, 12);
  psg_note(s, 1, 1181, SAWTOOTH, 63, 10);
  psg_note(s, 2, 1181, 0x10, 40, 10);
  psg_note(s, 4, 1181, NOISE, 63, 10);
  psg_note(s, 5, 40, PULSE_HALF, 63, 10);
  s.delay(2).end();
  return zsm::build({}, s);
}

// What it has, with a run with V1 beside it or without.
const std::vector<std::pair<int, int>> EVERY_CHANGE_VOLUMES = {{0, 63}, {13, 63}, {3, 10}, {1, 63},
                                                               {2, 40}, {4, 63},  {5, 63}};
const std::vector<std::string> EVERY_CHANGE_FINDINGS = {"clamped", "dropped", "held-back", "noise",
                                                        "pulse",   "silent",  "waveform"};
const std::vector<std::string> EVERY_CHANGE_ADVICE = {"move-voice", "tick-rate", "v1",
                                                      "volume-steps"};

std::vector<uint8_t> fm_note() {
  zsm::Stream s;
  s.ym({{0x28, 0x4A}, {0x08, 0x78}}).delay(20).ym(0x08, 0x00).delay(2).end();
  return zsm::build({}, s);
}

const JsonCase JSON_CASES[] = {
    {"EveryChangeOfANoteBesideARunWithV1", every_change, "", nullptr, true, EVERY_CHANGE_VOLUMES,
     EVERY_CHANGE_FINDINGS, EVERY_CHANGE_ADVICE},
    {"EveryChangeOfANoteWithoutARunWithV1", every_change, "", nullptr, false, EVERY_CHANGE_VOLUMES,
     EVERY_CHANGE_FINDINGS, EVERY_CHANGE_ADVICE},
    // Thirteen at once: voice 12 finds no channel free.
    {"NoChannelFree",
     [] { return zsm::build({}, staggered(13, 0, 30)); },
     "",
     nullptr,
     false,
     {{12, 63}},
     {"dropped"},
     {"no-free-channel", "tick-rate"}},
    // The card's YM2151 at 4 MHz and SAAYM's Y0: every FM note higher, and
    // timer B loaded for the other clock.
    {"AnFmNoteAndTheTickSource",
     fm_note,
     "ym=4000000",
     "A220 I5 Y0 S0",
     false,
     {},
     {"clamped"},
     {"tick-source"}},
    {"ThePcm",
     [] { return zsm::build({}, pcm_stream(), pcm_bytes()); },
     "",
     nullptr,
     false,
     {},
     {},
     {"tick-rate"}},
};

class JsonForTools : public Report, public ::testing::WithParamInterface<JsonCase> {};

// The JSON as written beside the page, read as a tool reads it, against
// the findings, advice and PCM starts the report computes.
TEST_P(JsonForTools, HoldsWhatTheReportComputes) {
  const JsonCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(sim::parse_config(c.sim, cfg, error)) << error;
  std::string path = zsm::write_temp_file(c.file());
  report::Analysis shared;
  if (c.twin) {
    setenv("SAAYM", "V1", 1);
    shared = play_file(path);
  }
  if (c.saaym) {
    setenv("SAAYM", c.saaym, 1);
  } else {
    unsetenv("SAAYM");
  }
  report::Analysis a = play_file(path);
  unsetenv("SAAYM");
  std::string html = zsm::temp_path("json-tools.html");
  ASSERT_TRUE(report::write_report(html, a, c.twin ? &shared : nullptr, error)) << error;
  if (c.twin) a.v1 = report::compare_v1(a, shared);
  std::ifstream in(html.substr(0, html.size() - 5) + ".json");
  json::Value doc = parsed(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(doc.type, json::Type::object);

  EXPECT_EQ(doc["schema"].number, report::JSON_SCHEMA);
  const uint16_t rate = a.ticks.asked_hz;
  ASSERT_GT(rate, 0);
  expect_number(doc["file_length_s"], true, static_cast<double>(a.ticks.ticks) / rate,
                "file_length_s");
  expect_number(doc["card_length_s"], true, (a.ticks.last_tick_end - a.ticks.first_tick) / 1e12,
                "card_length_s");

  std::vector<report::Finding> found = report::findings(a);
  expect_findings(doc["findings"], found, rate);
  std::vector<std::string> kinds;
  for (const report::Finding& f : found) kinds.push_back(finding_kind_name(f.kind));
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  EXPECT_EQ(kinds, c.finding_kinds);
  // The volume each PSG finding gives is the one its note asks.
  for (const report::Finding& f : found) {
    if (!f.psg) continue;
    auto v = std::find_if(c.volumes.begin(), c.volumes.end(),
                          [&](const std::pair<int, int>& x) { return x.first == f.index; });
    ASSERT_NE(v, c.volumes.end()) << f.text;
    EXPECT_EQ(f.volume, v->second) << f.text;
  }
  // The run with V1, its findings in the same form; none without it.
  if (c.twin) {
    expect_findings(doc["v1_findings"], report::findings(shared), rate);
    EXPECT_EQ(doc["v1"].type, json::Type::object);
  } else {
    EXPECT_TRUE(doc["v1_findings"].is_null());
    EXPECT_TRUE(doc["v1"].is_null());
  }

  std::vector<report::Advice> change = report::advice(a);
  const json::Value& advice = doc["advice"];
  ASSERT_EQ(advice.size(), change.size());
  kinds.clear();
  for (size_t i = 0; i < change.size(); ++i) {
    const report::Advice& x = change[i];
    const json::Value& j = advice[i];
    SCOPED_TRACE(x.text);
    expect_keys(j, ADVICE_KEYS);
    kinds.push_back(advice_kind_name(x.kind));
    EXPECT_EQ(j["kind"].string, kinds.back());
    EXPECT_EQ(j["text"].string, x.text);
    std::vector<int> voices;
    for (const json::Value& v : j["voices"].items) voices.push_back(static_cast<int>(v.number));
    EXPECT_EQ(j["voices"].is_null(), x.voices.empty());
    EXPECT_EQ(voices, x.voices);
    expect_number(j["channel"], x.channel >= 0, x.channel, "channel");
    expect_number(j["notes"], x.tallied, x.sound.notes, "notes");
    expect_number(j["seconds"], x.tallied, x.sound.seconds, "seconds");
    // What each kind counts, from the figures themselves.
    switch (x.kind) {
      case report::AdviceKind::move_voice:
        EXPECT_NE(x.text.find(" to PSG " + std::to_string(x.channel) + " ("), std::string::npos);
        [[fallthrough]];
      case report::AdviceKind::no_free_channel:
        ASSERT_EQ(x.voices.size(), 1u);
        EXPECT_TRUE(x.tallied);
        EXPECT_EQ(x.sound.notes, psg(a, x.voices[0]).dropped.notes);
        EXPECT_NEAR(x.sound.seconds, psg(a, x.voices[0]).dropped.seconds, EPS_S);
        break;
      case report::AdviceKind::v1: {
        // From the run with V1; without one, every note the card drops
        // (these files never sound more than twelve voices at once).
        report::Tally want = a.v1.kept;
        if (!a.v1.known) {
          for (int v : x.voices) {
            want.notes += psg(a, v).dropped.notes;
            want.seconds += psg(a, v).dropped.seconds;
          }
        }
        EXPECT_TRUE(x.tallied);
        EXPECT_EQ(x.sound.notes, want.notes);
        EXPECT_NEAR(x.sound.seconds, want.seconds, EPS_S);
        break;
      }
      case report::AdviceKind::volume_steps:
        for (int v : x.voices)
          EXPECT_GT(psg(a, v).silent.seconds + psg(a, v).volume_steps_merged, 0) << v;
        break;
      case report::AdviceKind::tick_source:
      case report::AdviceKind::tick_rate:
        EXPECT_TRUE(x.voices.empty());
        EXPECT_FALSE(x.tallied);
        break;
    }
  }
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, c.advice_kinds);

  // Each PCM start with its card time and its file time.
  const json::Value* pcm = doc.find("pcm");
  EXPECT_EQ(pcm != nullptr, report::has_pcm(a));
  if (!pcm) return;
  const json::Value& list = (*pcm)["list"];
  ASSERT_EQ(list.size(), a.pcm.starts.size());
  ASSERT_FALSE(a.pcm.starts.empty());
  for (size_t i = 0; i < list.size(); ++i) {
    const report::PcmStart& st = a.pcm.starts[i];
    const json::Value& j = list[i];
    SCOPED_TRACE(i);
    expect_keys(j, PCM_START_KEYS);
    int64_t tick = report::tick_at(a.ticks, st.at);
    ASSERT_GE(tick, 0);
    expect_number(j["start_s"], true, st.at / 1e12, "start_s");
    expect_number(j["tick"], true, static_cast<double>(tick), "tick");
    expect_number(j["file_s"], true, static_cast<double>(tick) / rate, "file_s");
    expect_number(j["pass"], true, 1, "pass");
    expect_number(j["instrument"], true, st.instrument, "instrument");
    expect_number(j["end_s"], st.known, st.end / 1e12, "end_s");
    EXPECT_EQ(j["ended"].string, st.known ? report::pcm_end_word(st.ended) : "");
    EXPECT_EQ(j["ended"].is_null(), !st.known);
    EXPECT_EQ(j["text"].string, report::pcm_start_words(st));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, JsonForTools, ::testing::ValuesIn(JSON_CASES),
                         [](const ::testing::TestParamInfo<JsonCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
