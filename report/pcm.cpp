/*
 * Replays the commands of extension channel 0 on a model of a one-voice sample player, and turns
 * the outcome into figures, sentences and JSON. pcm_figures drives it: Channel's clock is moved up
 * to a command's moment before the command takes effect, so the old rate and volume cover the time
 * gone by, and a last step to the song's end closes a sample still sounding. The text and JSON
 * functions read the finished figures from the Analysis and change nothing. Channels 1 to 3 are
 * just counted, by tally_extensions, and reported beside the PCM.
 */
#include "pcm.h"

#include <algorithm>
#include <cmath>

#include "hw/vera.h"
#include "hw/zsm.h"
#include "ticks.h"
#include "words.h"

namespace report {

namespace {

using sim::Picos;

// Frames a second at the highest rate: 48,828.125.
constexpr double FULL_RATE_FRAMES_PER_S = static_cast<double>(VERA_CLOCK_HZ) / VERA_AUDIO_DIVIDER;

double seconds(Picos t) {
  return static_cast<double>(t) / static_cast<double>(sim::PS_PER_S);
}

// The channel as the commands leave it, and the sample it plays.
class Channel {
 public:
  // Both references are kept, not copied, so the facts and the figures must outlive the Channel.
  Channel(const PcmFacts& facts, PcmFigures& out) : facts_(facts), out_(out) {}

  // Time goes by to to: the sample playing sounds, and a one-shot one may
  // end.
  void advance(Picos to) {
    // Commands of one tick share a moment, so the second and later calls for it do nothing, and
    // the clock cannot run backwards.
    if (to <= now_) return;
    uint8_t rate = std::min(rate_, PCM_RATE_MAX);
    // Rate 0 would make fps 0 and the division below meaningless; skipping it also leaves
    // frames_left_ as it was, so the sample goes on from there once the rate rises.
    if (playing_ >= 0 && rate > 0) {
      PcmStart& s = out_.starts[static_cast<size_t>(playing_)];
      double fps = pcm_rate_hz(rate);
      Picos until = to;
      bool done = false;
      if (!s.loops) {
        // The time the remaining frames take at this rate: 1000 frames at rate 128 (48,828.125 a
        // second) need 20.48 ms, at rate 64 twice that, 40.96 ms.
        Picos need = static_cast<Picos>(std::llround(frames_left_ / fps * sim::PS_PER_S));
        // Equality counts as done, so a sample that runs out at the very moment of the next start
        // or the song's end is recorded as having reached its own end.
        if (need <= to - now_) {
          until = now_ + need;
          done = true;
        } else {
          // Frames used up at the present rate come off, fractions included, so a rate change
          // halfway is followed: after 10.24 ms at rate 128, 1000 frames have become 500.
          frames_left_ -= seconds(to - now_) * fps;
        }
      }
      // At volume 0 no piece is recorded, yet the frames were already taken off above, so a
      // silenced one-shot sample still runs out on time.
      if (volume_ > 0) sound(s, now_, until);
      if (done) stop(until, PcmEnd::length);
    }
    // The clock moves even when nothing plays; otherwise a later start would be credited with the
    // silence before it.
    now_ = to;
  }

  // Does nothing when no sample plays, so callers need not check first, and a sample already ended
  // at its length keeps that end and reason.
  void stop(Picos at, PcmEnd why) {
    if (playing_ < 0) return;
    PcmStart& s = out_.starts[static_cast<size_t>(playing_)];
    s.end = at;
    s.ended = why;
    playing_ = -1;
  }

  // One byte can do both jobs: 0x88 ends the sample and sets volume 8. The caller must have
  // advanced to this moment first, or the new volume would apply to time already gone by.
  void control(Picos at, uint8_t value) {
    ++out_.control_writes;
    if (value & PCM_CONTROL_FIFO_RESET) {
      ++out_.fifo_resets;
      stop(at, PcmEnd::fifo_reset);
    }
    volume_ = value & PCM_CONTROL_VOLUME;
  }

  // Kept as written, even above PCM_RATE_MAX, so the list of starts can show the file's own value;
  // the limit is applied where the speed is worked out.
  void rate(uint8_t value) {
    ++out_.rate_writes;
    rate_ = value;
  }

