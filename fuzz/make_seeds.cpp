// Writes the hand-made seeds of fuzz/corpus/ and copies the real ZSM files
// into the file corpus: make_seeds CORPUS_DIR ZSM_DATA_DIR. It rewrites only
// the seeds it makes. The test fuzz:seeds runs it into a scratch folder and
// holds the committed corpus to what it writes.
//
// File seeds use header bytes 14-15 for the harness's settings (see
// fuzz_file.cpp): byte 14 the repeat count, byte 15 bit 7 repeat for ever,
// bits 0-1 the SAA1099 setting (2-3: not driven), bit 2 the 4 MHz YM2151,
// bit 3 no YM2151.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zsm_bytes.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Seeds = std::map<std::string, Bytes>;

constexpr uint8_t FOREVER = 0x80;
// Both SAA1099 values share one two-bit field, where 2 and 3 alike mean not driven, so ORing them
// would lose the 8 MHz choice.
constexpr uint8_t SAA_NOT_DRIVEN = 0x02;
constexpr uint8_t SAA_8MHZ = 0x01;
constexpr uint8_t YM_4MHZ = 0x04;
constexpr uint8_t NO_YM = 0x08;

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
  // The body is four bytes, two for the PSG write and one each for the delay and the end, so the
  // loop point is 16 + 4 = 20, one past the file's last byte.
  s["loop_at_end"] =
      header(zsm::HEADER_SIZE + static_cast<uint32_t>(body.bytes().size()), 2) + body;
  s["loop_past_end"] = header(0xFFFFFF, 2) + body;
  s["extension_past_end"] =
      header(16, 1) + zsm::Stream().psg(0, 1).delay(1).raw({0x40, 0x3F, 0xEE});
  // 0x43 announces three register pairs, six bytes, but only one and a half pairs follow.
  s["ym_cut_off"] = header() + zsm::Stream().psg(0, 1).raw({0x43, 0x20, 0x01, 0x21});
  s["timer_registers"] =
      header() +
      zsm::Stream().ym({{0x14, 0x11}, {0x12, 0x00}, {0x10, 0xFF}, {0x11, 0x03}}).delay(1).end();
  // No delay stands in the loop, so the data never ends a tick; the file case holds each tick to
  // the byte budget plus one command.
  s["psg_loop_forever"] =
      header(16, 0, FOREVER) + zsm::Stream().psg(0, 0x10).psg(1, 0x02).psg(2, 0x3F).end();
  std::vector<std::pair<uint8_t, uint8_t>> dense;
  for (int i = 0; i < 63; ++i) dense.emplace_back(0x20 + (i & 7), i);
  s["ym_loop_forever"] = header(16, 0, FOREVER) + zsm::Stream().ym(dense).end();
  zsm::Stream delay_free;
  // At two bytes a write, 5000 bytes come before the end command; registers stay below 0x30 and
  // values wrap at 256.
  for (int i = 0; i < 2500; ++i)
    delay_free.psg(static_cast<uint8_t>(i % 48), static_cast<uint8_t>(i));
  s["delay_free"] = header() + delay_free.end();
  zsm::Stream high;
  for (uint8_t r = 0x30; r < 0x40; ++r) high.psg(r, 0xFF);
  s["high_voices"] = header() + high.delay(1).end();
  // TALLOP16's chunk boundary: a YM command whose pairs straddle it, and a
  // loop point in the second chunk.
  zsm::Stream t;
  // Padding to file offset 32766 puts the command byte there and register 0x20 at 32767, so its
  // value 0x31 is the first byte of the second 32 KiB chunk.
  t.psg(0, 1).pad_to(32766).ym({{0x20, 0x31}, {0x28, 0x4A}}).delay(1);
  // Taken before the next commands are appended: 32766 plus five bytes of YM command and one of
  // delay gives 32772, inside the second chunk.
  uint32_t loop = t.offset();
  t.psg(5, 0x55).delay(1).end();
  s["chunk_boundary"] = header(loop, 2) + t;
  return s;
}

