// Writes the hand-made seeds of fuzz/corpus/ and copies the real ZSM files
// into the file corpus: make_seeds CORPUS_DIR ZSM_DATA_DIR. It rewrites only
// the seeds it makes. The test fuzz:seeds runs it into a scratch folder and
// holds the committed corpus to what it writes.
//
// File seeds use header bytes 14-15 for the harness's settings (see
// file_case.cpp): byte 14 the repeat count, byte 15 bit 7 repeat for ever,
// bits 0-1 the SAA1099 setting (2-3: not driven), bit 2 the 4 MHz YM2151,
// bit 3 no YM2151, bit 4 SAAYM's V1, bit 5 an extension handler.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "zsm_bytes.h"
#include "zsm_crowd.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Seeds = std::map<std::string, Bytes>;

constexpr uint8_t FOREVER = 0x80;
constexpr uint8_t SAA_NOT_DRIVEN = 0x02;
constexpr uint8_t SAA_8MHZ = 0x01;
constexpr uint8_t YM_4MHZ = 0x04;
constexpr uint8_t NO_YM = 0x08;
constexpr uint8_t V1 = 0x10;
constexpr uint8_t EXT = 0x20;
constexpr size_t SETTINGS_BYTE = 15;
constexpr size_t PSG_MASK_LOW = 10;
constexpr size_t PSG_MASK_HIGH = 11;
// The crowd of zsm::crowds() whose voices 0-11 play staccato, cut short.
constexpr size_t CROWD_OWNERS_STACCATO = 4;
constexpr uint32_t CROWD_TICKS = 900;

// PSG writes for voice v (registers 4v to 4v+3).
uint8_t psg_reg(uint8_t voice, uint8_t reg) {
  return static_cast<uint8_t>(4 * voice + reg);
}
constexpr uint8_t PSG_FREQ_LOW = 0;
constexpr uint8_t PSG_FREQ_HIGH = 1;
constexpr uint8_t PSG_VOLUME = 2;
constexpr uint8_t PSG_WAVEFORM = 3;
constexpr uint8_t BOTH_SIDES = 0xC0;
constexpr uint8_t LOUDEST = 0x3F;
constexpr uint8_t NOISE_WAVE = 0xC0;
constexpr uint8_t PULSE_WAVE = 0x3F;

zsm::Stream& voice_on(zsm::Stream& s, uint8_t voice, uint16_t freq, uint8_t wave) {
  return s.psg(psg_reg(voice, PSG_FREQ_LOW), static_cast<uint8_t>(freq & 0xFF))
      .psg(psg_reg(voice, PSG_FREQ_HIGH), static_cast<uint8_t>(freq >> 8))
      .psg(psg_reg(voice, PSG_WAVEFORM), wave)
      .psg(psg_reg(voice, PSG_VOLUME), BOTH_SIDES | LOUDEST);
}

zsm::Stream& voice_off(zsm::Stream& s, uint8_t voice) {
  return s.psg(psg_reg(voice, PSG_VOLUME), 0);
}

Bytes header(uint32_t loop = 0, uint8_t repeat = 0, uint8_t settings = 0) {
  zsm::Header h;
  h.loop_offset = loop;
  // The repeat count fills the low byte and the settings the high byte: repeat 1 with SAA_8MHZ |
  // YM_4MHZ gives 1 | 5 << 8 = 0x0501.
  h.reserved = static_cast<uint16_t>(repeat | settings << 8);
  return zsm::header_bytes(h);
}

Bytes operator+(Bytes a, const zsm::Stream& s) {
  a.insert(a.end(), s.bytes().begin(), s.bytes().end());
  return a;
}

