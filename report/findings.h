// Where the card changes the music and what the musician could change: each
// finding with its time and voice, ranked by how much of it is heard (loud
// and long first), and the advice that follows from them. On
// the page, in the JSON beside it (for tools) and, the first few, in the
// summary.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "analysis.h"

namespace report {

enum class FindingKind {
  dropped,    // a note the card has no channel for
  silent,     // a note on a channel that stays silent (too soft)
  clamped,    // a note outside the SAA1099's range, played at its edge
  waveform,   // sawtooth or triangle played as a square wave, or noise as a tone
  pulse,      // a pulse width other than 50 %, played at 50 %
  noise,      // noise played at the SAA1099's own rate
  held_back,  // YM2151 timer writes not passed to the chip
};

struct Finding {
  FindingKind kind = FindingKind::dropped;
  std::string voice;  // "PSG 13", "FM 2"; the register for held-back writes
  // The voice as numbers: index is the PSG voice (0-15) or the YM2151
  // channel (0-7); held-back writes have none (-1) and their register in
  // reg (-1 for the others).
  bool psg = false;
  int index = -1;
  int reg = -1;
  // The PSG volume (0-63) asked at the note's start; -1 for FM channels and
  // held-back writes.
  int volume = -1;
  uint32_t writes = 0;  // held-back writes: how many
  double start_s = 0;
  double end_s = 0;
  // The tick it starts in, from the song's first (0); -1 before it or
  // without ticks; and that moment in the file's own clock (the delays from
  // the first stream byte at the header's rate, in its pass): what a
  // tracker shows. start_s and end_s are the card's, from the run's start.
  int64_t tick = -1;
  FileTime file;
  double asked_hz = 0;
  double played_hz = 0;  // clamped notes: what the card sounded instead
  // The note's share of all the sound asked when it starts (levels summed):
  // how much of the music then it is.
  double share = 0;
  // How loud the card sounds it, or would: the SAA1099 amplitude step of
  // its asked volume over the chip's full scale (1 for FM).
  double loudness = 0;
  // What the ranking goes by: loudness times length, in full for a note
  // lost or out of tune, less for one whose colour changes. A note shorter
  // than 50 ms or below the card's quietest step never heads the list; the
  // timer writes come last.
  double weight = 0;
  std::string text;  // one line, for people
};

// Every finding, what is heard most first (ties: the earlier).
std::vector<Finding> findings(const Analysis& a);

enum class AdviceKind {
  move_voice,       // a dropped voice onto a channel free whenever it sounds
  no_free_channel,  // a dropped voice that no channel is free for
  v1,               // SAAYM's V1, where it keeps more
  volume_steps,     // the PSG volumes the card tells apart
  tick_source,      // the SAAYM that gives the file the card's tick source
  tick_rate,        // a tick rate the source misses: header rates, the system timer
};

struct Advice {
  AdviceKind kind = AdviceKind::move_voice;
  std::vector<int> voices;  // the PSG voices it is about, ascending; empty: none in particular
  int channel = -1;         // move_voice: the SAA1099 channel (chip x 6 + channel); -1 otherwise
  // The sound it is about, where counted: what moving the voice or V1
  // keeps, what no free channel leaves dropped.
  bool tallied = false;
  Tally sound;
  std::string text;  // one line, for people
};

// What to change, in the order the summary gives it: voices that could
// move to channels that are free whenever they sound (or SAAYM's V1), the
// PSG volumes the card tells apart, where the file did not get the card's
// tick source the SAAYM setting that gives it, and for a tick rate timer B
// misses, the header rates near it that timer B plays and the SAAYM that
// selects the system timer.
std::vector<Advice> advice(const Analysis& a);

// The findings and the advice of one analysis, worked out once for all
// that shows them: the summary, the page and the JSON.
struct Verdict {
  std::vector<Finding> findings;
  std::vector<Advice> advice;
};
Verdict verdict(const Analysis& a);

// What V1 keeps and loses against the plain mapping, voice by voice, as a
// JSON object (null where no run with V1 was made): "shown" says whether
// the page has the run with V1.
std::string v1_json(const V1Figures& f);
// The JSON's form, for tools: it goes up whenever a key is removed, renamed
// or changes its meaning, not when one is added (docs/report.md).
constexpr int JSON_SCHEMA = 1;

// The findings, the advice, the PCM and other extension data where the file
// has them (pcm_json), the ticks (ticks_json) and V1's figures (v1_json) as
// JSON; with with_v1 (the same file played with SAAYM's V1) that run's
// findings too.
std::string findings_json(const Analysis& a, const Analysis* with_v1 = nullptr);
std::string findings_json(const Analysis& a, const Verdict& v, const Verdict* with_v1);
// The same, written to out as it is made.
void write_findings_json(std::ostream& out, const Analysis& a, const Verdict& v,
                         const Verdict* with_v1);
// ... in its three parts, one after the other, for a writer that lets go of
// each list of findings once it is written: up to and with the findings,
// the run with V1's (found; null where none was made), the rest.
void write_findings_json_start(std::ostream& out, const Analysis& a,
                               const std::vector<Finding>& found);
void write_findings_json_v1(std::ostream& out, const std::vector<Finding>* found);
void write_findings_json_end(std::ostream& out, const Analysis& a, const Verdict& v);

// A pitch as a note name: A4, C#5 (the nearest).
std::string note_name(double hz);

}  // namespace report