  // Ends the sample before, records the start, then looks the instrument up. An unknown number
  // still cuts off the earlier sample and stays in the list, but leaves nothing playing.
  void start(Picos at, uint8_t instrument) {
    stop(at, PcmEnd::next_start);
    PcmStart s;
    // End equals start until stop() moves it, so a start that never plays has no length.
    s.at = s.end = at;
    s.instrument = instrument;
    s.rate = rate_;
    s.volume = volume_;
    // Started numbers are held once each, unknown ones too, in order of first use until
    // pcm_figures sorts them.
    if (std::find(out_.started.begin(), out_.started.end(), instrument) == out_.started.end())
      out_.started.push_back(instrument);
    out_.starts.push_back(s);
    if (instrument >= facts_.instruments.size()) {
      ++out_.unknown_starts;
      return;
    }
    const PcmInstrument& e = facts_.instruments[instrument];
    // Taken after the push_back, since growing the vector may move its elements and leave earlier
    // references dangling.
    PcmStart& started = out_.starts.back();
    started.known = true;
    started.geometry = e.geometry;
    // A loop that lies outside the bytes in the file has nothing to loop:
    // the instrument plays once.
    started.loops = pcm_loops(e) && e.loop_point < e.bytes_in_file;
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo, 4 bytes a frame,
    // give 2 frames. For a looped sample the number goes unused, as advance() does not count it
    // down.
    frames_left_ = static_cast<double>(e.bytes_in_file / pcm_frame_bytes(e.geometry));
    // A one-shot instrument without a whole frame in the file is recorded as known but not set
    // playing.
    if (started.loops || frames_left_ > 0) playing_ = static_cast<int>(out_.starts.size() - 1);
  }

 private:
  void sound(PcmStart& s, Picos from, Picos to) {
    if (to <= from) return;
    s.seconds += seconds(to - from);
    Level level{volume_, PCM_CONTROL_VOLUME};
    // advance() runs at each command, so an unchanged sound arrives in slices; joining those that
    // touch at equal loudness gives one piece. A volume change or a silent gap begins a new one.
    if (!s.sound.empty() && s.sound.back().to == from && s.sound.back().loudness == level) {
      s.sound.back().to = to;
      return;
    }
    s.sound.push_back(Piece{from, to, 0, level, false, NO_SHAPE, LOST_DROPPED});
  }

  const PcmFacts& facts_;
  PcmFigures& out_;
  // Until the stream sets them: the highest.
  uint8_t volume_ = PCM_CONTROL_VOLUME;
  uint8_t rate_ = PCM_RATE_MAX;
  // An index, not a pointer, because out_.starts may be reallocated as it grows.
  int playing_ = -1;  // the start that sounds, or -1
  double frames_left_ = 0;
  Picos now_ = 0;
};

// "instrument 3", "instruments 0, 1 and 3"
std::string instrument_list(const std::vector<uint8_t>& v) {
  // The caller passes at least one number; an empty list would leave the bare word "instruments ".
  std::string out = v.size() == 1 ? "instrument " : "instruments ";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += i + 1 == v.size() ? " and " : ", ";
    out += std::to_string(v[i]);
  }
  return out;
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return count(n) + " " + (n == 1 ? one : many);
}

// The entries whose damage has a bit.
std::vector<uint8_t> entries_with(const PcmFigures& p, uint8_t bit) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k < p.table.size(); ++k)
    if (p.table[k].damage & bit) out.push_back(static_cast<uint8_t>(k));
  return out;
}

}  // namespace

