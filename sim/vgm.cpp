#include "vgm.h"

#include <cstdio>

#include "memory.h"

namespace sim {

namespace {

// A chip write, and the wait of 0x61: a command and two bytes.
constexpr size_t LONGEST_COMMAND = 3;

void put32(std::vector<uint8_t>& out, uint32_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The wait's commands at p; returns the end.
uint8_t* put_wait(uint8_t* p, uint64_t samples) {
  while (samples > 0) {
    if (samples <= 16) {
      *p++ = static_cast<uint8_t>(VGM_CMD_WAIT_SHORT + samples - 1);
      return p;
    }
    if (samples == 735) {
      *p++ = VGM_CMD_WAIT_735;
      return p;
    }
    if (samples == 882) {
      *p++ = VGM_CMD_WAIT_882;
      return p;
    }
    uint64_t n = samples > 0xFFFF ? 0xFFFF : samples;
    *p++ = VGM_CMD_WAIT;
    *p++ = static_cast<uint8_t>(n);
    *p++ = static_cast<uint8_t>(n >> 8);
    samples -= n;
  }
  return p;
}

// Room for the commands of a wait of samples at most.
size_t wait_bytes(uint64_t samples) {
  return LONGEST_COMMAND * (samples / 0xFFFF + 1);
}

}  // namespace

uint64_t vgm_sample_at(Picos t) {
  return muldiv(t, VGM_SAMPLE_RATE, PS_PER_S);
}

std::vector<uint8_t> vgm_encode(const std::vector<ChipWrite>& writes, Picos end, uint32_t ym2151_hz,
                                uint32_t saa1099_hz) {
  // Written in place, into room for each write with the longest wait before
  // it that needs one command, grown where a longer one comes.
  std::vector<uint8_t> out;
  out.reserve(VGM_DATA_START + (writes.size() + 1) * 2 * LONGEST_COMMAND + 1);
  prefer_huge_pages(out.data(), out.capacity());
  out.resize(out.capacity());
  out[0] = 'V';
  out[1] = 'g';
  out[2] = 'm';
  out[3] = ' ';
  put32(out, VGM_VERSION_OFFSET, VGM_VERSION);
  put32(out, VGM_YM2151_CLOCK, ym2151_hz);
  put32(out, VGM_DATA_OFFSET, VGM_DATA_START - VGM_DATA_OFFSET);
  put32(out, VGM_SAA1099_CLOCK, saa1099_hz | VGM_DUAL_CHIP);

  size_t at = VGM_DATA_START;
  auto wait = [&](uint64_t samples) {
    size_t need = wait_bytes(samples);
    if (need > LONGEST_COMMAND) out.resize(out.size() + need - LONGEST_COMMAND);
    at = static_cast<size_t>(put_wait(out.data() + at, samples) - out.data());
  };
  // Waits come from the sample count of each write's absolute time, so the
  // rounding of one wait never carries into the next.
  uint64_t done = 0;
  for (const ChipWrite& w : writes) {
    uint64_t s = vgm_sample_at(w.at);
    if (s > done) {
      wait(s - done);
      done = s;
    }
    uint8_t* p = out.data() + at;
    if (w.chip == Chip::ym2151) {
      p[0] = VGM_CMD_YM2151;
      p[1] = w.reg;
    } else {
      p[0] = VGM_CMD_SAA1099;
      p[1] = static_cast<uint8_t>(w.reg | (w.chip == Chip::saa1 ? VGM_SECOND_CHIP : 0));
    }
    p[2] = w.value;
    at += LONGEST_COMMAND;
  }
  uint64_t total = vgm_sample_at(end);
  if (total > done) {
    wait(total - done);
    done = total;
  }
  out[at++] = VGM_CMD_END;
  out.resize(at);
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
