/*
 * Builds ZSM files in memory as test inputs: damaged, looping, padded to a size or set to a tick
 * rate. A zsm::Stream collects the commands and zsm::build joins them to a header, whose loop
 * offset counts from the start of the file.
 */
#include "robustness_files.h"

#include "zsm_writer.h"

namespace robustness {

namespace {

zsm::Header with_loop(uint32_t loop) {
  zsm::Header h;
  h.loop_offset = loop;
  return h;
}

}  // namespace

std::vector<DamagedFile> damaged_files() {
  const std::vector<uint8_t> header = zsm::header_bytes(zsm::Header{});
  zsm::Stream body;
  body.ym(MARK_REG, MARK_VALUE).delay(1).end();
  zsm::Stream unended;
  unended.ym(MARK_REG, MARK_VALUE).delay(1).ym(0x28, 0x4A);
  zsm::Stream skip;
  skip.ym(MARK_REG, MARK_VALUE).delay(1).raw({0x40, 0x3F, 0xEE, 0xEE});
  return {
      {"file-1-byte", {0x7A}, {}},
      {"file-header-cut-short", std::vector<uint8_t>(header.begin(), header.end() - 1), {"-r"}},
      {"file-header-alone", header, {"-r"}},
      {"file-no-end-of-data", zsm::build(with_loop(16), unended), {"-r2"}},
      {"file-loop-in-the-header", zsm::build(with_loop(3), body), {"-r1"}},
      {"file-loop-at-the-end", zsm::build(with_loop(body.offset()), body), {"-r"}},
      {"file-loop-past-the-end", zsm::build(with_loop(0xFFFFFF), body), {"-r"}},
      {"file-extension-past-the-end", zsm::build(with_loop(16), skip), {"-r"}},
  };
}

std::vector<uint8_t> loop_without_delay(bool ym) {
  zsm::Stream s;
  if (ym) {
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    // The registers cycle through 0x20 to 0x27 while the value climbs: i = 9 writes 9 to 0x21.
    for (uint8_t i = 0; i < 63; ++i) pairs.push_back({static_cast<uint8_t>(0x20 + (i & 7)), i});
    s.ym(pairs).end();
  } else {
    for (uint8_t i = 0; i < 10; ++i) s.psg(i, i);
    s.end();
  }
  return zsm::build(with_loop(16), s);
}

std::vector<uint8_t> large_file(uint32_t loop, uint32_t size) {
  zsm::Stream s;
  // The first end() closes the loop; the padding after it only brings the file up to size, with
  // the second end() last.
  s.ym(MARK_REG, MARK_VALUE).delay(1).pad_to(loop).ym(MARK_REG, MARK_VALUE).delay(1).end();
  s.pad_to(size - 1).end();
  return zsm::build(with_loop(loop), s);
}

std::vector<uint8_t> memory_file() {
  zsm::Stream s;
  s.ym(MARK_REG, MARK_VALUE).psg(0x00, 0x10).psg(0x01, 0x02).psg(0x02, 0xFF).delay(1);
  s.pad_to(40000).end();
  return zsm::build(zsm::Header{}, s);
}

uint16_t rate_loop_ticks(uint16_t rate) {
  // Above 1000 the loop lasts about a thirtieth of a second, so 6000 gives 200 ticks; otherwise
  // the 1 keeps a delay in the loop, even at rate 0.
  return rate > 1000 ? static_cast<uint16_t>(rate / 30) : 1;
}

std::vector<uint8_t> rate_file(uint16_t rate) {
  zsm::Header h = with_loop(16);
  h.tick_rate = rate;
  zsm::Stream s;
  s.psg(0x02, 0xFF);
  // Split into delays of at most 127: 200 ticks become 127 and 73.
  for (uint16_t left = rate_loop_ticks(rate); left > 0;) {
    uint8_t d = static_cast<uint8_t>(left > 127 ? 127 : left);
    s.delay(d);
    left = static_cast<uint16_t>(left - d);
  }
  s.end();
  return zsm::build(h, s);
}

std::vector<uint8_t> looping_file() {
  zsm::Stream s;
  s.ym(0x28, 0x4A).psg(0x02, 0xFF).delay(1);
  zsm::Header h;
  // Read between the opening and the loop body, so that the opening writes and their delay are not
  // repeated.
  h.loop_offset = s.offset();
  s.ym(MARK_REG, MARK_VALUE).psg(0x00, 0x10).delay(2).end();
  return zsm::build(h, s);
}

}  // namespace robustness
