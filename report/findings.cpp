#include "findings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <utility>

#include "card/psg_choices.h"
#include "hw/pc.h"
#include "hw/saa1099.h"
#include "hw/saaym.h"
#include "hw/vera.h"
#include "hw/ym2151.h"
#include "pcm.h"
#include "ticks.h"
#include "timing/tick_timer.h"
#include "words.h"

namespace report {

namespace {

constexpr double PS_PER_S = 1e12;
// The PC's timer input (hw/pc.h), as the rates are worked out.
constexpr double PIT_HZ = PIT_INPUT_HZ;
// A tick rate that far off the asked one is worth a word.
constexpr double RATE_OFF = 0.001;
// How far from the asked rate the advice looks for header rates.
constexpr double NEAR_RATES = 0.05;

// The SAA1099 clocks SAAYM's S0 and S1 name, and the point between them.
constexpr uint32_t SAA_CLOCK_MIDWAY_HZ = (CARD_SAA_CLOCK_7_16MHZ_HZ + CARD_SAA_CLOCK_8MHZ_HZ) / 2;
// The card's lowest audible amplitude step starts at this PSG volume.
constexpr int FIRST_AUDIBLE_VOLUME = 16;
// Shorter than this, a note is heard as a click, not as a note.
constexpr double HEARD_SHORTEST_S = 0.05;
// Times printed to the hundredth that are the same.
constexpr double SAME_TIME_S = 0.005;

double at_s(sim::Picos t) {
  return static_cast<double>(t) / PS_PER_S;
}

// The asked piece of a voice sounding at t, or none.
const Piece* piece_at(const std::vector<Piece>& pieces, sim::Picos t) {
  // Finds the first piece that starts after t, so the one before it is the only candidate. Pieces
  // are half-open: with [0, 10) and [20, 30), t = 20 gives the second, while t = 10 steps back to
  // the first and fails the end test, so it gives none.
  auto it = std::upper_bound(pieces.begin(), pieces.end(), t,
                             [](sim::Picos v, const Piece& p) { return v < p.from; });
  if (it == pieces.begin()) return nullptr;
  --it;
  return t < it->to ? &*it : nullptr;
}

// piece_at for moments asked in order of time: each search goes on from
// where the last ended. The same answers as piece_at.
class PieceCursor {
 public:
  explicit PieceCursor(const std::vector<Piece>& pieces) : pieces_(&pieces) {}
  const Piece* at(sim::Picos t) {
    const std::vector<Piece>& p = *pieces_;
    if (next_ > 0 && p[next_ - 1].from > t) return piece_at(p, t);
    while (next_ < p.size() && p[next_].from <= t) ++next_;
    if (next_ == 0) return nullptr;
    return t < p[next_ - 1].to ? &p[next_ - 1] : nullptr;
  }