// A command-line case: the machine byte, the memory byte, the words.
Bytes cmdline_case(uint8_t machine, uint8_t mem, const std::vector<std::string>& words) {
  Bytes out = {machine, mem};
  // NULs go between words only, so {"-r", "p"} ends in 'p' without a NUL. A single empty word adds
  // nothing to the two machine bytes, and the decoder then drops it and leaves no arguments.
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(0);
    out.insert(out.end(), words[i].begin(), words[i].end());
  }
  return out;
}

Seeds cmdline_seeds() {
  return {
      {"no_arguments", cmdline_case(0, 0, {""})},
      {"help", cmdline_case(0, 0, {"-h"})},
      {"play", cmdline_case(0, 0, {"p"})},
      {"play_forever", cmdline_case(0, 0, {"-r", "p"})},
      {"play_r3_irq2", cmdline_case(0x04, 0, {"-r3", "p"})},
      {"system_timer", cmdline_case(0x02, 0, {"p"})},
      {"no_card", cmdline_case(0x01, 0, {"p"})},
      {"missing_file", cmdline_case(0, 0, {"-x", "-q", "nosuchfile.zsm"})},
      {"directory", cmdline_case(0, 0, {"d"})},
      {"empty_file", cmdline_case(0, 0, {"e"})},
      {"version2", cmdline_case(0, 0, {"v"})},
      {"nothing_to_play", cmdline_case(0, 0, {"n"})},
      {"saaym_a220", cmdline_case(0x40, 0, {"A220", "p"})},
      {"saaym_full", cmdline_case(0x40, 0, {"A220 I5 Y0 S0", "-r2", "p"})},
      {"saaym_no_card_there", cmdline_case(0x40, 0, {"A300 Y0 S0", "p"})},
      {"saaym_wrong_line", cmdline_case(0x40, 0, {"A220 I7 Y0 S0", "-r", "p"})},
      {"card_at_300", cmdline_case(0xC0, 0, {"A300 I5 Y1 S1", "p"})},
      {"noise_card_line", cmdline_case(0x10, 0, {"-r", "p"})},
      {"noise_line3", cmdline_case(0x20, 0, {"p"})},
      {"memory_tight", cmdline_case(0, 80, {"p"})},
      {"memory_tiny", cmdline_case(0, 1, {"p"})},
      {"dense_loop_system", cmdline_case(0x02, 0, {"-r", "y"})},
      {"psg_loop_timer_b", cmdline_case(0x00, 0, {"-r", "x"})},
      {"rate0", cmdline_case(0x02, 0, {"0"})},
      {"rate65535", cmdline_case(0x02, 0, {"f"})},
      {"rate1_timer_b", cmdline_case(0x00, 0, {"s"})},
      {"big", cmdline_case(0x00, 0, {"b"})},
      {"short_files", cmdline_case(0x00, 0, {"-r", "1"})},
      {"header_alone", cmdline_case(0x00, 0, {"h"})},
      {"loop_in_header", cmdline_case(0x00, 0, {"-r5", "l"})},
      {"extension_past_end", cmdline_case(0x00, 0, {"-r", "k"})},
      {"options_after_name", cmdline_case(0x00, 0, {"p", "-r2"})},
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
  // The first folder that fails stops the rest, and write has already printed why. On success
  // corpus/file exists for the copies below.
  if (!write(corpus / "file", file_seeds()) || !write(corpus / "cmdline", cmdline_seeds()) ||
      !write(corpus / "saaym", saaym_seeds())) {
    return 1;
  }
  for (const fs::directory_entry& e : fs::directory_iterator(argv[2])) {
    if (e.path().extension() != ".zsm") continue;
    // The prefix keeps a real song from replacing a hand-made seed: empty.zsm becomes real_empty.
    // Without overwrite_existing, a second run would throw on the files already there.
    fs::copy_file(e.path(), corpus / "file" / ("real_" + e.path().stem().string()),
                  fs::copy_options::overwrite_existing);
  }
  return 0;
}