Seeds file_seeds() {
  Seeds s;
  auto song = [] {
    zsm::Stream t;
    t.ym({{0x20, 0xC7}, {0x28, 0x4A}, {0x08, 0x78}})
        .psg(0, 0x10)
        .psg(1, 0x02)
        .psg(2, 0xFF)
        .psg(3, 0xC0)
        .delay(2)
        .ym({{0x08, 0x00}})
        .psg(2, 0)
        .delay(1)
        .end();
    return t;
  };
  s["song_loop_r3"] = header(16, 3) + song();
  s["song_saa8mhz_ym4mhz"] = header(16, 1, SAA_8MHZ | YM_4MHZ) + song();
  s["song_no_saa"] = header(16, 1, SAA_NOT_DRIVEN) + song();
  s["song_no_ym"] = header(16, 1, NO_YM) + song();
  s["empty"] = {};
  s["one_byte"] = {0x7A};
  s["fifteen_bytes"] = header();
  s["fifteen_bytes"].pop_back();
  s["header_alone"] = header();
  s["no_end_of_data"] = header(16, 2) + zsm::Stream().psg(0, 1).delay(1).psg(0, 2);
  s["loop_in_header"] = header(3, 5) + zsm::Stream().psg(0, 1).delay(1).end();
  zsm::Stream body;
  body.psg(0, 1).delay(1).end();
  s["loop_at_end"] =
      header(ZSM_HEADER_BYTES + static_cast<uint32_t>(body.bytes().size()), 2) + body;
  s["loop_past_end"] = header(0xFFFFFF, 2) + body;
  s["extension_past_end"] =
      header(16, 1) + zsm::Stream().psg(0, 1).delay(1).raw({0x40, 0x3F, 0xEE});
  s["ym_cut_off"] = header() + zsm::Stream().psg(0, 1).raw({0x43, 0x20, 0x01, 0x21});
  s["timer_registers"] =
      header() +
      zsm::Stream().ym({{0x14, 0x11}, {0x12, 0x00}, {0x10, 0xFF}, {0x11, 0x03}}).delay(1).end();
  s["psg_loop_forever"] =
      header(16, 0, FOREVER) + zsm::Stream().psg(0, 0x10).psg(1, 0x02).psg(2, 0x3F).end();
  std::vector<std::pair<uint8_t, uint8_t>> dense;
  for (int i = 0; i < 63; ++i) dense.emplace_back(0x20 + (i & 7), i);
  s["ym_loop_forever"] = header(16, 0, FOREVER) + zsm::Stream().ym(dense).end();
  zsm::Stream delay_free;
  for (int i = 0; i < 2500; ++i)
    delay_free.psg(static_cast<uint8_t>(i % 48), static_cast<uint8_t>(i));
  s["delay_free"] = header() + delay_free.end();
  zsm::Stream high;
  for (uint8_t r = 0x30; r < 0x40; ++r) high.psg(r, 0xFF);
  s["high_voices"] = header() + high.delay(1).end();
  // V1: sixteen voices at once, from the top down, so that voices 12-15
  // take channels 0-3 and give them back to voices 3-0, and wait; then
  // voices fall silent one at a time and the waiting take their channels;
  // looped for ever.
  zsm::Stream sixteen;
  for (int v = 15; v >= 0; --v)
    voice_on(sixteen, static_cast<uint8_t>(v), static_cast<uint16_t>(600 + 97 * v), PULSE_WAVE);
  sixteen.delay(2);
  for (uint8_t v : {14, 3, 9, 0, 12, 7}) voice_off(sixteen, v).delay(1);
  for (uint8_t v : {3, 14, 0})
    voice_on(sixteen, v, static_cast<uint16_t>(2000 + 13 * v), PULSE_WAVE).delay(1);
  for (int v = 0; v < 16; ++v) voice_off(sixteen, static_cast<uint8_t>(v));
  s["v1_sixteen_voices"] = header(16, 0, FOREVER | V1) + sixteen.delay(1).end();
  // V1 with noise: noise voices beside others of their generator, noise on
  // voices above 11, and a waveform changed while a voice sounds.
  zsm::Stream noise;
  voice_on(noise, 0, 900, NOISE_WAVE);
  voice_on(noise, 1, 950, NOISE_WAVE).delay(1);
  voice_on(noise, 13, 1200, NOISE_WAVE);
  voice_on(noise, 4, 400, PULSE_WAVE).delay(1);
  noise.psg(psg_reg(4, PSG_WAVEFORM), NOISE_WAVE).delay(1);
  voice_off(noise, 0);
  voice_on(noise, 15, 700, NOISE_WAVE).delay(1);
  for (uint8_t v : {1, 4, 13, 15}) voice_off(noise, v);
  s["v1_noise_voices"] = header(16, 0, FOREVER | V1) + noise.delay(1).end();
  // V1: a crowd of sixteen voices whose 0-11 rest often and briefly, so
  // that voices 12-15 move from channel to channel (zsm_crowd.h).
  zsm::Crowd crowd = zsm::crowds()[CROWD_OWNERS_STACCATO];
  crowd.ticks = CROWD_TICKS;
  s["v1_crowd"] = zsm::crowd_file(crowd);
  s["v1_crowd"][SETTINGS_BYTE] |= V1;
  // TALLOP16's chunk boundary: a YM command whose pairs straddle it, and a
  // loop point in the second chunk.
  zsm::Stream t;
  t.psg(0, 1).pad_to(32766).ym({{0x20, 0x31}, {0x28, 0x4A}}).delay(1);
  uint32_t loop = t.offset();
  t.psg(5, 0x55).delay(1).end();
  s["chunk_boundary"] = header(loop, 2) + t;
  // PCM: starts of a one-shot and a looped instrument of the block behind
  // the stream, rate and volume writes, a FIFO reset, other channels' data;
  // and the same block with its table cut short.
  zsm::Stream pcm;
  pcm.ext(0, {0, 0x0F, 1, 128, 2, 0}).delay(1).ext(0, {2, 1, 1, 64}).delay(1);
  pcm.ext(0, {0, 0x85}).ext(2, {0, 7}).ext(3, {}).delay(1).end();
  zsm::Header h;
  h.reserved = static_cast<uint16_t>(EXT << 8);
  Bytes with_pcm =
      zsm::build(h, pcm, zsm::pcm_block({{0x00, 0, 40, false, 0}, {0x30, 40, 80, true, 8}}, 120));
  s["pcm_block"] = with_pcm;
  with_pcm.resize(pcm.offset() + 4 + 16 + 5);
  s["pcm_table_cut"] = with_pcm;
  return s;
}

