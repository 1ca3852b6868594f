#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "card/psg_choices.h"
#include "findings.h"
#include "hw/saa1099.h"
#include "page_files.h"
#include "pcm.h"
#include "summary.h"
#include "ticks.h"
#include "words.h"

namespace report {

std::string url_escape(const std::string& name) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F as well. A
  // space becomes %20, and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One pass over the input, so the ampersands it writes are not escaped again. Single quotes stay
// as they are: use the result as text or inside double-quoted attributes.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // Goes on after the inserted text, so a replacement that contains the placeholder is not
  // expanded again and the loop ends. from must not be empty, since an empty string is found at
  // every position.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Pitch as the roll draws it: hundredths of a MIDI note number (A4 = 6900).
long midi_cents(double f) {
  // Stands for "no pitch", and keeps log2 away from zero.
  if (f <= 0) return 0;
  // A semitone is 100 and an octave 1200: 880 Hz gives 8100.
  return std::lround(6900 + 1200 * std::log2(f / 440.0));
}

// A JSON string that cannot close the script element it is in.
std::string script_string(const std::string& s) {
  std::string j = json_string(s);
  replace_all(j, "<", "\\u003c");
  return j;
}

// The page's data is written as strings of packed whole numbers, a few
// characters each where a JSON array would take a number and a comma: each
// character carries 5 bits of a number, least significant first, with 32
// added where more follow, as one of 64 characters that need no escape in
// a JSON string (roll.js reads them back). A page of a long song holds
// hundreds of thousands of them.
class Packed {
 public:
  void put(uint64_t v) {
    do {
      unsigned group = v & 31;
      v >>= 5;
      digit(group | (v ? 32 : 0));
    } while (v);
  }
  // One character for a number of 6 bits (0-63), none following it.
  void digit(unsigned v) {
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    out_ += digits[v & 63];
  }
  // Signed numbers folded onto the unsigned ones: 0, -1, 1, -2 ...
  void put_signed(int64_t v) {
    put(v < 0 ? (static_cast<uint64_t>(-(v + 1)) << 1) | 1 : static_cast<uint64_t>(v) << 1);
  }
  std::string json() const { return "\"" + out_ + "\""; }

 private:
  std::string out_;
};

// Strings each written once, in a list, and named by their place in it.
class Words {
 public:
  uint64_t of(const std::string& word) {
    auto known = at_.emplace(word, list_.size());
    if (known.second) list_.push_back(word);
    return known.first->second;
  }
  std::string json() const {
    std::string j = "[";
    for (size_t i = 0; i < list_.size(); ++i) j += (i ? "," : "") + script_string(list_[i]);
    return j + "]";
  }

 private:
  std::vector<std::string> list_;
  std::unordered_map<std::string, size_t> at_;  // the place of each, for the lookup alone
};

// The roll's time axis: the file's own clock, in the song's ticks (a
// moment is the tick it falls in, as the findings give it), or where no
// tick came or the header gives no rate, the card's in ms.
struct Axis {
  explicit Axis(const TickFigures& t) : ticks(t), cursor(t) {}
  const TickFigures& ticks;
  // The roll asks lane by lane, each in order of time.
  mutable TickCursor cursor;
  bool file() const { return ticks.known && ticks.asked_hz != 0; }
  uint64_t at(sim::Picos t) const {
    if (!file()) return static_cast<uint64_t>(t / sim::PS_PER_MS);
    // A piece mostly starts where the last one ended.
    if (t != last_t) {
      last_t = t;
      last_at = static_cast<uint64_t>(std::max<int64_t>(cursor.at(t), 0));
    }
    return last_at;
  }
  mutable sim::Picos last_t = UINT64_MAX;
  mutable uint64_t last_at = 0;
};

// A piece as the roll draws it: its units on the axis, its pitch in cents
// (for the PCM's lane, the instrument), its level in %, what the card makes
// of it, and its waveform register + 1, twice over, + 1 for noise.
struct RollPiece {
  uint64_t from = 0, to = 0;
  long pitch = 0, level = 0;
  uint64_t flags = 0, shape = 0;
};

// midi_cents of the last pitch asked: a lane's pieces share few pitches.
struct MidiCents {
  double hz = 0;
  long cents = 0;
  long of(double f) {
    if (f != hz) {
      hz = f;
      cents = midi_cents(f);
    }
    return cents;
  }
};

RollPiece roll_piece(const Piece& p, const Axis& axis, bool asked, MidiCents& pitch) {
  RollPiece r;
  r.from = axis.at(p.from);
  r.to = axis.at(p.to);
  r.pitch = pitch.of(p.hz);
  r.level = std::lround(100 * p.level());
  r.flags = asked ? p.flags : 0;
  r.shape = (asked && p.shape != NO_SHAPE ? p.shape + 1u : 0u) * 2 + (p.noise ? 1 : 0);
  return r;
}

// What roll.js keeps of a piece from the one before it in its lane; what
// changed follows the piece's first character, whose 6 bits say what it is.
constexpr unsigned PIECE_GAP = 1;     // the units from the last one's end (else it starts there)
constexpr unsigned PIECE_LENGTH = 2;  // its length (else the last one's)
constexpr unsigned PIECE_PITCH = 4;   // the step in pitch (else the same pitch)
constexpr unsigned PIECE_LEVEL = 8;   // its level (else the same)
constexpr unsigned PIECE_FLAGS = 16;  // what the card makes of it (else the same)
constexpr unsigned PIECE_SHAPE = 32;  // its waveform and noise (else the same)

// A lane's pieces, in order: only what changes from one to the next.
class LanePacker {
 public:
  void add(RollPiece p) {
    p.from = std::max(p.from, last_.to);
    p.to = std::max(p.to, p.from);
    unsigned head =
        (p.from != last_.to ? PIECE_GAP : 0) | (p.to - p.from != last_length_ ? PIECE_LENGTH : 0) |
        (p.pitch != last_.pitch ? PIECE_PITCH : 0) | (p.level != last_.level ? PIECE_LEVEL : 0) |
        (p.flags != last_.flags ? PIECE_FLAGS : 0) | (p.shape != last_.shape ? PIECE_SHAPE : 0);
    out_.digit(head);
    if (head & PIECE_GAP) out_.put(p.from - last_.to);
    if (head & PIECE_LENGTH) out_.put(p.to - p.from);
    if (head & PIECE_PITCH) out_.put_signed(p.pitch - last_.pitch);
    if (head & PIECE_LEVEL) out_.put(static_cast<uint64_t>(p.level));
    if (head & PIECE_FLAGS) out_.put(p.flags);
    if (head & PIECE_SHAPE) out_.put(p.shape);
    last_length_ = p.to - p.from;
    last_ = p;
  }
  std::string json() const { return out_.json(); }

