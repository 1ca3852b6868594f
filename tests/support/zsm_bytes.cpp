/*
 * Turns header fields and a list of commands into the bytes of a ZSM file. Stream's helpers append
 * to one byte vector and return the stream, so calls chain in file order. The checked helpers
 * throw before appending, so a refused call leaves the stream as it was. The build functions put
 * the header in front, and one of them also places a PCM block behind the stream.
 */
#include "zsm_bytes.h"

#include <stdexcept>

namespace zsm {

Stream& Stream::psg(uint8_t reg, uint8_t value) {
  if (reg >= ZSM_CMD_EXTENSION) throw std::invalid_argument("PSG register beyond 0x3F");
  bytes_.push_back(reg);
  bytes_.push_back(value);
  return *this;
}

Stream& Stream::ym(uint8_t reg, uint8_t value) {
  return ym({{reg, value}});
}

Stream& Stream::ym(const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
  // The pair count shares the command byte. With no pairs that byte would be the extension command
  // itself.
  if (pairs.empty() || pairs.size() > ZSM_YM_PAIRS_MASK)
    throw std::invalid_argument("YM command needs 1-63 pairs");
  bytes_.push_back(static_cast<uint8_t>(ZSM_CMD_EXTENSION + pairs.size()));
  for (const auto& p : pairs) {
    bytes_.push_back(p.first);
    bytes_.push_back(p.second);
  }
  return *this;
}

Stream& Stream::delay(uint8_t ticks) {
  // Zero ticks would give the same byte as end().
  if (ticks == 0 || ticks > ZSM_DELAY_MASK) throw std::invalid_argument("delay needs 1-127 ticks");
  bytes_.push_back(static_cast<uint8_t>(ZSM_CMD_END_OF_DATA | ticks));
  return *this;
}

Stream& Stream::ext(uint8_t channel, const std::vector<uint8_t>& data) {
  if (channel >= ZSM_EXT_CHANNELS || data.size() > ZSM_EXTENSION_MAX_BYTES)
    throw std::invalid_argument("extension: channel 0-3, 0-63 bytes");
  bytes_.push_back(ZSM_CMD_EXTENSION);
  // Channel and length share one byte: channel 2 with 5 data bytes gives 0x85.
  bytes_.push_back(static_cast<uint8_t>((channel << ZSM_EXT_CHANNEL_SHIFT) | data.size()));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

Stream& Stream::end() {
  bytes_.push_back(ZSM_CMD_END_OF_DATA);
  return *this;
}

Stream& Stream::raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Both checks come first, so gap is 0 or at least 2 in the loop and gap - 2 cannot wrap.
Stream& Stream::pad_to(uint32_t file_offset) {
  if (file_offset < offset()) throw std::invalid_argument("pad_to: offset already passed");
  uint32_t gap = file_offset - offset();
  if (gap == 1) throw std::invalid_argument("pad_to: a gap of one byte cannot be filled");
  while (gap > 0) {
    // Each extension takes 2 + length bytes; never leave a gap of 1.
    uint32_t length = gap - 2 > ZSM_EXTENSION_MAX_BYTES ? ZSM_EXTENSION_MAX_BYTES : gap - 2;
    // A gap of 66 would take 63 data bytes and leave 1. With 62 it leaves 2, which an extension
    // without data fills.
    if (gap - (2 + length) == 1) --length;
    ext(0, std::vector<uint8_t>(length, 0xEE));
    gap -= 2 + length;
  }
  return *this;
}

std::vector<uint8_t> header_bytes(const Header& h) {
  // Only these two fields are wider than what is stored, and larger values would lose their top
  // byte silently.
  if (h.loop_offset > 0xFFFFFF || h.pcm_offset > 0xFFFFFF) {
    throw std::invalid_argument("header offsets are 24 bits");
  }
  auto lo = [](uint32_t v) { return static_cast<uint8_t>(v & 0xFF); };
  auto mid = [](uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); };
  auto hi = [](uint32_t v) { return static_cast<uint8_t>((v >> 16) & 0xFF); };
  return {lo(h.magic),       mid(h.magic),           h.version,
          lo(h.loop_offset), mid(h.loop_offset),     hi(h.loop_offset),
          lo(h.pcm_offset),  mid(h.pcm_offset),      hi(h.pcm_offset),
          h.fm_channel_mask, lo(h.psg_channel_mask), mid(h.psg_channel_mask),
          lo(h.tick_rate),   mid(h.tick_rate),       lo(h.reserved),
          mid(h.reserved)};
}

std::vector<uint8_t> build(const Header& header, const Stream& stream) {
  std::vector<uint8_t> out = header_bytes(header);
  out.insert(out.end(), stream.bytes().begin(), stream.bytes().end());
  return out;
}

// data_bytes is not compared with the samples' offsets and lengths, so the caller has to make them
// agree.
std::vector<uint8_t> pcm_block(const std::vector<Sample>& samples, uint32_t data_bytes) {
  if (samples.empty() || samples.size() > 256)
    throw std::invalid_argument("a PCM block holds 1-256 samples");
  auto triple = [](std::vector<uint8_t>& out, uint32_t v) {
    if (v > 0xFFFFFF) throw std::invalid_argument("PCM fields are 24 bits");
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v >> 16));
  };
  std::vector<uint8_t> out(PCM_MAGIC, PCM_MAGIC + PCM_MAGIC_BYTES);
  // The last index is stored, not the count, so 256 samples still fit in a byte as 255.
  out.push_back(static_cast<uint8_t>(samples.size() - 1));
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    out.push_back(static_cast<uint8_t>(i));
    out.push_back(s.geometry);
    triple(out, s.offset);
    triple(out, s.length);
    out.push_back(s.loops ? PCM_FEATURE_LOOPS : 0x00);
    triple(out, s.loop_point);
    // The fields above take 12 bytes, and these zeros fill the entry to 16.
    out.insert(out.end(), 4, 0);
  }
  // A ramp, so that no two sample bytes in a row are alike.
  for (uint32_t i = 0; i < data_bytes; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

std::vector<uint8_t> build(Header header, const Stream& stream, const std::vector<uint8_t>& pcm) {
  // Replaces the caller's pcm_offset in this copy of the header. offset() counts the header, so a
  // 10-byte stream puts the block at 26.
  header.pcm_offset = stream.offset();
  std::vector<uint8_t> out = build(header, stream);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace zsm