// Another device on a line for a command-line case: its period and first
// request in units of 0.01 ms (cmdline_input.h).
struct Device {
  uint8_t line = 0;
  uint16_t period = 0;  // 0: none
  uint16_t phase = 0;
};

constexpr uint8_t NOISE = 0x10;
constexpr uint8_t GLITCH = 0x20;
constexpr uint16_t MS = 100;

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put_device(Bytes& b, const Device& d) {
  b.push_back(d.line);
  put16(b, d.period ? static_cast<uint16_t>(d.period - 1) : 0);
  put16(b, d.phase);
}

// A command-line case: the machine byte, the memory byte, the devices, the
// file, the words.
Bytes cmdline_case(uint8_t machine, uint8_t mem, const std::vector<std::string>& words,
                   Device noise = {}, Device glitch = {}, const Bytes& file = {}) {
  if (noise.period) machine |= NOISE;
  if (glitch.period) machine |= GLITCH;
  Bytes out = {machine, mem};
  put_device(out, noise);
  put_device(out, glitch);
  put16(out, static_cast<uint16_t>(file.size()));
  out.insert(out.end(), file.begin(), file.end());
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(0);
    out.insert(out.end(), words[i].begin(), words[i].end());
  }
  return out;
}

// The card's lines for byte 0 (bits 1-3), and the card at 0x300 (bit 7).
constexpr uint8_t LINE_NONE = 0x02;
constexpr uint8_t LINE_2 = 0x04;
constexpr uint8_t LINE_3 = 0x06;
constexpr uint8_t LINE_7 = 0x08;
constexpr uint8_t NO_CARD = 0x01;
constexpr uint8_t WITH_SAAYM = 0x40;
constexpr uint8_t CARD_300 = 0x80;

// A file for the command line to play as "i": tick rate, loop, the stream.
Bytes played(uint16_t rate, const zsm::Stream& s, bool loops = true) {
  zsm::Header h;
  h.tick_rate = rate;
  h.loop_offset = loops ? ZSM_HEADER_BYTES : 0;
  return zsm::build(h, s);
}