 private:
  Packed out_;
  RollPiece last_;
  uint64_t last_length_ = 0;
};

std::string packed_pieces(const std::vector<RollPiece>& pieces) {
  LanePacker out;
  for (const RollPiece& p : pieces) out.add(p);
  return out.json();
}

// Packed as they are read: a lane of a long song has tens of thousands.
std::string packed_pieces(const std::vector<Piece>& pieces, const Axis& axis, bool asked) {
  LanePacker out;
  MidiCents pitch;
  for (const Piece& p : pieces) out.add(roll_piece(p, axis, asked, pitch));
  return out.json();
}

// The card's time (ms from the run's start) at the start of every tick and
// at the song's end, each as the change in the step from the one before
// (the timer's steps are alike, so most are 0): the roll puts the card's
// moments (the playhead, a click, the hover's card time) on the file's axis
// by them, as the findings' card times are their ticks'. None where the
// axis is the card's.
std::string card_times(const Axis& axis) {
  const TickFigures& t = axis.ticks;
  Packed out;
  if (!axis.file()) return out.json();
  // Each tick's start: that of the serving that took it.
  std::vector<sim::Picos> starts(t.ticks + 1, t.last_tick_end);
  for (auto s = t.serves.rbegin(); s != t.serves.rend(); ++s) {
    uint32_t taken = std::max<uint32_t>(s->taken, 1);
    for (uint32_t k = s->first; k < s->first + taken && k < t.ticks; ++k) starts[k] = s->at;
  }
  int64_t last = 0, step = 0;
  for (sim::Picos at : starts) {
    int64_t ms = static_cast<int64_t>(at / sim::PS_PER_MS);
    out.put_signed(ms - last - step);
    step = ms - last;
    last = ms;
  }
  return out.json();
}

// The PCM's lane: each start (the units from the last, to its end, its
// instrument, whether the block has it, and its words by their place in
// the list of them), and the stretches it sounds as pieces whose pitch is
// the instrument.
std::string pcm_lane(const PcmFigures& p, const Axis& axis) {
  Packed starts;
  Words words;
  std::vector<RollPiece> sound;
  MidiCents pitch;
  uint64_t last = 0;
  for (const PcmStart& st : p.starts) {
    uint64_t at = std::max(axis.at(st.at), last);
    starts.put(at - last);
    starts.put(std::max(axis.at(st.end), at) - at);
    starts.put(st.instrument);
    starts.put(st.known ? 1 : 0);
    starts.put(words.of(pcm_start_words(st, " \u00b7 ")));
    last = at;
    for (const Piece& piece : st.sound) {
      RollPiece r = roll_piece(piece, axis, true, pitch);
      r.pitch = st.instrument;
      r.flags = LOST_DROPPED;
      r.shape = 0;
      sound.push_back(r);
    }
  }
  std::stable_sort(sound.begin(), sound.end(),
                   [](const RollPiece& x, const RollPiece& y) { return x.from < y.from; });
  return "{\"starts\":" + starts.json() + ",\"words\":" + words.json() +
         ",\"sound\":" + packed_pieces(sound) + "}";
}

// Where the page goes as it is made: a string, or a file that the string
// is handed to a part at a time (the roll's lanes are most of a long song's
// page, and need not all be held at once).
class PageOut {
 public:
  explicit PageOut(std::ostream* file = nullptr) : file_(file) {}
  std::string& text() { return text_; }
  void operator+=(const std::string& s) { text_ += s; }
  void operator+=(const char* s) { text_ += s; }
  // What is made so far to the file, where there is one.
  void pass_on() {
    if (!file_) return;
    file_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  std::ostream* file_;
  std::string text_;
};

// The roll's data: the axis (units a second, whether they are the file's
// ticks, the song's length in them, the ticks in which the stream began
// again at the loop point and the one in which it read it, the card's
// times), the SAA1099's
// lowest and highest pitch, every voice that sounds (its pieces asked and
// played) and the PCM's lane. With plain (the page's other set, the file
// as the card plays it), a lane that is the same in both says 0 in its
// place: it is plain's.
struct RollLanes {
  std::vector<std::string> names, asked, played;
  std::string pcm;
};

// Added to the page lane by lane as each is made; keep (for the run with
// V1 to be set beside) holds them too.
void append_roll_data(PageOut& page, const Analysis& a, const RollLanes* plain, RollLanes* keep) {
  Axis axis(a.ticks);
  std::string card = card_times(axis);
  const TickFigures& t = a.ticks;
  std::string& js = page.text();
  auto number = [&](int64_t v) { js += std::to_string(v); };
  js += "{\"rate\":";
  number(axis.file() ? t.asked_hz : 1000);
  js += ",\"file\":";
  js += axis.file() ? "true" : "false";
  js += ",\"length\":";
  js += std::to_string(axis.file() ? static_cast<uint64_t>(t.ticks) : axis.at(a.facts.end));
  js += ",\"loopTick\":";
  number(t.loop_tick);
  js += ",\"passes\":[";
  for (size_t i = 0; i < t.pass_starts.size(); ++i) {
    if (i) js += ",";
    number(t.pass_starts[i]);
  }
  js += "],\"card\":";
  js += card;
  js += ",\"saaLo\":";
  number(midi_cents(a.saa_lowest_hz));
  js += ",\"saaHi\":";
  number(midi_cents(a.saa_highest_hz));
  js += ",\"voices\":[";
  size_t k = 0;
  for (const VoiceFigures& f : a.voices) {
    if (f.asked.empty() && f.played.empty()) continue;
    std::string asked = packed_pieces(f.asked, axis, true);
    std::string played = packed_pieces(f.played, axis, false);
    // The same lane in the other set, by its name.
    const size_t none = static_cast<size_t>(-1);
    size_t same = none;
    if (plain) {
      auto it = std::find(plain->names.begin(), plain->names.end(), f.name);
      if (it != plain->names.end()) same = static_cast<size_t>(it - plain->names.begin());
    }
    bool asked_same = same != none && plain->asked[same] == asked;
    bool played_same = same != none && plain->played[same] == played;
    if (k) js += ",";
    js += "{\"name\":\"";
    js += f.name;
    js += "\",\"psg\":";
    js += f.psg ? "true" : "false";
    js += ",\"onCard\":";
    js += f.on_card ? "true" : "false";
    js += ",\"asked\":";
    js += asked_same ? std::string("0") : asked;
    js += ",\"played\":";
    js += played_same ? std::string("0") : played;
    js += "}";
    ++k;
    if (keep) {
      keep->names.push_back(f.name);
      keep->asked.push_back(std::move(asked));
      keep->played.push_back(std::move(played));
    }
    page.pass_on();
  }
  js += "]";
  if (!a.pcm.starts.empty()) {
    std::string pcm = pcm_lane(a.pcm, axis);
    js += ",\"pcm\":";
    js += plain && plain->pcm == pcm ? std::string("0") : pcm;
    if (keep) keep->pcm = std::move(pcm);
  }
  js += "}";
}

// The dash means that the figure cannot apply to this kind of voice, the 0 that it applies and
// nothing was lost. voice_rows() inserts text before the closing tag, so what this returns must
// end in exactly "</td>".
std::string tally_cell(const Tally& t, bool applies) {
  if (!applies) return "<td class=na>&ndash;</td>";
  if (t.seconds <= 0 && t.notes == 0) return "<td class=zero>0</td>";
  return "<td class=bad>" + count(t.notes) + " / " + secs(t.seconds) + "</td>";
}

// A voice the file asks to sound or the card sounds.
bool sounds(const VoiceFigures& f) {
  return f.asked_seconds > 0 || f.played_seconds > 0;
}

// The voices left out of the table, and whether the file writes to them.
std::string unused_voices(const Analysis& a) {
  std::string silent, written;
  for (const VoiceFigures& f : a.voices) {
    if (sounds(f)) continue;
    // Picks the list to add to. The same sounds() test decides on the table's rows, so a voice
    // appears either there or in one of these two lists.
    std::string& list = f.writes > 0 ? written : silent;
    list += (list.empty() ? "" : ", ") + f.name;
  }
  std::string out;
  if (!written.empty())
    out += "<p>Written to but never asked to sound, left out: " + written + ".</p>\n";
  if (!silent.empty()) out += "<p>Not used by the file, left out: " + silent + ".</p>\n";
  return out;
}

std::string voice_rows(const Analysis& a) {
  std::string rows;
  for (const VoiceFigures& f : a.voices) {
    if (!sounds(f)) continue;
    rows += "<tr>";
    rows += "<th>" + f.name + "</th>";
    std::string where;
    if (f.psg && f.channels != 0 && f.channels != 1u << f.index) {
      // Shared channels: each that sounded it, as chip/channel.
      for (int c = 0; c < SAA_ALL_CHANNELS; ++c) {
        if (!(f.channels & (1u << c))) continue;
        where += (where.empty() ? "SAA1099 " : ", ") + std::to_string(c / SAA_CHANNELS) + "/" +
                 std::to_string(c % SAA_CHANNELS);
      }
    } else if (f.psg) {
      where = f.on_card ? "SAA1099 " + std::to_string(f.index / SAA_CHANNELS) + ", ch. " +
                              std::to_string(f.index % SAA_CHANNELS)
                        : "none";
    } else {
      where = "YM2151, ch. " + std::to_string(f.index);
    }
    rows += "<td>" + where + "</td>";
    rows += "<td>" + count(f.writes) + "</td>";
    rows += "<td>" + secs(f.asked_seconds) + "</td><td>" + count(f.asked_notes) + "</td>";
    rows += "<td>" + secs(f.played_seconds) + "</td><td>" + count(f.played_notes) + "</td>";
    rows += tally_cell(f.dropped, f.psg);
    rows += tally_cell(f.silent, true);
    std::string low = tally_cell(f.low, true);
    std::string high = tally_cell(f.high, true);
    if (f.low.seconds > 0 && !f.low_asked.empty()) {
      low.insert(low.size() - 5, "<br><small>" + hz_range(f.low_asked) + "<br>&rarr; " +
                                     hz_range(f.low_played) + "</small>");
    }
    if (f.high.seconds > 0 && !f.high_asked.empty()) {
      high.insert(high.size() - 5, "<br><small>" + hz_range(f.high_asked) + "<br>&rarr; " +
                                       hz_range(f.high_played) + "</small>");
    }
    rows += low + high;
    rows += tally_cell(f.waveform, f.psg);
    rows += tally_cell(f.pulse, f.psg);
    rows += tally_cell(f.noise, f.psg);
    if (f.psg && f.on_card) {
      rows += "<td" + std::string(f.volume_steps_merged ? " class=bad>" : ">") +
              count(f.volume_steps_merged) + " of " + count(f.volume_steps) + "</td>";
      rows += "<td>" + count(f.asked_levels) + " &rarr; " + count(f.played_levels) + "</td>";
    } else {
      rows += "<td class=na>&ndash;</td><td class=na>&ndash;</td>";
    }
    rows += "</tr>\n";
  }
  return rows;
}

// What V1 keeps and what it costs, voice by voice, where a run with it was
// made.
std::string v1_rows(const Analysis& a, bool shown) {
  const V1Figures& f = a.v1;
  if (!f.known) return "";
  auto cell = [](const Tally& t) {
    if (t.notes == 0 && t.seconds == 0) return std::string("<td>&ndash;</td>");
    return "<td>" + count(t.notes) + " / " + secs(t.seconds) + "</td>";
  };
  std::string lost = f.lost.notes == 0 && f.lost.seconds == 0
                         ? std::string("it loses nothing the card plays without it")
                         : "it loses " + notes(f.lost.notes) + " (" + secs(f.lost.seconds) +
                               ") that the card plays without it";
  std::string s =
      "<h2>With <code>SAAYM=V1</code></h2>\n<p>With V1 voices 0-11 keep their channels "
      "and the card gives the ones they leave silent to voices 12-15. Of the " +
      notes(f.dropped.notes) + " the card drops as it plays the file, V1 plays " +
      count(f.kept.notes) + " whole and " + secs(f.kept.seconds) + " of their " +
      secs(f.dropped.seconds) + " of sound; " + lost +
      (shown ? "." : ". It keeps nothing more here: the page has no run with it.") +
      " A note counts as dropped when any part of it is.</p>\n";
  if (f.voices.empty()) return s;
  s += "<table class=small><tr><th>voice</th><th>kept with V1: whole notes / sound</th><th>lost "
       "with V1: notes / sound</th></tr>\n";
  for (const V1Voice& v : f.voices) {
    s += "<tr><th>PSG " + std::to_string(v.index) + "</th>" + cell(v.kept) + cell(v.lost) +
         "</tr>\n";
  }
  return s + "</table>\n";
}

std::string held_rows(const Analysis& a) {
  if (a.held_back.empty()) return "<p>Every stream write to the YM2151 reached the chip.</p>\n";
  std::string s =
      "<table class=small><tr><th>register</th><th>writes not passed on</th><th>values</th></tr>\n";
  for (const HeldBack& h : a.held_back) {
    s += "<tr><td>" + hex2(h.reg) + "</td><td>" + count(h.count) + "</td><td>";
    for (size_t i = 0; i < h.values.size(); ++i) s += (i ? ", " : "") + hex2(h.values[i]);
    s += "</td></tr>\n";
  }
  return s + "</table>\n";
}

std::string tick_rows(const Analysis& a) {
  const TickFigures& t = a.ticks;
  std::string s = "<table class=small>\n";
  auto row = [&](const std::string& k, const std::string& v) {
    s += "<tr><th>" + k + "</th><td>" + v + "</td></tr>\n";
  };
  if (!t.known) {
    s = "<p>No tick came.</p>\n" + s;
    row("tick times are for", html_escape(t.machine));
    return s + "</table>\n";
  }
  row("tick source", html_escape(t.source));
  if (t.foreground_ticks > 0) {
    row("ticks served by the foreground's look at timer B's flag",
        count(t.foreground_ticks) + " of " + count(t.ticks));
  }
  for (const TickMissed& m : t.missed) row("what the file did not get", html_escape(m.text));
  row("the file's tick rate", t.asked_hz ? std::to_string(t.asked_hz) + " Hz" : "unknown");
  if (t.source_hz > 0) {
    row("the source's rate and period",
        format("%.3f Hz", t.source_hz) + ", " + format("%.3f ms", 1000 * t.period_s));
  }
  row("ticks per second on the card", format("%.3f Hz", t.measured_hz));
  row("tempo error", t.asked_hz ? format("%+.3f %%", 100 * t.error) : "&ndash;");
  row("the song's ticks", count(t.ticks));
  row("time in interrupt context per tick interrupt, mean / longest",
      format("%.3f ms", 1000 * t.mean_work_s) + " / " + format("%.3f ms", 1000 * t.longest_work_s));
  row("tick interrupts whose work outlasts the period",
      count(t.over_period) + " of " + count(t.serves.size()));
  if (t.delay_s > 0) {
    row("the song plays longer than at the source's rate",
        format("%.3f s", t.delay_s) + " (" + format("%.1f %%", 100 * t.delay_fraction) + ")");
  }
  row("tick times are for", html_escape(t.machine));
  s += "</table>\n";
  if (t.over.empty()) return s;
  s += "<details><summary>The " + count(t.over.size()) +
       " tick interrupts that outlasted the period</summary>\n<table "
       "class=small><tr><th>time</th><th>tick</th>"
       "<th>ticks played</th><th>time in interrupt context</th><th>period</th></tr>\n";
  for (const TickServe& o : t.over) {
    double work = static_cast<double>(o.end - o.at) / static_cast<double>(sim::PS_PER_S);
    s += "<tr><td>" + format("%.3f s", static_cast<double>(o.at) / sim::PS_PER_S) + "</td><td>" +
         count(o.first) + "</td><td>" + count(o.taken) + (o.foreground ? " (foreground)" : "") +
         "</td><td>" + format("%.3f ms", 1000 * work) + "</td><td>" +
         format("%.3f ms", 1000 * t.period_s) + "</td></tr>\n";
  }
  return s + "</table></details>\n";
}

// The PCM and the other extension data, where the file has them.
std::string pcm_rows(const Analysis& a) {
  if (!has_pcm(a) && !has_other_extensions(a)) return "";
  std::string s = has_pcm(a) ? "<h2>PCM and other extension data, not played</h2>\n"
                             : "<h2>Extension data, not played</h2>\n";
  const PcmFigures& p = a.pcm;
  if (has_pcm(a)) {
    s += "<p>" + html_escape(pcm_line(a)) + ".";
    if (!p.starts.empty())
      s += " The roll's last lane, PCM, marks each start on its instrument's row and shows as a "
           "red bar the time its sample sounds (fainter is quieter).";
    s += "</p>\n<table class=small>\n";
    auto row = [&](const std::string& k, const std::string& v) {
      s += "<tr><th>" + k + "</th><td>" + v + "</td></tr>\n";
    };
    row("the PCM block", p.block.offset == 0
                             ? std::string("none (the header's PCM offset is 0)")
                             : "at offset " + count(p.block.offset) + ", " +
                                   count(p.block.instruments) + " instruments in its table");
    std::string damage = pcm_damage_text(p);
    if (!damage.empty()) row("what is wrong with it", html_escape(damage));
    row("commands on extension channel 0",
        count(p.channel.commands) + " commands of " + count(p.channel.bytes) +
            " bytes: " + count(p.control_writes) + " control writes (" + count(p.fifo_resets) +
            (p.fifo_resets == 1 ? " FIFO reset), " : " FIFO resets), ") + count(p.rate_writes) +
            " rate writes, " + count(p.starts.size()) + " starts" +
            (p.undefined_bytes ? ", " + count(p.undefined_bytes) + " bytes it does not define"
                               : std::string()));
    row("sample sound", secs(p.seconds));
    s += "</table>\n";
    if (!p.table.empty()) {
      s += "<table class=small><tr><th>instrument</th><th>format</th><th>bytes</th><th>in the "
           "file</th><th>loops from</th><th>starts</th><th>sound</th></tr>\n";
      for (size_t k = 0; k < p.table.size(); ++k) {
        const PcmInstrument& e = p.table[k];
        uint32_t starts = 0;
        double sound = 0;
        for (const PcmStart& st : p.starts) {
          if (st.instrument != k) continue;
          ++starts;
          sound += st.seconds;
        }
        s += "<tr><td>" + std::to_string(k) + "</td><td>" + pcm_geometry_words(e.geometry) +
             "</td><td>" + count(e.length) + "</td><td>" + count(e.bytes_in_file) + "</td><td>" +
             (pcm_loops(e) ? count(e.loop_point) : std::string("&ndash;")) + "</td><td>" +
             count(starts) + "</td><td>" + secs(sound) + "</td></tr>\n";
      }
      s += "</table>\n";
    }
    if (!p.starts.empty()) {
      s += "<details><summary>The " + count(p.starts.size()) +
           " starts</summary>\n<table class=small><tr><th>time</th><th>tick</th>"
           "<th>instrument</th><th>rate</th><th>volume</th><th>until</th><th>sound</th></tr>\n";
      for (const PcmStart& st : p.starts) {
        int64_t tick = tick_at(a.ticks, st.at);
        s += "<tr><td>" + format("%.3f s", static_cast<double>(st.at) / sim::PS_PER_S) +
             "</td><td>" +
             (tick >= 0 ? count(static_cast<uint64_t>(tick)) : std::string("&ndash;")) +
             "</td><td>" + std::to_string(st.instrument) +
             (st.known ? (st.loops ? " (looped)" : "") : " (not in the block)") + "</td><td>" +
             std::to_string(st.rate) + " (" + hz(pcm_rate_hz(st.rate)) + ")</td><td>" +
             std::to_string(st.volume) + "</td><td>" +
             (st.known ? format("%.3f s", static_cast<double>(st.end) / sim::PS_PER_S) + ", " +
                             pcm_end_word(st.ended)
                       : std::string("&ndash;")) +
             "</td><td>" + secs(st.seconds) + "</td></tr>\n";
      }
      s += "</table></details>\n";
    }
  }
  if (has_other_extensions(a)) {
    s += "<table class=small><tr><th>extension channel</th><th>commands</th><th>bytes</th></tr>\n";
    for (int c = 1; c < ZSM_EXT_CHANNELS; ++c) {
      const ExtensionTally& t = a.extensions[c];
      if (t.commands == 0) continue;
      s += "<tr><td>" + std::to_string(c) + " (" + extension_channel_name(c) + ")</td><td>" +
           count(t.commands) + "</td><td>" + count(t.bytes) + "</td></tr>\n";
    }
    s += "</table>\n";
  }
  return s;
}

}  // namespace

namespace {

// A figure as the table prints it to the hundredth, as a whole number of
// hundredths (so that the page shows what the summary would).
uint64_t hundredths(double v) {
  std::string text = format("%.2f", std::max(v, 0.0));
  text.erase(text.find('.'), 1);
  return std::stoull(text);
}

// The advice, then every finding, heaviest first. The table's rows are
// made by findings.js from their data, a few bytes each (a long song has
// tens of thousands): a row's pass, its time in the file in hundredths of
// a second + 1 (0 without a tick), on the card (from the file's, where
// there is one), its tick + 1 (0: none), its voice, its share of the music
// then as the table prints it + 1 (0: none), and what it says, as its
// pitch (up to the parenthesis that closes it) and the rest, each by its
// place in a list of them (few pitches and few rests make many sentences).
// A run of like findings (one voice, one kind, one after the other) is one
// row that opens on a click: the data gives each run's length.
std::string finding_rows(const Verdict& v) {
  std::string out;
  const std::vector<Advice>& change = v.advice;
  if (!change.empty()) {
    out += "<ul class=advice>\n";
    for (const Advice& x : change) out += "<li>" + html_escape(x.text) + "</li>\n";
    out += "</ul>\n";
  }
  const std::vector<Finding>& found = v.findings;
  if (found.empty()) return out + "<p>Nothing: the card plays the file as it asks.</p>\n";
  Words voices, pitches, rests;
  Packed rows, runs;
  uint64_t run = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const Finding& f = found[i];
    std::string text = f.text.substr(f.text.find(": ") + 2);
    size_t pitch_end = text.find(") ");
    pitch_end = pitch_end == std::string::npos ? 0 : pitch_end + 1;
    int64_t file = f.tick < 0 ? -1 : static_cast<int64_t>(hundredths(f.file.s));
    int64_t card = static_cast<int64_t>(hundredths(f.start_s));
    rows.put(static_cast<uint64_t>(f.file.pass));
    rows.put(static_cast<uint64_t>(file + 1));
    rows.put_signed(card - std::max<int64_t>(file, 0));
    rows.put(f.tick < 0 ? 0 : static_cast<uint64_t>(f.tick) + 1);
    rows.put(voices.of(f.voice));
    rows.put(f.share > 0 ? std::stoull(format("%.0f", 100 * f.share)) + 1 : 0);
    rows.put(pitches.of(text.substr(0, pitch_end)));
    rows.put(rests.of(text.substr(pitch_end)));
    ++run;
    bool like_next =
        i + 1 < found.size() && found[i + 1].voice == f.voice && found[i + 1].kind == f.kind;
    if (!like_next) {
      runs.put(run);
      run = 0;
    }
  }
  out += "<p class=found id=found-count>" + count(found.size()) +
         (found.size() == 1 ? " finding" : " findings") +
         ". A run of like ones (one voice, one kind, one after the other) is one row: a click "
         "opens it.</p>\n"
         "<div class=wide><table class=findings id=findings><thead><tr><th>in the file</th>"
         "<th>on the card</th><th>tick</th><th>voice</th><th>of the music then</th><th>what</th>"
         "</tr></thead><tbody></tbody></table></div>\n";
  std::string data = "{\"count\":" + std::to_string(found.size()) + ",\"voices\":" + voices.json() +
                     ",\"pitches\":" + pitches.json() + ",\"rests\":" + rests.json() +
                     ",\"rows\":" + rows.json() + ",\"runs\":" + runs.json() + "}";
  return out + "<script type=\"application/json\" id=\"findings-data\">" + data + "</script>\n";
}

}  // namespace