// moments runs parallel to the whole of extensions, other channels included, and so needs an entry
// for each of them.
PcmFigures pcm_figures(const PcmFacts& facts, const std::vector<Extension>& extensions,
                       const std::vector<sim::Picos>& moments, sim::Picos song_end) {
  PcmFigures out;
  out.read = facts.read;
  out.block = facts.block;
  out.table = facts.instruments;
  Channel channel(facts, out);
  for (size_t i = 0; i < extensions.size(); ++i) {
    const Extension& x = extensions[i];
    if (x.channel != EXT_CHANNEL_PCM) continue;
    ++out.channel.commands;
    out.channel.bytes += static_cast<uint32_t>(x.data.size());
    Picos at = moments[i];
    channel.advance(at);
    size_t k = 0;
    // The data is register and value pairs, applied in order, so a rate written before a start in
    // the same command is the one recorded with it. An odd last byte has no value and counts as
    // undefined: 5 bytes make two pairs and one left over.
    for (; k + 1 < x.data.size(); k += 2) {
      uint8_t reg = x.data[k], value = x.data[k + 1];
      if (reg == PCM_REG_CONTROL) {
        channel.control(at, value);
      } else if (reg == PCM_REG_RATE) {
        channel.rate(value);
      } else if (reg == PCM_REG_START) {
        channel.start(at, value);
      } else {
        out.undefined_bytes += 2;
      }
    }
    if (k < x.data.size()) ++out.undefined_bytes;
  }
  // Advance comes first, so the last stretch of sound is counted and a one-shot sample may reach
  // its own end; stop() then closes what is left.
  channel.advance(song_end);
  channel.stop(song_end, PcmEnd::song_end);
  std::sort(out.started.begin(), out.started.end());
  for (const PcmStart& s : out.starts) out.seconds += s.seconds;
  return out;
}

// Adds to what out already holds, so the caller passes zeroed tallies. The remainder keeps the
// index within the array.
void tally_extensions(const std::vector<Extension>& extensions,
                      ExtensionTally (&out)[ZSM_EXT_CHANNELS]) {
  for (const Extension& x : extensions) {
    ExtensionTally& t = out[x.channel % ZSM_EXT_CHANNELS];
    ++t.commands;
    t.bytes += static_cast<uint32_t>(x.data.size());
  }
}

bool has_pcm(const Analysis& a) {
  // A nonzero offset is enough, even when it leads to no readable block, so that the damage is
  // still reported.
  return a.pcm.block.offset != 0 || a.pcm.channel.commands > 0;
}

bool has_other_extensions(const Analysis& a) {
  for (int c = 1; c < ZSM_EXT_CHANNELS; ++c)
    if (a.extensions[c].commands > 0) return true;
  return false;
}

const char* extension_channel_name(int channel) {
  switch (channel) {
    case 0:
      return "PCM";
    case 1:
      return "expansion sound devices";
    case 2:
      return "synchronization events";
    case 3:
      return "custom";
  }
  return "";
}

const char* pcm_end_word(PcmEnd e) {
  switch (e) {
    case PcmEnd::length:
      return "its end";
    case PcmEnd::next_start:
      return "the next start";
    case PcmEnd::fifo_reset:
      return "a FIFO reset";
    case PcmEnd::song_end:
      return "the song's end";
  }
  return "";
}

std::string pcm_geometry_words(uint8_t geometry) {
  return std::string(geometry & PCM_GEOMETRY_16BIT ? "16-bit" : "8-bit") +
         (geometry & PCM_GEOMETRY_STEREO ? " stereo" : " mono");
}

double pcm_rate_hz(uint8_t rate) {
  // Worked out in floating point from left to right, so nothing is truncated: 64 gives
  // 24,414.0625, and 200 is taken as 128.
  return FULL_RATE_FRAMES_PER_S * std::min(rate, PCM_RATE_MAX) / PCM_RATE_MAX;
}

std::string pcm_start_words(const PcmStart& s, const char* between) {
  std::string text = "instrument " + std::to_string(s.instrument);
  text += s.known ? " (" + pcm_geometry_words(s.geometry) + (s.loops ? ", looped)" : ")")
                  : std::string(" (not in the PCM block)");
  // The rate appears as the stream wrote it but its frequency after the limit, so rate 200 is
  // shown with the frequency of 128.
  return text + between + "rate " + std::to_string(s.rate) + " (" + hz(pcm_rate_hz(s.rate)) + ")" +
         between + "volume " + std::to_string(s.volume) + " of " +
         std::to_string(PCM_CONTROL_VOLUME);
}

