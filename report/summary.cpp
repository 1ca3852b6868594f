/*
 * Turns an analysis into the text of the summary. summary_lines builds a heading, takes from
 * losses the sorted list of what is lost or changed, then adds the lines that have no duration to
 * rank by, the first findings, the advice and the ticks; summary_text wraps those lines to a
 * width. volume_line and held_back_line return an empty string when they have nothing to say, and
 * the caller then leaves the line out. Nothing is kept between calls, and the overloads without a
 * verdict work one out and pass it on.
 */
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "findings.h"
#include "pcm.h"
#include "ticks.h"
#include "words.h"

namespace report {

namespace {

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

// The member pointers choose which change is added up, so one loop serves PSG and FM alike.
// Seconds add up over voices even where they sound together: two voices affected through the same
// 3 s give 6 s. Without asked or played the matching range stays empty.
Sum sum(const Analysis& a, bool psg, Tally VoiceFigures::*field,
        Range VoiceFigures::*asked = nullptr, Range VoiceFigures::*played = nullptr) {
  Sum s;
  for (const VoiceFigures& f : a.voices) {
    if (f.psg != psg) continue;
    const Tally& t = f.*field;
    // A voice without this change must not appear in the list of voices.
    if (t.seconds <= 0 && t.notes == 0) continue;
    s.t.seconds += t.seconds;
    s.t.notes += t.notes;
    s.voices.push_back(f.index);
    // Adding both ends widens the total to cover this voice's range; an empty range has no ends
    // worth adding.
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

// One item of the list: seconds is the key it is ranked by, text what is printed.
struct Line {
  double seconds;
  std::string text;
};

std::vector<Line> losses(const Analysis& a) {
  std::vector<Line> out;
  // Sound asked of the PSG voices together, with or without a channel on the card: the base of the
  // percentages below. With 60 s asked and 3 s dropped the line says 5 %.
  double psg_total = 0;
  for (const VoiceFigures& f : a.voices)
    if (f.psg) psg_total += f.asked_seconds;

  Sum dropped;
  uint64_t writes = 0, loud = 0;
  std::vector<int> written;
  for (const VoiceFigures& f : a.voices) {
    if (!f.psg || f.on_card || f.writes == 0) continue;
    // Writes count for the voice even if none of its sound was dropped, so these totals can cover
    // more voices than the dropped list does.
    writes += f.writes;
    loud += f.nonzero_volume_writes;
    written.push_back(f.index);
    if (f.dropped.seconds <= 0 && f.dropped.notes == 0) continue;
    dropped.t.seconds += f.dropped.seconds;
    dropped.t.notes += f.dropped.notes;
    dropped.voices.push_back(f.index);
  }
  // Writes alone are enough for this line: a file that addresses these voices without sounding
  // them gets "nothing audible", with 0 s to rank by.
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

  // With shared channels (V1) any voice is dropped while all twelve
  // channels sound.
  Sum crowded;
  for (const VoiceFigures& f : a.voices) {
    // Voices off the card were counted above; requiring on_card keeps their seconds from being
    // listed twice.
    if (!f.psg || !f.on_card || f.dropped.seconds <= 0) continue;
    crowded.t.seconds += f.dropped.seconds;
    crowded.t.notes += f.dropped.notes;
    crowded.voices.push_back(f.index);
  }
  if (crowded.t.seconds > 0) {
    out.push_back(
        {crowded.t.seconds,
         "PSG sound dropped while all twelve SAA1099 channels sounded: " + notes(crowded.t.notes) +
             " and " + secs(crowded.t.seconds) + " of sound " +
             (crowded.voices.size() == 1 ? "on " : "over ") + voice_list(crowded.voices) + ", " +
             format("%.0f", 100 * crowded.t.seconds / psg_total) + " % of all the PSG's sound"});
  }

  Sum silent;
  for (const VoiceFigures& f : a.voices) {
    if (!f.psg || !f.on_card || f.silent.seconds <= 0) continue;
    silent.t.seconds += f.silent.seconds;
    silent.t.notes += f.silent.notes;
    silent.voices.push_back(f.index);
    // Both ends of the voice's volumes go in, so the text gives one span over the voices listed;
    // where its ends are equal a single number is printed.
    silent.volumes.add(f.silent_volumes.lo);
    silent.volumes.add(f.silent_volumes.hi);
  }
  if (silent.t.seconds > 0) {
    std::string vols =
        silent.volumes.lo == silent.volumes.hi
            ? format("%.0f", silent.volumes.lo)
            : format("%.0f", silent.volumes.lo) + "-" + format("%.0f", silent.volumes.hi);
    // Sound can be silent for part of a note, so there may be seconds here without a single note;
    // the clause is then left out.
    std::string whole =
        silent.t.notes == 0 ? "" : "; " + notes(silent.t.notes) + " not heard at all";
    out.push_back({silent.t.seconds, "PSG sound the card leaves silent (asked at volume " + vols +
                                         "): " + secs(silent.t.seconds) + " of sound on " +
                                         voice_list(silent.voices) + whole});
  }

  // The last two arguments collect the asked and played pitches, which the text sets side by side.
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
    // The distinct rates over the voices, in rising order. They are compared exactly, so a rate
    // used by several voices is named once.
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
  // For FM, low holds the notes played higher than asked and high those played lower, hence the
  // wording of the two lines.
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
  // What the card does not play at all: ranked by the sound of the samples,
  // the other channels' data (not sound) after everything heard.
  std::string pcm = pcm_line(a);
  if (!pcm.empty()) out.push_back({a.pcm.seconds, pcm});
  std::string extension = extension_line(a);
  if (!extension.empty()) out.push_back({0, extension});
  // Longest first. The sort is stable, so items of equal length keep the order they were added in:
  // dropped voices with nothing audible, at 0 s, stay ahead of the extension data, also at 0 s.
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
  // Without a merged step there is no line, however many volume changes there were.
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
    // A single register outside 0x10-0x14 is enough to switch the whole line to the general
    // heading.
    if (h.reg < 0x10 || h.reg > 0x14) timers = false;
    if (!list.empty()) list += "; ";
    list += hex2(h.reg) + " x" + count(h.count) + " (";
    // At most six values are shown for a register; with eight, the first six are followed by an
    // ellipsis.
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

}  // namespace

std::vector<std::string> summary_lines(const Analysis& a) {
  return summary_lines(a, verdict(a));
}

std::vector<std::string> summary_lines(const Analysis& a, const Verdict& v) {
  std::vector<std::string> out;
  // The song's length both ways: the file's ticks at its rate, and the time
  // the card took from its first tick to the end of its last.
  std::string head = "What the card makes of " + a.facts.title;
  // Both lengths need ticks to have come and a rate to divide by; otherwise the heading falls back
  // to the analysis's one duration. For example, 3600 ticks at 60 Hz are 60.00 s in the file.
  if (a.ticks.known && a.ticks.asked_hz != 0) {
    // The tick times are in picoseconds.
    double card = static_cast<double>(a.ticks.last_tick_end - a.ticks.first_tick) / 1e12;
    head += " (" + format("%.2f s", file_length_s(a.ticks)) + " in the file, " +
            format("%.2f s", card) + " on the card)";
  } else {
    head += " (" + secs(a.duration_s) + ")";
  }
  out.push_back(head);
  std::vector<Line> lost = losses(a);
  std::string volume = volume_line(a);
  std::string held = held_back_line(a);
  // The stages are tested in the order a run passes them, so the first one that failed is named.
  // They come before the test for empty lists because a run that played nothing could have empty
  // lists too, and would then read as one that lost nothing.
  if (!a.facts.card_sought) {
    out.push_back("  Nothing played: the program ended before it looked for the card.");
  } else if (!a.facts.card_found) {
    out.push_back("  Nothing played: the program found no card.");
  } else if (!a.facts.song_ready) {
    out.push_back("  Nothing played: the program could not make the file ready to play.");
  } else if (lost.empty() && volume.empty() && held.empty()) {
    out.push_back("  Nothing lost: the card plays every asked note as the file asks it.");
  } else {
    out.push_back("  Lost or changed, worst first:");
    for (const Line& l : lost) out.push_back("  - " + l.text);
    // These two have no seconds to rank by, so they follow the sorted items.
    if (!volume.empty()) out.push_back("  - " + volume);
    if (!held.empty()) out.push_back("  - " + held);
  }
  // The moments a listener hears most of it, and what to change.
  const std::vector<Finding>& found = v.findings;
  if (!found.empty()) {
    out.push_back("  Heard most at (all of them on the page and in its JSON):");
    for (size_t i = 0; i < found.size() && i < SUMMARY_FINDINGS; ++i)
      out.push_back("  - " + found[i].text);
  }
  const std::vector<Advice>& change = v.advice;
  if (!change.empty()) {
    out.push_back("  What to change:");
    for (const Advice& x : change) out.push_back("  - " + x.text);
  }
  // Added whatever happened above; a run without ticks gets a line saying that none came.
  out.push_back("  " + tick_line(a.ticks));
  return out;
}

std::string summary_text(const Analysis& a, size_t width) {
  return summary_text(a, verdict(a), width);
}

// Lines that fit, and every line at width 0, go out as they are. A longer one is cut piece by
// piece: at is where the next piece starts, end where it stops, lead the blanks put before it.
std::string summary_text(const Analysis& a, const Verdict& v, size_t width) {
  std::string s;
  for (const std::string& l : summary_lines(a, v)) {
    if (width == 0 || l.size() <= width) {
      s += l + "\n";
      continue;
    }
    // Continued lines start under the text of an item, not under its dash.
    size_t indent = l.find_first_not_of(' ');
    // For "  - text" the indent goes from 2 to 4. The heading has no leading blanks, so its
    // continuation starts at the margin.
    if (l.compare(indent, 2, "- ") == 0) indent += 2;
    size_t at = 0;
    std::string lead;
    while (at < l.size()) {
      // The first piece carries the line's own blanks and has no lead; later ones lose the lead's
      // width, so at width 100 with an indent of 4 there is room for 96.
      size_t room = width - lead.size();
      // The search starts at the column just past the room, since a blank there still lets the
      // piece fill the room exactly.
      size_t end = l.size() - at <= room ? l.size() : l.rfind(' ', at + room);
      // No blank lies within the room after at, so a word is longer than the room: it is kept
      // whole and runs past the width up to the next blank, or to the end of the line if there is
      // none.
      if (end == std::string::npos || end <= at) end = l.find(' ', at + room);
      if (end == std::string::npos) end = l.size();
      s += lead + l.substr(at, end - at) + "\n";
      // Steps over the blank the line was cut at, which would otherwise push the next piece one
      // column to the right.
      at = end < l.size() ? end + 1 : end;
      lead.assign(indent, ' ');
    }
  }
  return s;
}

}  // namespace report