std::string page_html(const Analysis& a, const std::string& wav_name, const Analysis* with_v1) {
  if (!with_v1) return page_html(a, verdict(a), wav_name, nullptr, nullptr);
  const Verdict v1 = verdict(*with_v1);
  return page_html(a, verdict(a), wav_name, with_v1, &v1);
}

namespace {

// The page, made into out; rows: the findings' table (finding_rows(v)),
// where it is made already.
void make_page(PageOut& out, const Analysis& a, const Verdict& v, const std::string& wav_name,
               const Analysis* with_v1, const Verdict* v1, const std::string* rows = nullptr) {
  std::string page_name =
      wav_name.size() > 4 ? wav_name.substr(0, wav_name.size() - 4) + ".html" : wav_name + ".html";
  std::string v1_wav =
      (wav_name.size() > 4 ? wav_name.substr(0, wav_name.size() - 4) : wav_name) + "-v1.wav";
  std::string head = page_files::TOP_HTML;
  replace_all(head, "@ERRORS_JS@", page_files::ERRORS_JS);
  replace_all(head, "@STYLE@", page_files::PAGE_CSS);
  std::string facts =
      "What the card makes of the file, from one run on the simulated PC: the "
      "YM2151 at " +
      format("%.6f MHz", a.facts.ym_clock_hz / 1e6) + ", the SAA1099s at " +
      format("%.6f MHz", a.facts.saa_clock_hz / 1e6) + "; " + secs(a.duration_s) +
      ", playback from " + secs(a.start_s) + ".";
  // The two renderings, where V1 keeps what this run drops.
  std::string versions;
  if (with_v1) {
    const V1Figures& f = a.v1;
    std::string kept = count(f.kept.notes) + " of its " + notes(f.dropped.notes) + " dropped";
    if (f.kept.notes < f.dropped.notes) {
      kept += " whole, and " + secs(f.kept.seconds) + " of their " + secs(f.dropped.seconds) +
              " of sound";
    }
    versions = "<p class=\"versions\" id=\"versions\" data-v1-wav=\"" + url_escape(v1_wav) +
               "\">Hear it <label><input type=radio name=version value=plain checked> as the card "
               "plays it</label> <label><input type=radio name=version value=v1> with "
               "<code>SAAYM=V1</code>, which keeps " +
               html_escape(kept) + "</label></p>\n";
  }
  replace_all(head, "@TITLE@", html_escape(a.facts.title));
  replace_all(head, "@PAGE@", url_escape(page_name));
  replace_all(head, "@FACTS@", html_escape(facts));
  replace_all(head, "@VERSIONS@", versions);
  replace_all(head, "@WAV@", url_escape(wav_name));
  std::string summary =
      "<pre class=\"summary\" id=\"summary\">" + html_escape(summary_text(a, v)) + "</pre>";
  if (with_v1) {
    summary += "\n<pre class=\"summary\" id=\"summary-v1\" hidden>" +
               html_escape(summary_text(*with_v1, *v1)) + "</pre>";
  }
  replace_all(head, "@SUMMARY@", summary);
  replace_all(head, "@PCM_LEGEND@",
              a.pcm.starts.empty()
                  ? ""
                  : "<span><i style=\"background:#f4c0c0;border-left:2px solid #d22\"></i>a PCM "
                    "start and its sound (not played: the card has no PCM)</span>\n");
  out += head;
  out += page_files::MIDDLE_HTML;
  out += voice_rows(a);
  out += "</tbody></table></div>\n" + unused_voices(a);
  out += v1_rows(a, with_v1 != nullptr);
  out += "<h2>YM2151 writes held back</h2>\n" + held_rows(a);
  out += pcm_rows(a);
  out += "<h2>Ticks</h2>\n" + tick_rows(a);
  out += "<h2>Where, and what to change</h2>\n";
  out += rows ? *rows : finding_rows(v);
  out.pass_on();
  // The roll's data; nothing in it can close the script element. The run
  // with V1 says only where its lanes differ.
  RollLanes lanes;
  out += "<script type=\"application/json\" id=\"roll-data\">";
  append_roll_data(out, a, nullptr, with_v1 ? &lanes : nullptr);
  out += "</script>\n";
  if (with_v1) {
    out += "<script type=\"application/json\" id=\"roll-data-v1\">";
    append_roll_data(out, *with_v1, &lanes, nullptr);
    out += "</script>\n";
  }
  std::string end = page_files::END_HTML;
  replace_all(end, "@PACKED_JS@", page_files::PACKED_JS);
  replace_all(end, "@ROLL_JS@", page_files::ROLL_JS);
  replace_all(end, "@FINDINGS_JS@", page_files::FINDINGS_JS);
  out += end;
  out.pass_on();
}

}  // namespace