std::string pcm_damage_text(const PcmFigures& p) {
  const PcmBlock& b = p.block;
  if (b.offset == 0 || b.damage == 0) return "";
  std::string at = "the header's PCM offset (" + count(b.offset) + ") points at no PCM block: ";
  // These two cases return at once: without a block header there is no table whose faults could be
  // listed.
  if (b.damage & PCM_BLOCK_CUT) return at + "the file ends before its first four bytes";
  if (b.damage & PCM_WRONG_MAGIC) return at + "the bytes there do not start with \"PCM\"";
  std::vector<std::string> parts;
  if (b.damage & PCM_TABLE_CUT) {
    parts.push_back("its table of " + plural(b.instruments, "instrument", "instruments") +
                    " runs past the file's end (" + count(b.entries) +
                    (b.entries == 1 ? " of them is in it)" : " of them are in it)"));
  }
  // Entry faults are gathered by kind, and one entry may appear under several. They are reached
  // just when the block's own damage is nonzero.
  std::vector<uint8_t> cut = entries_with(p, PCM_SAMPLES_CUT);
  if (!cut.empty()) {
    parts.push_back("the samples of " + instrument_list(cut) + " run past the file's end");
  }
  std::vector<uint8_t> named = entries_with(p, PCM_INDEX_MISMATCH);
  if (!named.empty()) {
    parts.push_back("the entries of " + instrument_list(named) + " name another index");
  }
  std::vector<uint8_t> loops = entries_with(p, PCM_LOOP_OUTSIDE);
  if (!loops.empty()) {
    parts.push_back("the loop points of " + instrument_list(loops) + " lie past their end");
  }
  std::string out = "the PCM block is damaged: ";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
  return out;
}

std::string pcm_line(const Analysis& a) {
  if (!has_pcm(a)) return "";
  const PcmFigures& p = a.pcm;
  std::string text = "PCM samples not played (the card has no PCM): ";
  // Cannot go below zero, since an unknown start is counted after it has been added to starts.
  size_t known = p.starts.size() - p.unknown_starts;
  if (!p.starts.empty()) {
    text += plural(p.starts.size(), "start", "starts") + " of " + instrument_list(p.started);
    if (known > 0) text += ", " + secs(p.seconds) + " of sample sound";
    if (p.unknown_starts > 0) {
      bool one = p.unknown_starts == 1;
      bool block_found =
          p.block.offset != 0 && (p.block.damage & (PCM_BLOCK_CUT | PCM_WRONG_MAGIC)) == 0;
      // With 5 starts of which 2 are unknown this gives "2 of them name instruments"; when all are
      // unknown the number is left out, as the sentence has just told it.
      std::string which =
          p.unknown_starts == p.starts.size()
              ? std::string(one ? "it names an instrument" : "they name instruments")
              : count(p.unknown_starts) +
                    (one ? " of them names an instrument" : " of them name instruments");
      text += "; " + which +
              (!block_found ? " of a PCM block the file does not have"
                            : " the PCM block has no entry for in the file") +
              ", whose sound is not counted";
    }
  } else if (p.channel.commands > 0) {
    text += plural(p.channel.commands, "command", "commands") +
            " on the PCM channel, none of "
            "them a start";
  } else if (p.block.entries > 0) {
    text += "a PCM block of " + plural(p.block.instruments, "instrument", "instruments") +
            " that the stream never starts";
  } else {
    // Left for a block with no entry in the file and a stream without channel 0 commands.
    text += "the stream never starts an instrument";
  }
  std::string damage = pcm_damage_text(p);
  if (!damage.empty()) text += "; " + damage;
  return text;
}

std::string extension_line(const Analysis& a) {
  if (!has_other_extensions(a)) return "";
  std::string text = "Extension data the program passes over: ";
  bool first = true;
  for (int c = 1; c < ZSM_EXT_CHANNELS; ++c) {
    const ExtensionTally& t = a.extensions[c];
    if (t.commands == 0) continue;
    text += std::string(first ? "" : "; ") + "channel " + std::to_string(c) + " (" +
            extension_channel_name(c) + "), " + plural(t.commands, "command", "commands") + " of " +
            plural(t.bytes, "byte", "bytes");
    // A flag rather than the channel number decides the separator, since channel 1 may be empty
    // and passed over.
    first = false;
  }
  return text;
}

