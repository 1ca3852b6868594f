/*
 * Builds song files in memory for robustness tests: damaged ones, loops that take no time, large
 * ones, and one that keeps both sound chips busy. Apart from the cases that are cut off within or
 * just after the header, a zsm::Stream is filled with register writes and delays, then joined to a
 * header by zsm::build. Loop offsets count from the start of the file, so 16 is the first byte
 * after the header.
 */
#include "robustness_files.h"

#include <algorithm>

#include "hw/vera.h"
#include "hw/ym2151.h"
#include "zsm_bytes.h"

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
  // The extension's length byte 0x3F claims 63 bytes where only two follow, so skipping it leads
  // past the end of the file.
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

// The loop goes back to the first command and holds no delay, so a player following it never
// reaches a point where it waits for the next tick.
std::vector<uint8_t> loop_without_delay(bool ym, uint16_t rate) {
  zsm::Header h = with_loop(16);
  h.tick_rate = rate;
  zsm::Stream s;
  if (ym) {
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (uint8_t i = 0; i < 63; ++i) pairs.push_back({static_cast<uint8_t>(0x20 + (i & 7)), i});
    s.ym(pairs).end();
  } else {
    for (uint8_t i = 0; i < 10; ++i) s.psg(i, i);
    s.end();
  }
  return zsm::build(h, s);
}

std::vector<uint8_t> large_file(uint32_t loop, uint32_t size) {
  zsm::Stream s;
  // The mark is written once before the loop point and once at it. loop must leave room for the
  // first write and delay, and size for the whole loop.
  s.ym(MARK_REG, MARK_VALUE).delay(1).pad_to(loop).ym(MARK_REG, MARK_VALUE).delay(1).end();
  // This padding lies behind the end that closes the loop, so it adds to the size and not to what
  // is played.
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
  // Above 1000 ticks a second the loop lasts about a thirtieth of a second: 44100 gives 1470
  // ticks. At 1000 or less it is a single tick.
  return rate > 1000 ? static_cast<uint16_t>(rate / 30) : 1;
}

std::vector<uint8_t> rate_file(uint16_t rate) {
  zsm::Header h = with_loop(16);
  h.tick_rate = rate;
  zsm::Stream s;
  s.psg(0x02, 0xFF);
  for (uint16_t left = rate_loop_ticks(rate); left > 0;) {
    // One delay command takes at most 127 ticks, so 1470 becomes eleven delays of 127 and one of
    // 73.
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
  // Taken after the opening writes and their delay, so those play once and only the two ticks that
  // follow repeat.
  h.loop_offset = s.offset();
  s.ym(MARK_REG, MARK_VALUE).psg(0x00, 0x10).delay(2).end();
  return zsm::build(h, s);
}

std::vector<uint8_t> dense_file(uint16_t seconds) {
  // Through the YM2151's registers (hw/ym2151.h): each channel's connection,
  // its four operators' total level and attack, its key code and fraction,
  // and key on; and the VERA PSG's (hw/vera.h) of twelve voices.
  constexpr uint8_t PSG_VOICES_USED = 12;
  constexpr uint8_t CONNECTION_BOTH_SIDES =
      YM_CONNECTION_RIGHT | YM_CONNECTION_LEFT | YM_CONNECTION_ALL_CARRIERS;
  constexpr uint8_t PSG_BOTH_SIDES = PSG_RIGHT | PSG_LEFT;
  zsm::Stream s;
  std::vector<std::pair<uint8_t, uint8_t>> setup;
  for (uint8_t c = 0; c < YM_CHANNELS; ++c) {
    setup.push_back({static_cast<uint8_t>(YM_REG_CONNECTION + c), CONNECTION_BOTH_SIDES});
    for (uint8_t op = 0; op < YM_OPERATORS; ++op) {
      setup.push_back({static_cast<uint8_t>(YM_REG_TOTAL_LEVEL + YM_OPERATOR_STEP * op + c), 0x10});
      setup.push_back(
          {static_cast<uint8_t>(YM_REG_ATTACK + YM_OPERATOR_STEP * op + c), YM_ATTACK_FASTEST});
    }
    setup.push_back({YM_REG_KEY_ON, static_cast<uint8_t>(YM_KEY_ON_ALL_OPERATORS | c)});
  }
  // Ten pairs for each of the chip's eight channels make 80, so they are split into commands of at
  // most ZSM_YM_PAIRS_MASK pairs. The min keeps the last slice within the vector.
  for (size_t i = 0; i < setup.size(); i += ZSM_YM_PAIRS_MASK) {
    s.ym(std::vector<std::pair<uint8_t, uint8_t>>(
        setup.begin() + static_cast<long>(i),
        setup.begin() + static_cast<long>(std::min<size_t>(i + ZSM_YM_PAIRS_MASK, setup.size()))));
  }
  for (uint8_t v = 0; v < PSG_VOICES_USED; ++v)
    s.psg(static_cast<uint8_t>(PSG_REGS_PER_VOICE * v + PSG_WAVE), PSG_PULSE_HALF);
  uint32_t ticks = static_cast<uint32_t>(seconds) * DENSE_RATE;
  for (uint32_t t = 0; t < ticks; ++t) {
    std::vector<std::pair<uint8_t, uint8_t>> pitches;
    for (uint8_t c = 0; c < YM_CHANNELS; ++c) {
      // Key codes run through 0x30 to 0x5F, with neighbouring channels three steps apart, so each
      // channel gets a new code on every tick.
      pitches.push_back({static_cast<uint8_t>(YM_REG_KEY_CODE + c),
                         static_cast<uint8_t>(0x30 + ((t + 3 * c) % 0x30))});
      // The fraction sits in the register's upper six bits, hence the shift. It wraps after 64
      // ticks.
      pitches.push_back(
          {static_cast<uint8_t>(YM_REG_KEY_FRACTION + c), static_cast<uint8_t>(t << 2)});
    }
    s.ym(pitches);
    for (uint8_t v = 0; v < PSG_VOICES_USED; ++v) {
      // At most 400 + 407 + 693 = 1500, or 0x05DC, which is split into 0xDC and 0x05 for the two
      // frequency registers.
      uint16_t word = static_cast<uint16_t>(400 + 37 * v + (t % 64) * 11);
      s.psg(static_cast<uint8_t>(PSG_REGS_PER_VOICE * v + PSG_FREQ_LOW),
            static_cast<uint8_t>(word));
      s.psg(static_cast<uint8_t>(PSG_REGS_PER_VOICE * v + PSG_FREQ_HIGH),
            static_cast<uint8_t>(word >> 8));
      // The volume stays between 32 and 63, so no voice falls silent while its level changes on
      // every tick.
      s.psg(static_cast<uint8_t>(PSG_REGS_PER_VOICE * v + PSG_VOLUME),
            static_cast<uint8_t>(PSG_BOTH_SIDES | (32 + (t + v) % 32)));
    }
    s.delay(1);
  }
  zsm::Header h;
  h.tick_rate = DENSE_RATE;
  return zsm::build(h, s.end());
}

}  // namespace robustness
