#include "vgm.h"

#include <cstdio>

namespace sim {

namespace {

// A chip write, and the wait of 0x61: a command and two bytes.
constexpr size_t LONGEST_COMMAND = 3;

void put32(std::vector<uint8_t>& out, uint32_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_wait(std::vector<uint8_t>& out, uint64_t samples) {
  while (samples > 0) {
    if (samples <= 16) {
      out.push_back(static_cast<uint8_t>(VGM_CMD_WAIT_SHORT + samples - 1));
      return;
    }
    if (samples == 735) {
      out.push_back(VGM_CMD_WAIT_735);
      return;
    }
    if (samples == 882) {
      out.push_back(VGM_CMD_WAIT_882);
      return;
    }
    uint64_t n = samples > 0xFFFF ? 0xFFFF : samples;
    out.push_back(VGM_CMD_WAIT);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    samples -= n;
  }
}

}  // namespace

uint64_t vgm_sample_at(Picos t) {
  return muldiv(t, VGM_SAMPLE_RATE, PS_PER_S);
}

std::vector<uint8_t> vgm_encode(const std::vector<ChipWrite>& writes, Picos end, uint32_t ym2151_hz,
                                uint32_t saa1099_hz) {
  std::vector<uint8_t> out(VGM_DATA_START, 0);
  // Each write with one wait before it, the end and a last wait: the whole
  // capture but for waits of more than 65,535 samples.
  out.reserve(VGM_DATA_START + (writes.size() + 1) * 2 * LONGEST_COMMAND + 1);
  out[0] = 'V';
  out[1] = 'g';
  out[2] = 'm';
  out[3] = ' ';
  put32(out, VGM_VERSION_OFFSET, VGM_VERSION);
  put32(out, VGM_YM2151_CLOCK, ym2151_hz);
  put32(out, VGM_DATA_OFFSET, VGM_DATA_START - VGM_DATA_OFFSET);
  put32(out, VGM_SAA1099_CLOCK, saa1099_hz | VGM_DUAL_CHIP);

  // Waits come from the sample count of each write's absolute time, so the
  // rounding of one wait never carries into the next.
  uint64_t done = 0;
  for (const ChipWrite& w : writes) {
    uint64_t s = vgm_sample_at(w.at);
    if (s > done) {
      put_wait(out, s - done);
      done = s;
    }
    if (w.chip == Chip::ym2151) {
      out.push_back(VGM_CMD_YM2151);
      out.push_back(w.reg);
    } else {
      out.push_back(VGM_CMD_SAA1099);
      out.push_back(static_cast<uint8_t>(w.reg | (w.chip == Chip::saa1 ? VGM_SECOND_CHIP : 0)));
    }
    out.push_back(w.value);
  }
  uint64_t total = vgm_sample_at(end);
  if (total > done) {
    put_wait(out, total - done);
    done = total;
  }
  out.push_back(VGM_CMD_END);
  put32(out, VGM_TOTAL_SAMPLES, static_cast<uint32_t>(done));
  put32(out, VGM_EOF_OFFSET, static_cast<uint32_t>(out.size() - VGM_EOF_OFFSET));
  return out;
}

bool vgm_save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace sim