 private:
  const std::vector<Piece>* pieces_;
  size_t next_ = 0;  // the pieces that begin at or before the last moment asked
};

// The sum of every voice's asked level (in the voices' order) at each of
// the moments, which are in order of time: one sweep of every voice's pieces.
std::vector<double> asked_levels_at(const Analysis& a, const std::vector<sim::Picos>& moments) {
  std::vector<double> sums(moments.size(), 0.0);
  for (const VoiceFigures& f : a.voices) {
    PieceCursor c(f.asked);
    for (size_t i = 0; i < moments.size(); ++i) {
      const Piece* p = c.at(moments[i]);
      if (p) sums[i] += p->level();
    }
  }
  return sums;
}

// The file's time first, as a tracker shows it, then the card's where they
// differ (its start-up and its timer's error are in it); added to s.
void add_when(std::string& s, const Finding& f) {
  if (f.tick < 0) {
    s += format("%.2f s on the card", f.start_s);
    return;
  }
  if (f.file.pass > 1) {
    s += "pass ";
    s += std::to_string(f.file.pass);
    s += ", ";
  }
  s += format("%.2f s", f.file.s);
  s += " (tick ";
  s += count(static_cast<uint64_t>(f.tick));
  if (std::fabs(f.file.s - f.start_s) >= SAME_TIME_S || f.file.pass > 1) {
    s += format("; %.2f s on the card", f.start_s);
  }
  s += ")";
}

// A port as SAAYM's A takes it: 220.
std::string hex_port(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// A pitch, added to s: "A4 (440 Hz)".
void add_pitch(std::string& s, double v) {
  s += note_name(v);
  s += " (";
  s += hz(v);
  s += ")";
}

// Made in one string, piece by piece: a long song has tens of thousands.
std::string describe(const Finding& f) {
  std::string s;
  s.reserve(160);
  add_when(s, f);
  s += ", ";
  s += f.voice;
  s += ": ";
  if (f.kind == FindingKind::held_back || f.kind == FindingKind::noise) {
    s += f.kind == FindingKind::held_back ? "timer writes not passed to the chip"
                                          : "noise, played at the SAA1099's own rate";
    return s;
  }
  if (f.asked_hz > 0) {
    add_pitch(s, f.asked_hz);
  } else {
    s += "a note";
  }
  switch (f.kind) {
    case FindingKind::dropped:
      s += " dropped, for ";
      s += secs(f.end_s - f.start_s);
      s += ": the card has no channel for it";
      break;
    case FindingKind::silent:
      s += " silent, for ";
      s += secs(f.end_s - f.start_s);
      s += ": too soft for the SAA1099's amplitude steps";
      break;
    case FindingKind::clamped:
      s += " asked, ";
      add_pitch(s, f.played_hz);
      s += " played: outside the SAA1099's range";
      break;
    case FindingKind::waveform:
      s += " in another waveform, played as the SAA1099's square wave (or tone)";
      break;
    case FindingKind::pulse:
      s += " at another pulse width, played at 50 %";
      break;
    case FindingKind::noise:
    case FindingKind::held_back:
      break;
  }
  return s;
}

// These words go into the JSON as the value of "kind", so tools that read it depend on their
// spelling. Note the hyphen in "held-back", where the enumerator has an underscore.
const char* kind_word(FindingKind k) {
  switch (k) {
    case FindingKind::dropped:
      return "dropped";
    case FindingKind::silent:
      return "silent";
    case FindingKind::clamped:
      return "clamped";
    case FindingKind::waveform:
      return "waveform";
    case FindingKind::pulse:
      return "pulse";
    case FindingKind::noise:
      return "noise";
    case FindingKind::held_back:
      return "held-back";
  }
  return "";
}

// The kinds a note's flags hold, most audible first (at most six; a long
// song asks this of every note).
struct Kinds {
  FindingKind kind[6];
  size_t n = 0;
  void add(FindingKind k) { kind[n++] = k; }
  const FindingKind* begin() const { return kind; }
  const FindingKind* end() const { return kind + n; }
  size_t size() const { return n; }
};

Kinds kinds_of(uint16_t flags) {
  Kinds out;
  if (flags & LOST_DROPPED) out.add(FindingKind::dropped);
  if (flags & LOST_SILENT) out.add(FindingKind::silent);
  if (flags & (CHANGED_LOW | CHANGED_HIGH)) out.add(FindingKind::clamped);
  if (flags & CHANGED_WAVEFORM) out.add(FindingKind::waveform);
  if (flags & CHANGED_PULSE) out.add(FindingKind::pulse);
  if (flags & CHANGED_NOISE) out.add(FindingKind::noise);
  return out;
}

// How much of a note a listener loses, by kind: all of it when it is not
// heard or heard at another pitch; less when only its colour changes.
double severity(FindingKind k) {
  switch (k) {
    case FindingKind::dropped:
    case FindingKind::silent:
    case FindingKind::clamped:
      return 1;
    case FindingKind::waveform:
      return 0.5;
    case FindingKind::pulse:
    case FindingKind::noise:
      return 0.25;
    case FindingKind::held_back:
      return 0;
  }
  return 0;
}

// Pieces of two voices sound at one moment.
bool overlap(const std::vector<Piece>& a, const std::vector<Piece>& b) {
  size_t i = 0, j = 0;
  // Walks both sorted lists once, passing whichever piece ends before the other starts. Using <=
  // lets touching pieces pass: [0, 10) and [10, 20) do not overlap.
  while (i < a.size() && j < b.size()) {
    if (a[i].to <= b[j].from) {
      ++i;
    } else if (b[j].to <= a[i].from) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

std::vector<Piece> merged(std::vector<Piece> a, const std::vector<Piece>& b) {
  a.insert(a.end(), b.begin(), b.end());
  // Restores the order by start that overlap() needs. voice_advice() merges lists only after
  // overlap() found them apart, so the result has no overlapping pieces either.
  std::sort(a.begin(), a.end(), [](const Piece& x, const Piece& y) { return x.from < y.from; });
  return a;
}

// Lists each in order of time, one after another in v (each ends where the
// next begins: ends), made one list in order: merged a pair at a time, as
// each voice's moments come in order already.
void merge_runs(std::vector<sim::Picos>& v, std::vector<size_t> ends) {
  while (ends.size() > 1) {
    std::vector<size_t> merged_ends;
    size_t begin = 0;
    for (size_t i = 0; i < ends.size(); i += 2) {
      if (i + 1 < ends.size()) {
        std::inplace_merge(v.begin() + static_cast<std::ptrdiff_t>(begin),
                           v.begin() + static_cast<std::ptrdiff_t>(ends[i]),
                           v.begin() + static_cast<std::ptrdiff_t>(ends[i + 1]));
      }
      begin = ends[std::min(i + 1, ends.size() - 1)];
      merged_ends.push_back(begin);
    }
    ends.swap(merged_ends);
  }
}

// The most PSG voices asked at once at a level the card can sound: after
// each start, the starts so far less the ends up to it (an end at the
// moment of a start comes first: one voice's next piece is no second voice).
int most_psg_at_once(const Analysis& a) {
  std::vector<sim::Picos> starts, ends;
  std::vector<size_t> voice_ends;
  for (const VoiceFigures& f : a.voices) {
    if (!f.psg) continue;
    for (const Piece& p : f.asked) {
      if (std::lround(p.level() * PSG_VOLUME_MAX) < FIRST_AUDIBLE_VOLUME) continue;
      starts.push_back(p.from);
      ends.push_back(p.to);
    }
    voice_ends.push_back(starts.size());
  }
  merge_runs(starts, voice_ends);
  merge_runs(ends, voice_ends);
  int most = 0;
  size_t ended = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    while (ended < ends.size() && ends[ended] <= starts[i]) ++ended;
    most = std::max(most, static_cast<int>(i + 1 - ended));
  }
  return most;
}

// Whether voices 12-15 ask to sound, at a level the card can sound, while
// voices 0-11 leave a channel silent: what V1 would give them.
bool others_find_room(const Analysis& a) {
  struct Edge {
    sim::Picos at;
    int step;  // +1 a start, -1 an end
    bool other;
  };
  std::vector<Edge> edges;
  for (const VoiceFigures& f : a.voices) {
    if (!f.psg) continue;
    for (const Piece& p : f.asked) {
      if (std::lround(p.level() * PSG_VOLUME_MAX) < FIRST_AUDIBLE_VOLUME) continue;
      edges.push_back({p.from, 1, f.index >= PSG_VOICES_DRIVEN});
      edges.push_back({p.to, -1, f.index >= PSG_VOICES_DRIVEN});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
    return x.at != y.at ? x.at < y.at : x.step < y.step;
  });
  int owners = 0, others = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    (edges[i].other ? others : owners) += edges[i].step;
    bool moment_ends = i + 1 == edges.size() || edges[i + 1].at != edges[i].at;
    if (moment_ends && others > 0 && owners < SAA_ALL_CHANNELS) return true;
  }
  return false;
}

std::string channel_name(int c) {
  return "SAA1099 " + std::to_string(c / SAA_CHANNELS) + ", ch. " +
         std::to_string(c % SAA_CHANNELS);
}

Advice advice_item(AdviceKind kind, std::string text) {
  Advice x;
  x.kind = kind;
  x.text = std::move(text);
  return x;
}

void voice_advice(const Analysis& a, std::vector<Advice>& out) {
  // Voices the card has no channel for, the most dropped first.
  std::vector<const VoiceFigures*> dropped;
  for (const VoiceFigures& f : a.voices) {
    if (f.psg && !f.on_card && f.dropped.notes > 0) dropped.push_back(&f);
  }
  if (dropped.empty()) return;
  // V1 is about them all, in the voices' order (before the sort).
  std::vector<int> all;
  Tally all_dropped;
  for (const VoiceFigures* d : dropped) {
    all.push_back(d->index);
    all_dropped.notes += d->dropped.notes;
    all_dropped.seconds += d->dropped.seconds;
  }
  std::stable_sort(dropped.begin(), dropped.end(),
                   [](const VoiceFigures* x, const VoiceFigures* y) {
                     return x->dropped.seconds > y->dropped.seconds;
                   });
  // What sounds on each channel: its own voice's asks, and those of the
  // voices moved onto it (a list of its own only once one is).
  std::vector<const std::vector<Piece>*> channel(SAA_ALL_CHANNELS);
  std::vector<std::vector<Piece>> moved(SAA_ALL_CHANNELS);
  for (int c = 0; c < SAA_ALL_CHANNELS; ++c) channel[c] = &a.voices[c].asked;
  for (const VoiceFigures* d : dropped) {
    int free = -1;
    for (int c = 0; c < SAA_ALL_CHANNELS && free < 0; ++c) {
      if (!overlap(*channel[c], d->asked)) free = c;
    }
    Advice x;
    if (free < 0) {
      x = advice_item(AdviceKind::no_free_channel,
                      d->name +
                          " sounds while every channel's voice does: no channel is free for " +
                          "all of it (" + notes(d->dropped.notes) + ", " +
                          secs(d->dropped.seconds) + " dropped)");
    } else {
      moved[free] = merged(*channel[free], d->asked);
      channel[free] = &moved[free];
      x = advice_item(AdviceKind::move_voice,
                      "Move " + d->name + " to PSG " + std::to_string(free) + " (" +
                          channel_name(free) + "), which is silent whenever " + d->name +
                          " sounds: that keeps its " + notes(d->dropped.notes) + " (" +
                          secs(d->dropped.seconds) + " of sound)");
      x.channel = free;
    }
    x.voices = {d->index};
    x.tallied = true;
    x.sound = d->dropped;
    out.push_back(x);
  }
  if (a.facts.shared) return;
  // SAAYM's V1, where it keeps more: from the run with it where there was
  // one, else from what the file asks.
  const std::string v1 =
      "Or play with SAAYM=V1 (V1 beside the other letters, or alone): voices 0-11 keep their "
      "channels and the card gives the ones they leave silent to voices 12-15; here ";
  int most = most_psg_at_once(a);
  const V1Figures& f = a.v1;
  Advice x = advice_item(AdviceKind::v1, v1);
  x.voices = all;
  if (f.known) {
    if (!v1_keeps_more(f)) return;
    std::string what = "at most " + std::to_string(most) + " sound at once, so it keeps every note";
    if (f.kept.notes < f.dropped.notes || f.lost.notes > 0) {
      what = "up to " + std::to_string(most) + " sound at once, and it keeps " +
             count(f.kept.notes) + " of the " + notes(f.dropped.notes) + " dropped whole and " +
             secs(f.kept.seconds) + " of their " + secs(f.dropped.seconds) + " of sound";
    }
    if (f.lost.notes > 0) {
      what += ", but loses " + notes(f.lost.notes) + " (" + secs(f.lost.seconds) +
              ") that the card plays without it";
    }
    x.text += what;
    x.tallied = true;
    x.sound = f.kept;
  } else if (others_find_room(a)) {
    // Without the run, what it keeps is known only where it keeps it all.
    x.tallied = most <= SAA_ALL_CHANNELS;
    if (x.tallied) x.sound = all_dropped;
    x.text +=
        "at most " + std::to_string(most) + " sound at once, so " +
        (most <= SAA_ALL_CHANNELS ? std::string("it keeps every note")
                                  : std::string("it keeps what sounds while voices 0-11 leave a "
                                                "channel silent"));
  } else {
    return;
  }
  out.push_back(x);
}

void volume_advice(const Analysis& a, std::vector<Advice>& out) {
  // The voices whose volumes the card does not tell apart.
  std::vector<int> voices;
  for (const VoiceFigures& f : a.voices) {
    if (f.psg && (f.silent.seconds > 0 || f.volume_steps_merged > 0)) voices.push_back(f.index);
  }
  if (voices.empty()) return;
  std::string steps;
  int groups = 0;
  for (int v = 0; v < 64;) {
    int last = v;
    while (last + 1 < 64 && SAA_VOLUME_TABLE[last + 1] == SAA_VOLUME_TABLE[v]) ++last;
    if (!steps.empty()) steps += ", ";
    steps += last == v ? std::to_string(v) : std::to_string(v) + "-" + std::to_string(last);
    if (SAA_VOLUME_TABLE[v] == 0) steps += " (silent)";
    ++groups;
    v = last + 1;
  }
  Advice x = advice_item(AdviceKind::volume_steps, "The card tells " + std::to_string(groups) +
                                                       " PSG volume steps apart: " + steps +
                                                       "; volumes within one step sound the same");
  x.voices = voices;
  out.push_back(x);
}

// Where the file did not get the card's source, how it would.
void source_advice(const Analysis& a, std::vector<Advice>& out) {
  const TickFigures& t = a.ticks;
  const RunFacts& f = a.facts;
  for (const TickMissed& m : t.missed) {
    std::string line = "IRQ " + std::to_string(f.card_irq);
    switch (m.kind) {
      case TickMiss::none:
        break;
      case TickMiss::line_not_found:
        // With a base port only the chips SAAYM gives a clock for are driven.
        out.push_back(advice_item(AdviceKind::tick_source,
                                  "SAAYM=A" + hex_port(f.card_port) + " I" +
                                      std::to_string(f.card_irq) + " Y" +
                                      std::to_string(y_of_clock(f.ym_clock_hz)) + " S" +
                                      std::to_string(f.saa_clock_hz < SAA_CLOCK_MIDWAY_HZ ? 0 : 1) +
                                      " names the card by hand, its timer B on " + line +
                                      ": the detection did not find the line"));
        break;
      case TickMiss::no_line_named:
      case TickMiss::line_not_served:
      case TickMiss::wrong_line:
        out.push_back(advice_item(
            AdviceKind::tick_source,
            f.card_irq == 0 ? std::string("The card's timer B is wired to no line: SAAYM's I0 (or "
                                          "none) has the system timer tick")
                            : "SAAYM's I" + std::to_string(f.card_irq) + " names " + line +
                                  ", the line the card's timer B is wired to"));
        break;
      case TickMiss::clock:
        out.push_back(advice_item(AdviceKind::tick_source,
                                  std::string(f.detected ? "SAAYM's A and I with " : "SAAYM's ") +
                                      "Y" + std::to_string(y_of_clock(f.ym_clock_hz)) +
                                      " gives the card's YM2151 clock, " +
                                      format("%.6f MHz", f.ym_clock_hz / 1e6) +
                                      ": timer B then ticks at " + format("%.2f Hz", t.right_hz) +
                                      " for the file's " + std::to_string(t.asked_hz) + " Hz"));
        break;
    }
  }
}

// The rate the system timer plays rate at: its input over the whole
// divisor (below TICK_MIN_SYSTEM_TIMER_HZ the BIOS's own rate, whatever is asked).
double system_timer_hz(uint16_t rate) {
  if (rate < TICK_MIN_SYSTEM_TIMER_HZ) return PIT_HZ / PIT_FULL_COUNT;
  uint32_t per = rate > TICK_MAX_INTERRUPT_HZ ? TICK_MAX_INTERRUPT_HZ : rate;
  double interrupts = PIT_HZ / static_cast<uint32_t>(PIT_HZ / per);
  // Above the most interrupts a second, each serves the ticks due: the
  // rate asked, to the input clock's precision.
  return rate > TICK_MAX_INTERRUPT_HZ ? rate : interrupts;
}

double timer_b_hz(uint32_t clock_hz, uint16_t rate) {
  if (rate > TICK_MAX_INTERRUPT_HZ) return rate;
  return clock_hz /
         (static_cast<double>(YM_TIMER_B_STEP_CLOCKS) * timer_b_steps_for(clock_hz, rate));
}

// What to do about a tick rate the source misses: on timer B, the whole
// hertz a ZSM header can hold near the rate that it plays closely, and the
// system timer, with the SAAYM that selects it on this card (without A the
// detection decides the source, whatever I says).
void rate_advice(const Analysis& a, std::vector<Advice>& out) {
  const TickFigures& t = a.ticks;
  // Where the source is not the card's, that is what to change first.
  if (!t.known || t.asked_hz == 0 || !t.missed.empty()) return;
  // The source's own rate: what it plays when nothing delays it.
  double hz = t.source_hz != 0 ? t.source_hz : t.measured_hz;
  double error = hz / t.asked_hz - 1;
  if (hz == 0 || std::fabs(error) <= RATE_OFF) return;
  const RunFacts& f = a.facts;
  bool timer_b = t.timer_b;
  std::string line = std::string(timer_b ? "Timer B" : "The system timer") + " cannot tick at " +
                     std::to_string(t.asked_hz) + " Hz" +
                     (timer_b ? " at " + format("%.6f MHz", f.ym_clock_hz / 1e6) : "") +
                     ": it ticks at " + format("%.2f Hz", hz) + " (" +
                     format("%.2f", std::fabs(error) * 100) + " % " +
                     (error > 0 ? "fast" : "slow") + ").";
  if (!timer_b) {
    out.push_back(advice_item(AdviceKind::tick_rate, line));
    return;
  }
  std::string close;
  int found = 0;
  uint16_t lowest = static_cast<uint16_t>(std::ceil(t.asked_hz * (1 - NEAR_RATES)));
  uint16_t highest = static_cast<uint16_t>(std::floor(t.asked_hz * (1 + NEAR_RATES)));
  for (uint32_t r = std::max<uint16_t>(lowest, 1); r <= highest && r <= UINT16_MAX; ++r) {
    double plays = timer_b_hz(f.ym_clock_hz, static_cast<uint16_t>(r));
    if (std::fabs(plays / r - 1) > RATE_OFF) continue;
    close += (found++ ? ", " : "") + std::to_string(r) + " Hz (" + format("%.2f", plays) + ")";
  }
  line += found ? " Header rates within " + format("%.0f", NEAR_RATES * 100) +
                      " % that it plays to within 0.1 %: " + close + "."
                : " No header rate within " + format("%.0f", NEAR_RATES * 100) +
                      " % plays to within 0.1 % on it.";
  line += " The system timer plays " + std::to_string(t.asked_hz) + " Hz at " +
          format("%.2f Hz", system_timer_hz(t.asked_hz)) + ": SAAYM=A" + hex_port(f.card_port) +
          " I0 Y" + std::to_string(y_of_clock(f.ym_clock_hz)) + " S" +
          std::to_string(f.saa_clock_hz < SAA_CLOCK_MIDWAY_HZ ? 0 : 1) + " selects it";
  out.push_back(advice_item(AdviceKind::tick_rate, line));
}

}  // namespace

std::string note_name(double v) {
  static const char* const names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
  if (v <= 0) return "?";
  long midi = std::lround(69 + 12 * std::log2(v / 440.0));
  // Integer division rounds toward zero, so negative numbers are shifted by 11 first to round
  // down. 69 gives octave 4 and index 9, A4; -1 gives octave -2 and index 11, B-2. The double
  // modulo below keeps the index from going negative.
  long octave = midi >= 0 ? midi / 12 - 1 : (midi - 11) / 12 - 1;
  return std::string(names[((midi % 12) + 12) % 12]) + std::to_string(octave);
}

std::vector<Finding> findings(const Analysis& a) {
  // As many as they will be: a long song has tens of thousands.
  size_t total = a.held_back.size();
  for (const VoiceFigures& f : a.voices) {
    for (const Note& n : f.notes) total += kinds_of(n.flags).size();
  }
  // The sound asked at each moment a finding's note starts, all voices
  // together, worked out for all of them in one sweep.
  std::vector<sim::Picos> starts;
  std::vector<size_t> voice_ends;
  for (const VoiceFigures& f : a.voices) {
    for (const Note& n : f.notes) {
      if (n.flags != 0) starts.push_back(n.from);
    }
    voice_ends.push_back(starts.size());
  }
  merge_runs(starts, voice_ends);
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const std::vector<double> levels = asked_levels_at(a, starts);
  std::vector<Finding> out;
  out.reserve(total);
  TickCursor ticks(a.ticks);
  for (const VoiceFigures& f : a.voices) {
    // A voice's notes come in order of time: the search for each goes on
    // from the last.
    PieceCursor own_pieces(f.asked);
    size_t start = 0;
    for (const Note& n : f.notes) {
      if (n.flags == 0) continue;
      const Piece* own = own_pieces.at(n.from);
      if (starts[start] > n.from) start = 0;
      while (starts[start] < n.from) ++start;
      double all = levels[start];
      double share = own && all > 0 ? own->level() / all : 0;
      // How loud the card sounds the note asked (or would, where it drops
      // it): its amplitude step for the asked volume, out of the chip's 15.
      double loudness = 1;
      int volume = -1;
      if (f.psg && own) {
        volume = static_cast<int>(std::lround(own->level() * PSG_VOLUME_MAX));
        loudness = (SAA_VOLUME_TABLE[volume] & SAA_AMPLITUDE_LEFT_MASK) /
                   static_cast<double>(SAA_AMPLITUDE_MAX);
      }
      for (FindingKind k : kinds_of(n.flags)) {
        Finding x;
        x.kind = k;
        x.voice = f.name;
        x.psg = f.psg;
        x.index = f.index;
        x.volume = volume;
        x.start_s = at_s(n.from);
        x.end_s = at_s(n.to);
        x.tick = ticks.at(n.from);
        x.file = file_time(a.ticks, x.tick);
        x.asked_hz = n.hz;
        x.played_hz = k == FindingKind::clamped ? n.played_hz : 0;
        x.share = share;
        x.loudness = loudness;
        x.weight = severity(k) * loudness * (x.end_s - x.start_s);
        x.text = describe(x);
        out.push_back(std::move(x));
      }
    }
  }
  for (const HeldBack& h : a.held_back) {
    Finding x;
    x.kind = FindingKind::held_back;
    x.voice = "YM2151 register " + hex2(h.reg);
    x.reg = h.reg;
    x.writes = h.count;
    x.start_s = x.end_s = at_s(h.first_at);
    x.tick = tick_at(a.ticks, h.first_at);
    x.file = file_time(a.ticks, x.tick);
    x.text = describe(x) + " (" + count(h.count) + " writes)";
    out.push_back(std::move(x));
  }
  // What is heard most comes first: the loud and long. A note too short or
  // too soft to be heard as one comes after every other, and the timer
  // writes, which are no notes, last. Weights are compared in whole steps
  // (a millionth), so that rounding in the last digits never reorders ties.
  // The order is worked out on a small key of each, and the findings then
  // put in it where they are (no second list of them).
  struct Rank {
    int tier;
    long long weight;
    double start_s;
    size_t at;
  };
  std::vector<Rank> ranks;
  ranks.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const Finding& f = out[i];
    int tier = f.kind == FindingKind::held_back                            ? 2
               : f.end_s - f.start_s < HEARD_SHORTEST_S || f.loudness <= 0 ? 1
                                                                           : 0;
    ranks.push_back(Rank{tier, std::llround(f.weight * 1e6), f.start_s, i});
  }
  std::stable_sort(ranks.begin(), ranks.end(), [](const Rank& x, const Rank& y) {
    if (x.tier != y.tier) return x.tier < y.tier;
    if (x.weight != y.weight) return x.weight > y.weight;
    return x.start_s < y.start_s;
  });
  // Place k takes the finding ranked k, a cycle of places at a time.
  std::vector<bool> placed(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (placed[i]) continue;
    Finding first = std::move(out[i]);
    for (size_t k = i;;) {
      placed[k] = true;
      size_t from = ranks[k].at;
      if (from == i) {
        out[k] = std::move(first);
        break;
      }
      out[k] = std::move(out[from]);
      k = from;
    }
  }
  return out;
}

std::vector<Advice> advice(const Analysis& a) {
  std::vector<Advice> out;
  voice_advice(a, out);
  volume_advice(a, out);
  source_advice(a, out);
  rate_advice(a, out);
  return out;
}

Verdict verdict(const Analysis& a) {
  return Verdict{findings(a), advice(a)};
}

namespace {

std::string tally_json(const Tally& t) {
  return "{\"notes\":" + std::to_string(t.notes) + ",\"seconds\":" + json_number(t.seconds) + "}";
}

}  // namespace

std::string v1_json(const V1Figures& f) {
  if (!f.known) return "null";
  std::string j = "{\"shown\":" + std::string(v1_keeps_more(f) ? "true" : "false") +
                  ",\"dropped\":" + tally_json(f.dropped) + ",\"kept\":" + tally_json(f.kept) +
                  ",\"lost\":" + tally_json(f.lost) + ",\"voices\":[";
  for (size_t i = 0; i < f.voices.size(); ++i) {
    const V1Voice& v = f.voices[i];
    j += std::string(i ? "," : "") + "\n{\"voice\":\"PSG " + std::to_string(v.index) +
         "\",\"kept\":" + tally_json(v.kept) + ",\"lost\":" + tally_json(v.lost) + "}";
  }
  return j + "]}";
}

namespace {

const char* advice_kind_word(AdviceKind k) {
  switch (k) {
    case AdviceKind::move_voice:
      return "move-voice";
    case AdviceKind::no_free_channel:
      return "no-free-channel";
    case AdviceKind::v1:
      return "v1";
    case AdviceKind::volume_steps:
      return "volume-steps";
    case AdviceKind::tick_source:
      return "tick-source";
    case AdviceKind::tick_rate:
      return "tick-rate";
  }
  return "";
}

// Every finding has every key; what does not apply to its kind is null.
// Added to j piece by piece: a long song has tens of thousands.
void append_finding_json(std::string& j, const Finding& f) {
  bool note = f.kind != FindingKind::held_back;
  // The keys' lengths known where they are written, not counted each time.
  auto number = [&](std::string_view key, bool applies, double v) {
    j += key;
    if (applies) {
      append_json_number(j, v);
    } else {
      j += "null";
    }
  };
  auto integer = [&](std::string_view key, bool applies, int64_t v) {
    j += key;
    if (applies) {
      char buf[24];
      j.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    } else {
      j += "null";
    }
  };
  j += "{\"kind\":\"";
  j += kind_word(f.kind);
  j += "\",\"voice\":";
  append_json_string(j, f.voice);
  j += ",\"chip\":";
  j += f.psg ? "\"psg\"" : "\"ym2151\"";
  integer(",\"index\":", f.index >= 0, f.index);
  integer(",\"register\":", f.reg >= 0, f.reg);
  if (f.tick < 0) {
    j += ",\"file_s\":null,\"pass\":null";
  } else {
    number(",\"file_s\":", true, f.file.s);
    integer(",\"pass\":", true, f.file.pass);
  }
  integer(",\"tick\":", f.tick >= 0, f.tick);
  number(",\"start_s\":", true, f.start_s);
  number(",\"end_s\":", note, f.end_s);
  integer(",\"volume\":", f.volume >= 0, f.volume);
  number(",\"asked_hz\":", note, f.asked_hz);
  number(",\"played_hz\":", f.kind == FindingKind::clamped, f.played_hz);
  number(",\"share\":", note, f.share);
  number(",\"loudness\":", note, f.loudness);
  number(",\"weight\":", note, f.weight);
  integer(",\"writes\":", !note, f.writes);
  j += ",\"text\":";
  append_json_string(j, f.text);
  j += "}";
}

// The JSON goes out as it is made, a few findings at a time, so that a long
// song's (megabytes) is never held whole.
constexpr size_t JSON_CHUNK = 1 << 16;

void write_findings_list(std::ostream& out, std::string& j, const std::vector<Finding>& found) {
  j += "[";
  for (size_t i = 0; i < found.size(); ++i) {
    j += i ? ",\n" : "\n";
    append_finding_json(j, found[i]);
    if (j.size() >= JSON_CHUNK) {
      out << j;
      j.clear();
    }
  }
  j += "]";
}

std::string advice_json(const Advice& x) {
  std::string voices = "null";
  if (!x.voices.empty()) {
    voices = "[";
    for (size_t i = 0; i < x.voices.size(); ++i)
      voices += std::string(i ? "," : "") + std::to_string(x.voices[i]);
    voices += "]";
  }
  return "{\"kind\":" + json_string(advice_kind_word(x.kind)) + ",\"voices\":" + voices +
         ",\"channel\":" + json_integer_or_null(x.channel >= 0, x.channel) +
         ",\"notes\":" + json_integer_or_null(x.tallied, x.sound.notes) +
         ",\"seconds\":" + json_number_or_null(x.tallied, x.sound.seconds) +
         ",\"text\":" + json_string(x.text) + "}";
}

}  // namespace

std::string findings_json(const Analysis& a, const Analysis* with_v1) {
  if (!with_v1) return findings_json(a, verdict(a), nullptr);
  const Verdict v1 = verdict(*with_v1);
  return findings_json(a, verdict(a), &v1);
}

std::string findings_json(const Analysis& a, const Verdict& v, const Verdict* with_v1) {
  std::ostringstream out;
  write_findings_json(out, a, v, with_v1);
  return out.str();
}

void write_findings_json(std::ostream& out, const Analysis& a, const Verdict& v,
                         const Verdict* with_v1) {
  write_findings_json_start(out, a, v.findings);
  write_findings_json_v1(out, with_v1 ? &with_v1->findings : nullptr);
  write_findings_json_end(out, a, v);
}

void write_findings_json_start(std::ostream& out, const Analysis& a,
                               const std::vector<Finding>& found) {
  std::string j =
      "{\"title\":" + json_string(a.facts.title) + ",\"schema\":" + std::to_string(JSON_SCHEMA);
  // Without ticks the song has no length in either clock.
  j += ",\"file_length_s\":" + json_number_or_null(a.ticks.known, file_length_s(a.ticks)) +
       ",\"card_length_s\":" +
       json_number_or_null(a.ticks.known,
                           static_cast<double>(a.ticks.last_tick_end - a.ticks.first_tick) / 1e12);
  j += ",\"findings\":";
  write_findings_list(out, j, found);
  out << j;
}

void write_findings_json_v1(std::ostream& out, const std::vector<Finding>* found) {
  std::string j = ",\n\"v1_findings\":";
  if (found) {
    write_findings_list(out, j, *found);
  } else {
    j += "null";
  }
  out << j;
}

void write_findings_json_end(std::ostream& out, const Analysis& a, const Verdict& v) {
  std::string j = ",\n\"advice\":[";
  const std::vector<Advice>& change = v.advice;
  for (size_t i = 0; i < change.size(); ++i)
    j += std::string(i ? "," : "") + "\n" + advice_json(change[i]);
  j += "]";
  j += pcm_json(a);
  j += ",\n\"ticks\":" + ticks_json(a.ticks) + ",\n\"v1\":" + v1_json(a.v1) + "}\n";
  out << j;
}

}  // namespace report
