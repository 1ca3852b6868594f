// The bytes of a ZSM file, for test fixtures, the benchmark and the fuzz
// seeds: header fields and a command list in, the file's bytes out, so that
// whoever makes a file shows the stream it is about:
//
//   zsm::Stream s;
//   s.ym(0x08, 0x00).delay(2).psg(0x02, 0x3F).end();
//   zsm::Header h;                   // version 1, both chips, 60 Hz, no loop
//   h.loop_offset = 16;
//   std::vector<uint8_t> file = zsm::build(h, s);
//
// The command helpers refuse what is not a well-formed command (they throw
// std::invalid_argument); raw() appends any bytes at all, for damaged
// streams.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "hw/zsm.h"

namespace zsm {

// The 16-byte header (hw/zsm.h), field by field. The defaults give a
// playable file.
struct Header {
  uint16_t magic = ZSM_MAGIC;
  uint8_t version = ZSM_VERSION;
  uint32_t loop_offset = 0;  // 24 bits; 0: no loop point
  uint32_t pcm_offset = 0;   // 24 bits
  uint8_t fm_channel_mask = 0xFF;
  uint16_t psg_channel_mask = 0xFFFF;
  uint16_t tick_rate = 60;
  uint16_t reserved = 0;
};

// The command stream behind the header. Every call appends one command.
class Stream {
 public:
  // PSG write: command byte reg (0x00-0x3F), then value.
  Stream& psg(uint8_t reg, uint8_t value);
  // One YM2151 write: 0x41, reg, value.
  Stream& ym(uint8_t reg, uint8_t value);
  // 1-63 YM2151 writes in one command: 0x40 + n, then the pairs.
  Stream& ym(const std::vector<std::pair<uint8_t, uint8_t>>& pairs);
  // Delay of 1-127 ticks: 0x80 | ticks.
  Stream& delay(uint8_t ticks);
  // Extension: 0x40, then e = (channel << 6) | data length, then the data
  // (0-63 bytes). channel is 0-3.
  Stream& ext(uint8_t channel, const std::vector<uint8_t>& data);
  // End of data: 0x80.
  Stream& end();
  // Any bytes, unchecked.
  Stream& raw(const std::vector<uint8_t>& bytes);
  // Extension commands with filler data, so that the next command starts at
  // file_offset (for placing a command at a chunk boundary). The gap must be
  // 0 or at least 2 bytes.
  Stream& pad_to(uint32_t file_offset);

  // The file offset the next command will have (the header counts), e.g. for
  // a loop point.
  uint32_t offset() const { return ZSM_HEADER_BYTES + static_cast<uint32_t>(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// One instrument of a PCM block.
struct Sample {
  uint8_t geometry = 0;  // bit 5: 16-bit, bit 4: stereo
  uint32_t offset = 0;   // from the first sample byte
  uint32_t length = 0;   // bytes
  bool loops = false;
  uint32_t loop_point = 0;  // from its first byte
};

// The header's 16 bytes, little-endian.
std::vector<uint8_t> header_bytes(const Header& header);
// A whole file: the header, then the stream.
std::vector<uint8_t> build(const Header& header, const Stream& stream);
// A PCM block: "PCM", the last index, a 16-byte entry for each sample (its
// index its place in the table), then data_bytes sample bytes.
std::vector<uint8_t> pcm_block(const std::vector<Sample>& samples, uint32_t data_bytes);
// A whole file with a PCM block behind the stream, the header's pcm_offset
// at it.
std::vector<uint8_t> build(Header header, const Stream& stream, const std::vector<uint8_t>& pcm);

}  // namespace zsm