// The result begins with a comma, so it must follow a field already written in an open object;
// with nothing to report it is empty and the JSON stays valid.
std::string pcm_json(const Analysis& a) {
  std::string j;
  if (has_pcm(a)) {
    const PcmFigures& p = a.pcm;
    j += ",\n\"pcm\":{\"block\":";
    if (p.block.offset == 0) {
      // null means the header gives no offset; a damaged block still gets an object, with its
      // damage and the entries that could be read.
      j += "null";
    } else {
      j += "{\"offset\":" + std::to_string(p.block.offset) +
           ",\"instruments\":" + std::to_string(p.block.instruments) +
           ",\"entries\":" + std::to_string(p.block.entries) +
           ",\"damage\":" + std::to_string(p.block.damage) +
           ",\"damage_text\":" + json_string(pcm_damage_text(p)) + ",\"table\":[";
      for (size_t k = 0; k < p.table.size(); ++k) {
        const PcmInstrument& e = p.table[k];
        j += std::string(k ? "," : "") + "{\"index\":" + std::to_string(k) +
             ",\"geometry\":" + json_string(pcm_geometry_words(e.geometry)) +
             ",\"length\":" + std::to_string(e.length) +
             ",\"bytes_in_file\":" + std::to_string(e.bytes_in_file) +
             ",\"loops\":" + (pcm_loops(e) ? "true" : "false") +
             ",\"loop_point\":" + json_integer_or_null(pcm_loops(e), e.loop_point) +
             ",\"damage\":" + std::to_string(e.damage) + "}";
      }
      j += "]}";
    }
    j += ",\"commands\":" + std::to_string(p.channel.commands) +
         ",\"bytes\":" + std::to_string(p.channel.bytes) +
         ",\"control_writes\":" + std::to_string(p.control_writes) +
         ",\"rate_writes\":" + std::to_string(p.rate_writes) +
         ",\"fifo_resets\":" + std::to_string(p.fifo_resets) +
         ",\"undefined_bytes\":" + std::to_string(p.undefined_bytes) +
         ",\"starts\":" + std::to_string(p.starts.size()) + ",\"instruments\":[";
    for (size_t i = 0; i < p.started.size(); ++i)
      j += std::string(i ? "," : "") + std::to_string(p.started[i]);
    j += "],\"unknown_starts\":" + std::to_string(p.unknown_starts) +
         ",\"seconds\":" + json_number(p.seconds) + ",\"text\":" + json_string(pcm_line(a)) +
         ",\"list\":[";
    for (size_t i = 0; i < p.starts.size(); ++i) {
      const PcmStart& s = p.starts[i];
      // A negative tick means none was found for the moment, and is written as null.
      int64_t tick = tick_at(a.ticks, s.at);
      // An instrument the block lacks has no sound, so no end.
      j += std::string(i ? "," : "") + "\n{\"start_s\":" + json_number(seconds(s.at)) +
           ",\"tick\":" + json_integer_or_null(tick >= 0, tick) +
           ",\"instrument\":" + std::to_string(s.instrument) +
           ",\"known\":" + (s.known ? "true" : "false") +
           ",\"loops\":" + (s.loops ? "true" : "false") + ",\"rate\":" + std::to_string(s.rate) +
           ",\"volume\":" + std::to_string(s.volume) +
           ",\"end_s\":" + json_number_or_null(s.known, seconds(s.end)) +
           ",\"ended\":" + (s.known ? json_string(pcm_end_word(s.ended)) : std::string("null")) +
           ",\"seconds\":" + json_number(s.seconds) + "," +
           file_time_json(tick, file_time(a.ticks, tick)) +
           ",\"text\":" + json_string(pcm_start_words(s)) + "}";
    }
    j += "]}";
  }
  if (has_other_extensions(a)) {
    j += ",\n\"extensions\":[";
    bool first = true;
    for (int c = 1; c < ZSM_EXT_CHANNELS; ++c) {
      const ExtensionTally& t = a.extensions[c];
      if (t.commands == 0) continue;
      j += std::string(first ? "" : ",") + "{\"channel\":" + std::to_string(c) +
           ",\"name\":" + json_string(extension_channel_name(c)) +
           ",\"commands\":" + std::to_string(t.commands) + ",\"bytes\":" + std::to_string(t.bytes) +
           "}";
      first = false;
    }
    // The same sentence as in the summary, so the two cannot differ.
    j += "],\n\"extensions_text\":" + json_string(extension_line(a));
  }
  return j;
}

}  // namespace report