std::string page_html(const Analysis& a, const Verdict& v, const std::string& wav_name,
                      const Analysis* with_v1, const Verdict* v1) {
  PageOut out;
  make_page(out, a, v, wav_name, with_v1, v1);
  return std::move(out.text());
}

namespace {

// The first findings, those the summary names, and no room for more.
void keep_summary_findings(std::vector<Finding>& found) {
  if (found.size() <= SUMMARY_FINDINGS) return;
  std::vector<Finding> kept(std::make_move_iterator(found.begin()),
                            std::make_move_iterator(found.begin() + SUMMARY_FINDINGS));
  found.swap(kept);
}

}  // namespace

bool write_report(const std::string& html_path, Analysis plain, const Analysis* with_v1,
                  std::string& error) {
  const std::string base = html_path.substr(0, html_path.size() - 5);
  size_t slash = base.find_last_of('/');
  const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  Analysis& a = plain;
  if (with_v1) a.v1 = compare_v1(a, *with_v1);
  // The JSON has the run with V1 wherever one was made; the page only
  // where it keeps more.
  const Analysis* v1_run = with_v1;
  if (!v1_keeps_more(a.v1)) with_v1 = nullptr;
  std::ofstream page(html_path, std::ios::binary);
  if (!page) {
    error = "cannot write the report to " + html_path;
    return false;
  }
  // Each finding worked out once, for the page, the JSON and the summary;
  // a run's list, tens of thousands in a long song, is let go of once the
  // JSON and the page's table have it, but for the few the summaries name,
  // so that the two runs' are never held at once.
  std::ofstream json(base + ".json", std::ios::binary);
  Verdict v = verdict(a);
  write_findings_json_start(json, a, v.findings);
  const std::string rows = finding_rows(v);
  keep_summary_findings(v.findings);
  Verdict v1;
  if (v1_run) {
    v1 = verdict(*v1_run);
    write_findings_json_v1(json, &v1.findings);
    keep_summary_findings(v1.findings);
  } else {
    write_findings_json_v1(json, nullptr);
  }
  write_findings_json_end(json, a, v);
  json.close();
  PageOut out(&page);
  make_page(out, a, v, name + ".wav", with_v1, with_v1 ? &v1 : nullptr, &rows);
  page.close();
  if (!page) {
    error = "cannot write the report to " + html_path;
    return false;
  }
  if (!json) {
    error = "cannot write the report's findings to " + base + ".json";
    return false;
  }
  std::ofstream text(base + ".txt", std::ios::binary);
  text << summary_text(a, v, SUMMARY_WIDTH);
  text.close();
  if (!text) {
    error = "cannot write the report's summary to " + base + ".txt";
    return false;
  }
  return true;
}

// Runs the analysis once and passes no second one, so the page has no switch. The temporary
// Analysis lives until the call returns, which is as long as the reference is needed.
bool write_report(const std::string& html_path, const std::string& zsm_path, std::string& error) {
  return write_report(html_path, analyse_run(zsm_path), nullptr, error);
}

}  // namespace report