Seeds cmdline_seeds() {
  zsm::Stream notes;
  notes.ym(0x28, 0x4A).ym(0x08, 0x78).psg(0x02, 0xFF).delay(3).ym(0x08, 0x00).psg(0x02, 0).delay(2);
  zsm::Stream sparse;
  sparse.psg(0x02, 0x3F).delay(127).psg(0x02, 0).delay(127);
  zsm::Stream dense;
  for (int i = 0; i < 63; ++i) dense.ym(0x20 + (i & 7), static_cast<uint8_t>(i));
  dense.delay(1);
  zsm::Stream once;
  once.psg(0x02, 0x3F).delay(5).end();
  const Bytes song = played(60, notes);
  // More voices than channels, for SAAYM's V1.
  zsm::Stream voices;
  for (uint8_t v = 0; v < 16; ++v)
    voice_on(voices, v, static_cast<uint16_t>(500 + 61 * v), PULSE_WAVE);
  voices.delay(4);
  for (uint8_t v = 0; v < 16; v += 3) voice_off(voices, v).delay(1);
  return {
      {"no_arguments", cmdline_case(0, 0, {""})},
      {"help", cmdline_case(0, 0, {"-h"})},
      {"play", cmdline_case(0, 0, {"p"})},
      {"play_forever", cmdline_case(0, 0, {"-r", "p"})},
      {"play_r3_irq2", cmdline_case(LINE_2, 0, {"-r3", "p"})},
      {"system_timer", cmdline_case(LINE_NONE, 0, {"p"})},
      {"no_card", cmdline_case(NO_CARD, 0, {"p"})},
      {"missing_file", cmdline_case(0, 0, {"-x", "-q", "nosuchfile.zsm"})},
      {"directory", cmdline_case(0, 0, {"d"})},
      {"empty_file", cmdline_case(0, 0, {"e"})},
      {"version2", cmdline_case(0, 0, {"v"})},
      {"nothing_to_play", cmdline_case(0, 0, {"n"})},
      {"saaym_a220", cmdline_case(WITH_SAAYM, 0, {"A220", "p"})},
      {"saaym_full", cmdline_case(WITH_SAAYM, 0, {"A220 I5 Y0 S0", "-r2", "p"})},
      {"saaym_no_card_there", cmdline_case(WITH_SAAYM, 0, {"A300 Y0 S0", "p"})},
      {"saaym_wrong_line", cmdline_case(WITH_SAAYM, 0, {"A220 I7 Y0 S0", "-r", "p"})},
      {"card_at_300", cmdline_case(WITH_SAAYM | CARD_300, 0, {"A300 I5 Y1 S1", "p"})},
      {"noise_card_line", cmdline_case(0, 0, {"-r", "p"}, {5, 7 * MS})},
      {"noise_line3", cmdline_case(0, 0, {"p"}, {3, 7 * MS})},
      {"memory_tight", cmdline_case(0, 80, {"p"})},
      {"memory_tiny", cmdline_case(0, 1, {"p"})},
      {"dense_loop_system", cmdline_case(LINE_NONE, 0, {"-r", "y"})},
      {"psg_loop_timer_b", cmdline_case(0, 0, {"-r", "x"})},
      {"rate0", cmdline_case(LINE_NONE, 0, {"0"})},
      {"rate65535", cmdline_case(LINE_NONE, 0, {"f"})},
      {"rate1_timer_b", cmdline_case(0, 0, {"s"})},
      {"big", cmdline_case(0, 0, {"b"})},
      {"short_files", cmdline_case(0, 0, {"-r", "1"})},
      {"header_alone", cmdline_case(0, 0, {"h"})},
      {"loop_in_header", cmdline_case(0, 0, {"-r5", "l"})},
      {"extension_past_end", cmdline_case(0, 0, {"-r", "k"})},
      {"options_after_name", cmdline_case(0, 0, {"p", "-r2"})},
      // The input's own file, through the tick timer, with another device on
      // a line: where the detection finds the card (the device elsewhere, or
      // after the quiet window), where a device on the card's line in the
      // quiet window leaves the system timer, spurious IRQ 7s and 15s, each
      // card line, a device so frequent it holds the line high most of the
      // time, and SAAYM naming a line the card is not on.
      {"file_quiet", cmdline_case(0, 0, {"-r", "i"}, {}, {}, song)},
      {"file_device_line7", cmdline_case(0, 0, {"-r", "i"}, {7, 3 * MS, 50}, {}, song)},
      {"file_device_card_line", cmdline_case(0, 0, {"-r", "i"}, {5, 20 * MS, 5 * MS}, {}, song)},
      {"file_device_after_quiet",
       cmdline_case(0, 0, {"-r", "i"}, {5, 300 * MS, 250 * MS}, {}, song)},
      {"file_device_line2", cmdline_case(LINE_2, 0, {"-r", "i"}, {2, 9 * MS, 300 * MS}, {}, song)},
      {"file_device_line3", cmdline_case(LINE_3, 0, {"-r", "i"}, {3, 40 * MS, 290 * MS}, {}, song)},
      {"file_spurious_irq7", cmdline_case(LINE_7, 0, {"-r", "i"}, {}, {7, 2 * MS, 1 * MS}, song)},
      {"file_spurious_irq15", cmdline_case(LINE_2, 0, {"-r", "i"}, {}, {15, 3 * MS}, song)},
      {"file_device_every_20us", cmdline_case(0, 0, {"-r", "i"}, {5, 2}, {}, song)},
      {"file_saaym_other_line",
       cmdline_case(WITH_SAAYM, 0, {"I3", "-r", "i"}, {3, 11 * MS}, {}, song)},
      {"file_saaym_unserved_line",
       cmdline_case(WITH_SAAYM, 0, {"A220 I4 Y0 S0", "-r", "i"}, {4, 2 * MS}, {}, song)},
      {"file_saaym_v1", cmdline_case(WITH_SAAYM, 0, {"V1", "-r", "i"}, {}, {}, played(60, voices))},
      {"file_saaym_port_line7",
       cmdline_case(WITH_SAAYM, 0, {"A220 I7 Y0 S0", "-r", "i"}, {}, {7, 5 * MS}, song)},
      {"file_system_timer_fast",
       cmdline_case(LINE_NONE, 0, {"-r", "i"}, {3, 1 * MS}, {}, played(2000, dense))},
      {"file_timer_b_fast", cmdline_case(0, 0, {"-r", "i"}, {3, 1 * MS}, {}, played(4000, dense))},
      {"file_timer_b_shared_after_detection",
       cmdline_case(0, 0, {"-r", "i"}, {5, 5, 300 * MS}, {}, played(65535, notes))},
      {"file_sparse_rate1", cmdline_case(0, 0, {"-r", "i"}, {}, {}, played(1, sparse))},
      {"file_ends_by_itself",
       cmdline_case(LINE_3, 0, {"i"}, {3, 500}, {}, played(60, once, false))},
  };
}

