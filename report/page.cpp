#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace report {

namespace {

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string secs(double s) {
  if (s > 0 && s < 0.05) return format("%.2f s", s);
  return format("%.1f s", s);
}

std::string hz(double v) {
  if (v < 100) return format("%.1f Hz", v);
  if (v < 10000) return count(static_cast<uint64_t>(std::lround(v))) + " Hz";
  return format("%.1f kHz", v / 1000);
}

std::string hz_range(const Range& r) {
  if (r.empty()) return "";
  if (std::fabs(cents(r.lo, r.hi)) < 5) return hz(r.lo);
  return hz(r.lo) + " to " + hz(r.hi);
}

std::string notes(uint32_t n) {
  return count(n) + (n == 1 ? " note" : " notes");
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

// "voices 2, 5 and 7"
std::string voice_list(const std::vector<int>& v) {
  std::string out = v.size() == 1 ? "voice " : "voices ";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += i + 1 == v.size() ? " and " : ", ";
    out += std::to_string(v[i]);
  }
  return out;
}

// One kind of change summed over the voices of one chip.
struct Sum {
  Tally t;
  Range asked, played, volumes;
  std::vector<int> voices;
};

Sum sum(const Analysis& a, bool psg, Tally VoiceFigures::*field,
        Range VoiceFigures::*asked = nullptr, Range VoiceFigures::*played = nullptr) {
  Sum s;
  for (const VoiceFigures& f : a.voices) {
    if (f.psg != psg) continue;
    const Tally& t = f.*field;
    if (t.seconds <= 0 && t.notes == 0) continue;
    s.t.seconds += t.seconds;
    s.t.notes += t.notes;
    s.voices.push_back(f.index);
    if (asked && !(f.*asked).empty()) {
      s.asked.add((f.*asked).lo);
      s.asked.add((f.*asked).hi);
    }
    if (played && !(f.*played).empty()) {
      s.played.add((f.*played).lo);
      s.played.add((f.*played).hi);
    }
  }
  return s;
}

std::string amount(const Tally& t) {
  return secs(t.seconds) + " of sound, " + notes(t.notes);
}

struct Line {
  double seconds;
  std::string text;
};

std::vector<Line> losses(const Analysis& a) {
  std::vector<Line> out;
  double psg_total = 0;
  for (const VoiceFigures& f : a.voices)
    if (f.psg) psg_total += f.asked_seconds;

  Sum dropped = sum(a, true, &VoiceFigures::dropped);
  uint64_t writes = 0, loud = 0;
  std::vector<int> written;
  for (const VoiceFigures& f : a.voices) {
    if (!f.psg || f.on_card || f.writes == 0) continue;
    writes += f.writes;
    loud += f.nonzero_volume_writes;
    written.push_back(f.index);
  }
  if (writes > 0) {
    std::string text = "PSG voices 12-15 dropped (the card has channels for 0-11 only): ";
    if (dropped.t.seconds > 0) {
      text += notes(dropped.t.notes) + " and " + secs(dropped.t.seconds) + " of sound " +
              (dropped.voices.size() == 1 ? "on " : "over ") + voice_list(dropped.voices) + ", " +
              format("%.0f", 100 * dropped.t.seconds / psg_total) + " % of all the PSG's sound (";
    } else {
      text += "nothing audible on " + voice_list(written) + " (";
    }
    text += count(writes) + " writes, " + count(loud) + " of them volumes above 0)";
    out.push_back({dropped.t.seconds, text});
  }

  Sum silent;
  for (const VoiceFigures& f : a.voices) {
    if (!f.psg || !f.on_card || f.silent.seconds <= 0) continue;
    silent.t.seconds += f.silent.seconds;
    silent.t.notes += f.silent.notes;
    silent.voices.push_back(f.index);
    silent.volumes.add(f.silent_volumes.lo);
    silent.volumes.add(f.silent_volumes.hi);
  }
  if (silent.t.seconds > 0) {
    std::string vols =
        silent.volumes.lo == silent.volumes.hi
            ? format("%.0f", silent.volumes.lo)
            : format("%.0f", silent.volumes.lo) + "-" + format("%.0f", silent.volumes.hi);
    std::string whole =
        silent.t.notes == 0 ? "" : "; " + notes(silent.t.notes) + " not heard at all";
    out.push_back({silent.t.seconds, "PSG sound the card leaves silent (asked at volume " + vols +
                                         "): " + secs(silent.t.seconds) + " of sound on " +
                                         voice_list(silent.voices) + whole});
  }

  Sum low = sum(a, true, &VoiceFigures::low, &VoiceFigures::low_asked, &VoiceFigures::low_played);
  if (low.t.seconds > 0) {
    out.push_back({low.t.seconds, "PSG notes below the card's range: " + amount(low.t) +
                                      ", asked at " + hz_range(low.asked) + ", played at " +
                                      hz_range(low.played) + " (the SAA1099 goes down to " +
                                      hz(a.saa_lowest_hz) + ")"});
  }
  Sum high =
      sum(a, true, &VoiceFigures::high, &VoiceFigures::high_asked, &VoiceFigures::high_played);
  if (high.t.seconds > 0) {
    out.push_back({high.t.seconds, "PSG notes above the card's range: " + amount(high.t) +
                                       ", asked at " + hz_range(high.asked) + ", played at " +
                                       hz_range(high.played) + " (the SAA1099 goes up to " +
                                       hz(a.saa_highest_hz) + ")"});
  }
  Sum wave = sum(a, true, &VoiceFigures::waveform);
  if (wave.t.seconds > 0) {
    out.push_back({wave.t.seconds, "Sawtooth and triangle played as square waves: " +
                                       amount(wave.t) + ", on PSG " + voice_list(wave.voices)});
  }
  Sum pulse = sum(a, true, &VoiceFigures::pulse);
  if (pulse.t.seconds > 0) {
    out.push_back({pulse.t.seconds, "Pulse widths other than 50 % played at 50 %: " +
                                        amount(pulse.t) + ", on PSG " + voice_list(pulse.voices)});
  }
  Sum noise = sum(a, true, &VoiceFigures::noise);
  if (noise.t.seconds > 0) {
    std::vector<double> rates;
    for (const VoiceFigures& f : a.voices)
      for (double r : f.noise_rates)
        if (std::find(rates.begin(), rates.end(), r) == rates.end()) rates.push_back(r);
    std::sort(rates.begin(), rates.end());
    std::string at;
    for (size_t i = 0; i < rates.size(); ++i) at += (i ? ", " : "") + hz(rates[i]);
    out.push_back({noise.t.seconds, "Noise played as the SAA1099's own, at " + at +
                                        " whatever pitch is asked: " + amount(noise.t) +
                                        ", on PSG " + voice_list(noise.voices)});
  }
  Sum fm_silent = sum(a, false, &VoiceFigures::silent);
  if (fm_silent.t.seconds > 0) {
    out.push_back({fm_silent.t.seconds,
                   "FM notes keyed on in the file but not on the card: " + amount(fm_silent.t) +
                       ", on FM " + voice_list(fm_silent.voices)});
  }
  Sum fm_low =
      sum(a, false, &VoiceFigures::low, &VoiceFigures::low_asked, &VoiceFigures::low_played);
  if (fm_low.t.seconds > 0) {
    out.push_back({fm_low.t.seconds, "FM notes played higher than asked: " + amount(fm_low.t) +
                                         ", asked at " + hz_range(fm_low.asked) + ", played at " +
                                         hz_range(fm_low.played)});
  }
  Sum fm_high =
      sum(a, false, &VoiceFigures::high, &VoiceFigures::high_asked, &VoiceFigures::high_played);
  if (fm_high.t.seconds > 0) {
    out.push_back({fm_high.t.seconds, "FM notes played lower than asked: " + amount(fm_high.t) +
                                          ", asked at " + hz_range(fm_high.asked) + ", played at " +
                                          hz_range(fm_high.played)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Line& x, const Line& y) { return x.seconds > y.seconds; });
  return out;
}

std::string volume_line(const Analysis& a) {
  uint64_t steps = 0, merged = 0;
  for (const VoiceFigures& f : a.voices) {
    steps += f.volume_steps;
    merged += f.volume_steps_merged;
  }
  if (merged == 0) return "";
  return "PSG volume steps merged: " + count(merged) + " of " + count(steps) +
         " volume changes leave the card's amplitude as it was (the PSG has 64 volumes, the "
         "SAA1099 16 amplitudes)";
}

std::string held_back_line(const Analysis& a) {
  if (a.held_back.empty()) return "";
  bool timers = true;
  std::string list;
  for (const HeldBack& h : a.held_back) {
    if (h.reg < 0x10 || h.reg > 0x14) timers = false;
    if (!list.empty()) list += "; ";
    list += hex2(h.reg) + " x" + count(h.count) + " (";
    for (size_t i = 0; i < h.values.size() && i < 6; ++i)
      list += (i ? ", " : "") + hex2(h.values[i]);
    if (h.values.size() > 6) list += ", ...";
    list += ")";
  }
  return std::string(timers ? "Stream writes to the YM2151 timer registers not passed on (the "
                              "timers keep the tempo): "
                            : "Stream writes to the YM2151 not passed on: ") +
         list;
}

std::string tick_line(const Analysis& a) {
  const TickFigures& t = a.ticks;
  if (!t.known) return "Ticks: no tick asked anything of the chips.";
  std::string s = "Ticks: " + t.source;
  if (t.measured_hz > 0) s += format(", %.2f Hz", t.measured_hz);
  if (t.asked_hz > 0) {
    s += " for the file's " + std::to_string(t.asked_hz) + " Hz";
    if (t.measured_hz > 0) {
      double pct = 100 * t.error;
      if (std::fabs(pct) < 0.005) {
        s += " (on tempo)";
      } else {
        s += format(" (%.2f %% ", std::fabs(pct)) + (pct > 0 ? "fast" : "slow") + ": a minute of " +
             "music lasts " + format("%.1f s)", 60 / (1 + t.error));
      }
    }
  }
  double period = t.measured_hz > 0 ? 1 / t.measured_hz : 0;
  s += "; longest tick " + format("%.2f ms", 1000 * t.longest_work_s);
  if (period > 0) s += " of its " + format("%.1f ms", 1000 * period);
  s += t.over_period == 0 ? ", none outlasted its period."
                          : ", " + count(t.over_period) + " outlasted their period.";
  return s;
}

}  // namespace

std::vector<std::string> summary_lines(const Analysis& a) {
  std::vector<std::string> out;
  std::string head = "What the card makes of " + a.facts.title + " (" + secs(a.duration_s) + ")";
  out.push_back(head);
  std::vector<Line> lost = losses(a);
  std::string volume = volume_line(a);
  std::string held = held_back_line(a);
  if (lost.empty() && volume.empty() && held.empty()) {
    out.push_back("  Nothing lost: the card plays every asked note as the file asks it.");
  } else {
    out.push_back("  Lost or changed, worst first:");
    for (const Line& l : lost) out.push_back("  - " + l.text);
    if (!volume.empty()) out.push_back("  - " + volume);
    if (!held.empty()) out.push_back("  - " + held);
  }
  out.push_back("  " + tick_line(a));
  return out;
}

std::string summary_text(const Analysis& a, size_t width) {
  std::string s;
  for (const std::string& l : summary_lines(a)) {
    if (width == 0 || l.size() <= width) {
      s += l + "\n";
      continue;
    }
    // Continued lines start under the text of an item, not under its dash.
    size_t indent = l.find_first_not_of(' ');
    if (l.compare(indent, 2, "- ") == 0) indent += 2;
    size_t at = 0;
    std::string lead;
    while (at < l.size()) {
      size_t room = width - lead.size();
      size_t end = l.size() - at <= room ? l.size() : l.rfind(' ', at + room);
      if (end == std::string::npos || end <= at) end = l.find(' ', at + room);
      if (end == std::string::npos) end = l.size();
      s += lead + l.substr(at, end - at) + "\n";
      at = end < l.size() ? end + 1 : end;
      lead.assign(indent, ' ');
    }
  }
  return s;
}

std::string url_escape(const std::string& name) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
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

// Pitch as the roll draws it: hundredths of a MIDI note number (A4 = 6900).
long midi_cents(double f) {
  if (f <= 0) return 0;
  return std::lround(6900 + 1200 * std::log2(f / 440.0));
}

long ms(sim::Picos t) {
  return static_cast<long>(t / sim::PS_PER_MS);
}

std::string roll_data(const Analysis& a) {
  std::ostringstream js;
  js << "{\"duration\":" << format("%.3f", a.duration_s)
     << ",\"start\":" << format("%.3f", a.start_s) << ",\"saaLo\":" << midi_cents(a.saa_lowest_hz)
     << ",\"saaHi\":" << midi_cents(a.saa_highest_hz) << ",\"voices\":[";
  bool first = true;
  for (const VoiceFigures& f : a.voices) {
    if (f.asked.empty() && f.played.empty()) continue;
    js << (first ? "" : ",") << "{\"name\":\"" << f.name
       << "\",\"psg\":" << (f.psg ? "true" : "false")
       << ",\"onCard\":" << (f.on_card ? "true" : "false") << ",\"asked\":[";
    first = false;
    for (size_t i = 0; i < f.asked.size(); ++i) {
      const Piece& p = f.asked[i];
      js << (i ? "," : "") << "[" << ms(p.from) << "," << ms(p.to) << "," << midi_cents(p.hz) << ","
         << std::lround(100 * p.level) << "," << p.flags << "," << (p.noise ? 1 : 0) << "]";
    }
    js << "],\"played\":[";
    for (size_t i = 0; i < f.played.size(); ++i) {
      const Piece& p = f.played[i];
      js << (i ? "," : "") << "[" << ms(p.from) << "," << ms(p.to) << "," << midi_cents(p.hz) << ","
         << std::lround(100 * p.level) << ",0," << (p.noise ? 1 : 0) << "]";
    }
    js << "]}";
  }
  js << "]}";
  return js.str();
}

std::string tally_cell(const Tally& t, bool applies) {
  if (!applies) return "<td class=na>&ndash;</td>";
  if (t.seconds <= 0 && t.notes == 0) return "<td class=zero>0</td>";
  return "<td class=bad>" + count(t.notes) + " / " + secs(t.seconds) + "</td>";
}

std::string voice_rows(const Analysis& a) {
  std::string rows;
  for (const VoiceFigures& f : a.voices) {
    bool used = f.writes > 0 || f.asked_seconds > 0 || f.played_seconds > 0;
    rows += used ? "<tr>" : "<tr class=unused>";
    rows += "<th>" + f.name + "</th>";
    std::string where;
    if (f.psg) {
      where = f.on_card ? "SAA1099 " + std::to_string(f.index / 6) + ", ch. " +
                              std::to_string(f.index % 6)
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
  if (!t.known) return "<p>No tick asked anything of the chips.</p>\n";
  std::string s = "<table class=small>\n";
  auto row = [&](const std::string& k, const std::string& v) {
    s += "<tr><th>" + k + "</th><td>" + v + "</td></tr>\n";
  };
  row("tick source", t.source);
  row("the file's tick rate", t.asked_hz ? std::to_string(t.asked_hz) + " Hz" : "unknown");
  row("ticks per second on the card", format("%.3f Hz", t.measured_hz));
  row("tempo error", t.asked_hz ? format("%+.3f %%", 100 * t.error) : "&ndash;");
  row("ticks", count(t.ticks));
  row("time in a tick, mean / longest",
      format("%.3f ms", 1000 * t.mean_work_s) + " / " + format("%.3f ms", 1000 * t.longest_work_s));
  row("ticks whose work outlasts their period", count(t.over_period));
  return s + "</table>\n";
}

const char* const PAGE_HEAD = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>@TITLE@ on the TexElec SAAYM</title>
<script>
// Any script error is written into the page, where a reader (and the
// browser test) sees it.
window.addEventListener('error', function (e) {
  var box = document.getElementById('errors');
  if (box) { box.hidden = false; box.textContent += (e.message || 'error') + '\n'; }
  document.documentElement.setAttribute('data-errors', 'yes');
});
</script>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 1em 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
h2 { font-size: 1.15em; margin: 1.2em 0 .4em; }
pre.summary { background: #f6f6f0; border: 1px solid #ddd; padding: .6em .8em; white-space: pre-wrap; }
#errors { color: #a00; background: #fee; padding: .5em; }
audio { width: 100%; max-width: 60em; }
.roll { display: flex; border: 1px solid #ccc; }
.roll .labels { flex: none; width: 76px; border-right: 1px solid #ccc; }
.roll .scroll { flex: auto; overflow-x: auto; position: relative; }
.roll canvas { display: block; cursor: pointer; }
#playhead { position: absolute; top: 0; bottom: 0; width: 2px; background: #e07000; pointer-events: none; left: 0; }
.legend span { display: inline-block; margin-right: 1.2em; }
.legend i { display: inline-block; width: 22px; height: 9px; vertical-align: middle; margin-right: .3em; }
table { border-collapse: collapse; margin: .3em 0; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: right; vertical-align: top; }
td, tbody th { white-space: nowrap; }
.wide { overflow-x: auto; }
th { background: #f3f3f3; }
td:nth-child(2) { text-align: left; }
tr.unused { color: #aaa; }
td.bad { background: #fff0e0; }
td.na { color: #bbb; text-align: center; }
td.zero { color: #999; }
table.small th { text-align: left; }
.controls button { margin-right: .3em; }
</style>
</head>
<body data-page="@PAGE@">
<h1>@TITLE@ on the TexElec SAAYM</h1>
<pre id="errors" hidden></pre>
<p>@FACTS@</p>
<audio id="audio" controls preload="metadata" src="@WAV@"></audio>
<pre class="summary">@SUMMARY@</pre>
<h2>Piano roll</h2>
<p class="legend">
<span><i style="border:1px solid #bbb"></i>asked by the file</span>
<span><i style="background:#2a6fd6"></i>played by the card (PSG)</span>
<span><i style="background:#2e9e4f"></i>played by the card (FM)</span>
<span><i style="background:#f4c0c0;border:1.5px solid #d22"></i>dropped</span>
<span><i style="border:1.5px solid #f08000"></i>clamped to another pitch</span>
<span><i style="border:1.5px dashed #999"></i>silent on the card</span>
<span><i style="background:repeating-linear-gradient(45deg,#2a6fd6 0 2px,#fff 2px 4px)"></i>noise</span>
<span><i style="border-top:1px dashed #d22"></i>the SAA1099's lowest and highest pitch</span>
</p>
<p class="controls">Zoom: <button data-zoom="1">1&times;</button><button data-zoom="2">2&times;</button><button data-zoom="4">4&times;</button><button data-zoom="8">8&times;</button>
Click the roll to play from there.</p>
<div class="roll"><canvas class="labels" id="labels"></canvas><div class="scroll" id="scroll"><canvas id="roll"></canvas><div id="playhead"></div></div></div>
)PAGE";

const char* const PAGE_MIDDLE = R"PAGE(<h2>How to read it</h2>
<p>Every voice that sounds is a lane: the PSG's 16 voices, then the YM2151's 8 channels. Time runs
left to right, as in the WAV above; within a lane, higher is higher in pitch (each lane spans the
pitches its voice uses; its lowest and highest are written on the left). A faint outline is what
the file asks for, a filled bar what the card plays (blue: the SAA1099s, green: the YM2151; hatched:
noise). Where the two agree the bar fills its outline. A red bar is a dropped note (PSG voices 12-15
have no channel on the card);
an orange outline with its bar somewhere else is a note the card sounds at another pitch (below or
above what the SAA1099 can sound, it plays the nearest it can); a dashed grey outline is sound the
card leaves silent. Fainter bars are quieter.</p>
<p>The figures come from the program's own translation in this run: every register write the
player asked for, set beside every write the card's chips received. A note starts when a voice
becomes audible, or when its pitch moves by a semitone or more from one tick to the next while it
sounds (a slide or a vibrato moves less per tick); it ends when the voice falls silent or the next
note starts. A PSG voice is audible while its volume, one of its sides and its frequency are not
0; an FM channel while any operator is keyed on (its release is not counted); an SAA1099 channel
while its amplitude is not 0 and its tone or noise is on. A note counts under a change when any
part of it meets it; seconds count only the part that does. Clamped: the card's pitch is more
than a quarter tone from the asked one. Silent: the card's channel sounds nothing while the file
asks for sound (a volume below the SAA1099's quietest amplitude step, for one). Merged volume
steps: changes of a sounding voice's volume that leave the card's amplitude as it was.</p>
<h2>Voice by voice</h2>
<p>Cells give notes / seconds of sound.</p>
<div class="wide"><table>
<thead><tr><th rowspan=2>voice</th><th rowspan=2>on the card</th><th rowspan=2>writes</th><th colspan=2>the file asks</th><th colspan=2>the card plays</th><th colspan=9>what the card makes of it</th></tr>
<tr><th>sound</th><th>notes</th><th>sound</th><th>notes</th><th>dropped</th><th>silent</th><th>below its range (clamped)</th><th>above its range (clamped)</th><th>sawtooth, triangle &rarr; square</th><th>pulse width &rarr; 50 %</th><th>noise at its own rate</th><th>volume steps merged</th><th>volumes asked &rarr; amplitudes played</th></tr></thead>
<tbody>
)PAGE";

const char* const PAGE_SCRIPT = R"PAGE(<script>
(function () {
  var data = JSON.parse(document.getElementById('roll-data').textContent);
  var audio = document.getElementById('audio');
  // Renamed or moved, the page still plays the WAV of its own name beside it.
  var own = location.pathname.split('/').pop();
  if (/\.html$/.test(own) && own !== document.body.getAttribute('data-page')) {
    audio.setAttribute('src', own.replace(/\.html$/, '.wav'));
  }
  var LANE = 56, GAP = 6, TOP = 22;
  var roll = document.getElementById('roll');
  var labels = document.getElementById('labels');
  var scroll = document.getElementById('scroll');
  var head = document.getElementById('playhead');
  var zoom = 1, pxPerS = 1;
  var names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  function noteName(c) {
    var n = Math.round(c / 100);
    return names[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }
  data.voices.forEach(function (v) {
    var lo = Infinity, hi = -Infinity;
    v.asked.concat(v.played).forEach(function (p) {
      if (p[2] > 0) { lo = Math.min(lo, p[2]); hi = Math.max(hi, p[2]); }
    });
    if (lo === Infinity) { lo = 6000; hi = 7200; }
    lo -= 100; hi += 100;
    if (hi - lo < 1200) { var mid = (lo + hi) / 2; lo = mid - 600; hi = mid + 600; }
    v.lo = lo; v.hi = hi;
  });
  function hatch(ctx, color) {
    var c = document.createElement('canvas');
    c.width = c.height = 6;
    var g = c.getContext('2d');
    g.strokeStyle = color; g.lineWidth = 2;
    g.beginPath(); g.moveTo(0, 6); g.lineTo(6, 0); g.stroke();
    return ctx.createPattern(c, 'repeat');
  }
  function draw() {
    var width = Math.max(400, (scroll.clientWidth || 900) * zoom);
    var height = TOP + data.voices.length * (LANE + GAP);
    pxPerS = width / Math.max(data.duration, 1);
    roll.width = width; roll.height = height;
    labels.width = 76; labels.height = height;
    var ctx = roll.getContext('2d');
    var lab = labels.getContext('2d');
    ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, width, height);
    lab.fillStyle = '#fafafa'; lab.fillRect(0, 0, 76, height);
    // The time axis.
    var step = [1, 2, 5, 10, 15, 30, 60, 120].find(function (s) { return s * pxPerS >= 60; }) || 300;
    ctx.font = '11px sans-serif'; ctx.fillStyle = '#666'; ctx.strokeStyle = '#e4e4e4';
    for (var t = 0; t <= data.duration; t += step) {
      var x = Math.round(t * pxPerS) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, TOP - 4); ctx.lineTo(x, height); ctx.stroke();
      ctx.fillText(Math.floor(t / 60) + ':' + ('0' + Math.floor(t % 60)).slice(-2), x + 2, 12);
    }
    var drawn = 0;
    var noiseFill = { psg: hatch(ctx, '#2a6fd6'), fm: hatch(ctx, '#2e9e4f') };
    data.voices.forEach(function (v, i) {
      var y0 = TOP + i * (LANE + GAP);
      ctx.fillStyle = i % 2 ? '#f7f7f7' : '#fcfcfc';
      ctx.fillRect(0, y0, width, LANE);
      lab.fillStyle = '#222'; lab.font = 'bold 12px sans-serif';
      lab.fillText(v.name, 6, y0 + 16);
      lab.font = '10px sans-serif'; lab.fillStyle = '#777';
      lab.fillText(noteName(v.hi), 6, y0 + 30);
      lab.fillText(noteName(v.lo), 6, y0 + LANE - 4);
      if (!v.onCard) { lab.fillStyle = '#d22'; lab.fillText('dropped', 6, y0 + 42); }
      function yOf(c) { return y0 + LANE - (c - v.lo) / (v.hi - v.lo) * LANE; }
      var bar = Math.max(4, Math.min(10, LANE * 100 / (v.hi - v.lo)));
      if (v.psg && v.onCard) {
        ctx.strokeStyle = '#d22'; ctx.setLineDash([3, 3]); ctx.lineWidth = 1;
        [data.saaLo, data.saaHi].forEach(function (c) {
          if (c > v.lo && c < v.hi) {
            var y = Math.round(yOf(c)) + 0.5;
            ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(width, y); ctx.stroke();
          }
        });
        ctx.setLineDash([]);
      }
      v.asked.forEach(function (p) {
        var x = p[0] / 1000 * pxPerS, w = Math.max(1, (p[1] - p[0]) / 1000 * pxPerS);
        var y = yOf(p[2]) - bar / 2 - 1, f = p[4];
        ctx.lineWidth = 1.2; ctx.setLineDash([]);
        if (f & 1) {
          ctx.fillStyle = '#f4c0c0'; ctx.fillRect(x, y, w, bar + 2);
          ctx.strokeStyle = '#d22';
        } else if (f & 2) {
          ctx.strokeStyle = '#999'; ctx.setLineDash([3, 2]);
        } else if (f & 12) {
          ctx.strokeStyle = '#f08000'; ctx.lineWidth = 1.6;
        } else {
          // Played as asked: the card's bar says it, the outline stays faint.
          ctx.strokeStyle = '#bbb'; ctx.lineWidth = 1;
        }
        ctx.strokeRect(x, y, w, bar + 2);
        drawn++;
      });
      v.played.forEach(function (p) {
        var x = p[0] / 1000 * pxPerS, w = Math.max(1, (p[1] - p[0]) / 1000 * pxPerS);
        ctx.globalAlpha = 0.5 + 0.5 * p[3] / 100;
        ctx.fillStyle = p[5] ? noiseFill[v.psg ? 'psg' : 'fm'] : (v.psg ? '#2a6fd6' : '#2e9e4f');
        ctx.fillRect(x, yOf(p[2]) - bar / 2, w, bar);
        drawn++;
      });
      ctx.globalAlpha = 1;
      ctx.setLineDash([]);
    });
    roll.setAttribute('data-drawn', String(drawn));
    // Where the roll shows on the page, for whoever checks a picture of it.
    var box = scroll.getBoundingClientRect();
    roll.setAttribute('data-box', [box.left + window.scrollX, box.top + window.scrollY,
      Math.min(box.width, width), height].map(Math.round).join(','));
    place();
  }
  function place() {
    head.style.left = Math.round((audio.currentTime || 0) * pxPerS) + 'px';
  }
  roll.addEventListener('click', function (e) {
    var r = roll.getBoundingClientRect();
    audio.currentTime = (e.clientX - r.left) / pxPerS;
    place();
  });
  Array.prototype.forEach.call(document.querySelectorAll('button[data-zoom]'), function (b) {
    b.addEventListener('click', function () { zoom = Number(b.getAttribute('data-zoom')); draw(); });
  });
  function follow() {
    place();
    var x = (audio.currentTime || 0) * pxPerS;
    if (x < scroll.scrollLeft || x > scroll.scrollLeft + scroll.clientWidth - 20) {
      scroll.scrollLeft = Math.max(0, x - 40);
    }
    if (!audio.paused) requestAnimationFrame(follow);
  }
  audio.addEventListener('play', follow);
  audio.addEventListener('seeked', place);
  audio.addEventListener('timeupdate', place);
  window.addEventListener('resize', draw);
  draw();
})();
</script>
</body>
</html>
)PAGE";

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

std::string page_html(const Analysis& a, const std::string& wav_name) {
  std::string page_name =
      wav_name.size() > 4 ? wav_name.substr(0, wav_name.size() - 4) + ".html" : wav_name + ".html";
  std::string head = PAGE_HEAD;
  std::string facts =
      "What the card makes of the file, from one run on the simulated PC: the "
      "YM2151 at " +
      format("%.6f MHz", a.facts.ym_clock_hz / 1e6) + ", the SAA1099s at " +
      format("%.6f MHz", a.facts.saa_clock_hz / 1e6) + "; " + secs(a.duration_s) +
      ", playback from " + secs(a.start_s) + ".";
  replace_all(head, "@TITLE@", html_escape(a.facts.title));
  replace_all(head, "@PAGE@", url_escape(page_name));
  replace_all(head, "@FACTS@", html_escape(facts));
  replace_all(head, "@WAV@", url_escape(wav_name));
  replace_all(head, "@SUMMARY@", html_escape(summary_text(a)));
  std::string page = head;
  page += PAGE_MIDDLE;
  page += voice_rows(a);
  page += "</tbody></table></div>\n<h2>YM2151 writes held back</h2>\n" + held_rows(a);
  page += "<h2>Ticks</h2>\n" + tick_rows(a);
  // The roll's data; nothing in it can close the script element.
  page += "<script type=\"application/json\" id=\"roll-data\">" + roll_data(a) + "</script>\n";
  page += PAGE_SCRIPT;
  return page;
}

bool write_report(const std::string& html_path, const std::string& zsm_path, std::string& error) {
  const std::string base = html_path.substr(0, html_path.size() - 5);
  size_t slash = base.find_last_of('/');
  const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  Analysis a = analyse_run(zsm_path);
  std::ofstream page(html_path, std::ios::binary);
  page << page_html(a, name + ".wav");
  page.close();
  if (!page) {
    error = "cannot write the report to " + html_path;
    return false;
  }
  std::ofstream text(base + ".txt", std::ios::binary);
  text << summary_text(a, SUMMARY_WIDTH);
  text.close();
  if (!text) {
    error = "cannot write the report's summary to " + base + ".txt";
    return false;
  }
  return true;
}

}  // namespace report
