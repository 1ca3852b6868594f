#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "findings.h"
#include "page_files.h"
#include "pcm.h"
#include "summary.h"
#include "ticks.h"
#include "words.h"

namespace report {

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
         << std::lround(100 * p.level) << "," << p.flags << "," << (p.noise ? 1 : 0) << ","
         << (p.shape == NO_SHAPE ? -1 : static_cast<int>(p.shape)) << "]";
    }
    js << "],\"played\":[";
    for (size_t i = 0; i < f.played.size(); ++i) {
      const Piece& p = f.played[i];
      js << (i ? "," : "") << "[" << ms(p.from) << "," << ms(p.to) << "," << midi_cents(p.hz) << ","
         << std::lround(100 * p.level) << ",0," << (p.noise ? 1 : 0) << "]";
    }
    js << "]}";
  }
  js << "]";
  // The PCM's lane: each start (its moment, end, instrument, whether the
  // block has it, loops, rate, volume, in words) and the stretches it sounds
  // (from, to, instrument, level in %).
  const PcmFigures& p = a.pcm;
  if (!p.starts.empty()) {
    js << ",\"pcm\":{\"starts\":[";
    for (size_t i = 0; i < p.starts.size(); ++i) {
      const PcmStart& st = p.starts[i];
      js << (i ? "," : "") << "[" << ms(st.at) << "," << ms(st.end) << ","
         << static_cast<int>(st.instrument) << "," << (st.known ? 1 : 0) << ","
         << (st.loops ? 1 : 0) << "," << static_cast<int>(st.rate) << ","
         << static_cast<int>(st.volume) << "," << json_string(pcm_start_words(st, " \u00b7 "))
         << "]";
    }
    js << "],\"sound\":[";
    bool first_piece = true;
    for (const PcmStart& st : p.starts) {
      for (const Piece& piece : st.sound) {
        js << (first_piece ? "" : ",") << "[" << ms(piece.from) << "," << ms(piece.to) << ","
           << static_cast<int>(st.instrument) << "," << std::lround(100 * piece.level) << "]";
        first_piece = false;
      }
    }
    js << "]}";
  }
  js << "}";
  return js.str();
}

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
      for (int c = 0; c < 12; ++c) {
        if (!(f.channels & (1u << c))) continue;
        where += (where.empty() ? "SAA1099 " : ", ") + std::to_string(c / 6) + "/" +
                 std::to_string(c % 6);
      }
    } else if (f.psg) {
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
    for (int c = 1; c < EXTENSION_CHANNELS; ++c) {
      const ExtensionTally& t = a.extensions[c];
      if (t.commands == 0) continue;
      s += "<tr><td>" + std::to_string(c) + " (" + extension_channel_name(c) + ")</td><td>" +
           count(t.commands) + "</td><td>" + count(t.bytes) + "</td></tr>\n";
    }
    s += "</table>\n";
  }
  return s;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

namespace {

// The advice, then every finding, heaviest first, as rows.
std::string finding_rows(const Analysis& a) {
  std::string out;
  std::vector<Advice> change = advice(a);
  if (!change.empty()) {
    out += "<ul class=advice>\n";
    for (const Advice& x : change) out += "<li>" + html_escape(x.text) + "</li>\n";
    out += "</ul>\n";
  }
  std::vector<Finding> found = findings(a);
  if (found.empty()) return out + "<p>Nothing: the card plays the file as it asks.</p>\n";
  out +=
      "<div class=wide><table class=findings><thead><tr><th>in the file</th><th>on the card</th>"
      "<th>tick</th><th>voice</th><th>of the music then</th><th>what</th></tr></thead><tbody>\n";
  for (const Finding& f : found) {
    std::string file = f.tick < 0 ? std::string("&ndash;") : format("%.2f s", f.file.s);
    if (f.file.pass > 1) file = "pass " + std::to_string(f.file.pass) + ", " + file;
    out += "<tr><td>" + file + "</td><td>" + format("%.2f s", f.start_s) + "</td><td>" +
           (f.tick >= 0 ? count(static_cast<uint64_t>(f.tick)) : std::string("&ndash;")) +
           "</td><td>" + html_escape(f.voice) + "</td><td>" +
           (f.share > 0 ? format("%.0f %%", 100 * f.share) : std::string("&ndash;")) + "</td><td>" +
           html_escape(f.text.substr(f.text.find(": ") + 2)) + "</td></tr>\n";
  }
  return out + "</tbody></table></div>\n";
}

}  // namespace

std::string page_html(const Analysis& a, const std::string& wav_name, const Analysis* with_v1) {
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
      "<pre class=\"summary\" id=\"summary\">" + html_escape(summary_text(a)) + "</pre>";
  if (with_v1) {
    summary += "\n<pre class=\"summary\" id=\"summary-v1\" hidden>" +
               html_escape(summary_text(*with_v1)) + "</pre>";
  }
  replace_all(head, "@SUMMARY@", summary);
  replace_all(head, "@PCM_LEGEND@",
              a.pcm.starts.empty()
                  ? ""
                  : "<span><i style=\"background:#f4c0c0;border-left:2px solid #d22\"></i>a PCM "
                    "start and its sound (not played: the card has no PCM)</span>\n");
  std::string page = head;
  page += page_files::MIDDLE_HTML;
  page += voice_rows(a);
  page += "</tbody></table></div>\n" + unused_voices(a);
  page += v1_rows(a, with_v1 != nullptr);
  page += "<h2>YM2151 writes held back</h2>\n" + held_rows(a);
  page += pcm_rows(a);
  page += "<h2>Ticks</h2>\n" + tick_rows(a);
  page += "<h2>Where, and what to change</h2>\n" + finding_rows(a);
  // The roll's data; nothing in it can close the script element.
  page += "<script type=\"application/json\" id=\"roll-data\">" + roll_data(a) + "</script>\n";
  if (with_v1) {
    page += "<script type=\"application/json\" id=\"roll-data-v1\">" + roll_data(*with_v1) +
            "</script>\n";
  }
  std::string end = page_files::END_HTML;
  replace_all(end, "@ROLL_JS@", page_files::ROLL_JS);
  page += end;
  return page;
}

bool write_report(const std::string& html_path, const Analysis& plain, const Analysis* with_v1,
                  std::string& error) {
  const std::string base = html_path.substr(0, html_path.size() - 5);
  size_t slash = base.find_last_of('/');
  const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  Analysis a = plain;
  if (with_v1) a.v1 = compare_v1(plain, *with_v1);
  // The JSON has the run with V1 wherever one was made; the page only
  // where it keeps more.
  const Analysis* v1_run = with_v1;
  if (!v1_keeps_more(a.v1)) with_v1 = nullptr;
  std::ofstream page(html_path, std::ios::binary);
  page << page_html(a, name + ".wav", with_v1);
  page.close();
  if (!page) {
    error = "cannot write the report to " + html_path;
    return false;
  }
  std::ofstream json(base + ".json", std::ios::binary);
  json << findings_json(a, v1_run);
  json.close();
  if (!json) {
    error = "cannot write the report's findings to " + base + ".json";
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

bool write_report(const std::string& html_path, const std::string& zsm_path, std::string& error) {
  return write_report(html_path, analyse_run(zsm_path), nullptr, error);
}

}  // namespace report