// The terminating NUL stays out of the seed; the SAAYM case adds its own.
Bytes text(const char* s) {
  return Bytes(s, s + std::char_traits<char>::length(s));
}

Seeds saaym_seeds() {
  return {
      {"full", text("A220 I5 Y0 S0")},
      {"packed", text("y1s1a220i5")},
      {"alone", text("A220")},
      {"hex_digit_a", text("A2A0")},
      {"negative_line", text("I-1")},
      {"clamped", text("Y7 S-3")},
      {"letter_at_end", text("S")},
      {"prefix", text("A 0x300 I 12")},
      {"overflow", text("I99999999999 Y65536 A123456789ABC")},
      {"signs", text("A-0x220 S+1 Y-0")},
  };
}

bool write(const fs::path& dir, const Seeds& seeds) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since the stream stays failed through the write.
    if (!out) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / name).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR ZSM_DATA_DIR\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  if (!write(corpus / "file", file_seeds()) || !write(corpus / "cmdline", cmdline_seeds()) ||
      !write(corpus / "saaym", saaym_seeds())) {
    return 1;
  }
  for (const fs::directory_entry& e : fs::directory_iterator(argv[2])) {
    if (e.path().extension() != ".zsm") continue;
    const std::string name = "real_" + e.path().stem().string();
    fs::copy_file(e.path(), corpus / "file" / name, fs::copy_options::overwrite_existing);
    // Those with PSG data once more with V1.
    std::ifstream in(e.path(), std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() <= SETTINGS_BYTE || (bytes[PSG_MASK_LOW] | bytes[PSG_MASK_HIGH]) == 0)
      continue;
    bytes[SETTINGS_BYTE] |= V1;
    if (!write(corpus / "file", {{name + "_v1", bytes}})) return 1;
  }
  return 0;
}
