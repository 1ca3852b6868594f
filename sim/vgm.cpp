#include "vgm.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// A chip write, and the wait of 0x61: a command and two bytes.
constexpr size_t LONGEST_COMMAND = 3;

// The header of a capture spanning samples, size bytes in all.
void put_header(uint8_t* h, uint32_t ym2151_hz, uint32_t saa1099_hz, uint64_t samples,
                size_t size) {
  auto put32 = [h](uint32_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::fill(h, h + VGM_DATA_START, 0);
  h[0] = 'V';
  h[1] = 'g';
  h[2] = 'm';
  h[3] = ' ';
  put32(VGM_VERSION_OFFSET, VGM_VERSION);
  put32(VGM_YM2151_CLOCK, ym2151_hz);
  put32(VGM_DATA_OFFSET, VGM_DATA_START - VGM_DATA_OFFSET);
  put32(VGM_SAA1099_CLOCK, saa1099_hz | VGM_DUAL_CHIP);
  put32(VGM_TOTAL_SAMPLES, static_cast<uint32_t>(samples));
  put32(VGM_EOF_OFFSET, static_cast<uint32_t>(size - VGM_EOF_OFFSET));
}

// The commands behind the header, given to flush(bytes, n) a buffer at a
// time, the end command last; returns the samples the capture spans.
template <typename Flush>
uint64_t encode_commands(const std::vector<ChipWrite>& writes, Picos end, Flush&& flush) {
  uint8_t buffer[1 << 16];
  uint8_t* p = buffer;
  auto room = [&]() {
    if (p + LONGEST_COMMAND > buffer + sizeof buffer) {
      flush(buffer, static_cast<size_t>(p - buffer));
      p = buffer;
    }
  };
  auto wait = [&](uint64_t samples) {
    while (samples > 0) {
      room();
      if (samples <= 16) {
        *p++ = static_cast<uint8_t>(VGM_CMD_WAIT_SHORT + samples - 1);
        return;
      }
      if (samples == 735) {
        *p++ = VGM_CMD_WAIT_735;
        return;
      }
      if (samples == 882) {
        *p++ = VGM_CMD_WAIT_882;
        return;
      }
      uint64_t n = samples > 0xFFFF ? 0xFFFF : samples;
      p[0] = VGM_CMD_WAIT;
      p[1] = static_cast<uint8_t>(n);
      p[2] = static_cast<uint8_t>(n >> 8);
      p += LONGEST_COMMAND;
      samples -= n;
    }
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
    room();
    if (w.chip == Chip::ym2151) {
      p[0] = VGM_CMD_YM2151;
      p[1] = w.reg;
    } else {
      p[0] = VGM_CMD_SAA1099;
      p[1] = static_cast<uint8_t>(w.reg | (w.chip == Chip::saa1 ? VGM_SECOND_CHIP : 0));
    }
    p[2] = w.value;
    p += LONGEST_COMMAND;
  }
  uint64_t total = vgm_sample_at(end);
  if (total > done) {
    wait(total - done);
    done = total;
  }
  room();
  *p++ = VGM_CMD_END;
  flush(buffer, static_cast<size_t>(p - buffer));
  return done;
}

}  // namespace

uint64_t vgm_sample_at(Picos t) {
  return muldiv(t, VGM_SAMPLE_RATE, PS_PER_S);
}

std::vector<uint8_t> vgm_encode(const std::vector<ChipWrite>& writes, Picos end, uint32_t ym2151_hz,
                                uint32_t saa1099_hz) {
  std::vector<uint8_t> out;
  // Room for each write with one wait before it, and the end.
  out.reserve(VGM_DATA_START + (writes.size() + 1) * 2 * LONGEST_COMMAND + 1);
  out.resize(VGM_DATA_START);
  uint64_t samples = encode_commands(writes, end, [&](const uint8_t* bytes, size_t n) {
    out.insert(out.end(), bytes, bytes + n);
  });
  put_header(out.data(), ym2151_hz, saa1099_hz, samples, out.size());
  return out;
}

bool vgm_write(const std::string& path, const std::vector<ChipWrite>& writes, Picos end,
               uint32_t ym2151_hz, uint32_t saa1099_hz) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The header goes last, once the size is known: a file that cannot be
  // gone back in (a pipe) is given the whole capture at once.
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    std::vector<uint8_t> bytes = vgm_encode(writes, end, ym2151_hz, saa1099_hz);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }
  uint8_t header[VGM_DATA_START] = {};
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  size_t size = sizeof header;
  uint64_t samples = encode_commands(writes, end, [&](const uint8_t* bytes, size_t n) {
    ok = ok && std::fwrite(bytes, 1, n, f) == n;
    size += n;
  });
  put_header(header, ym2151_hz, saa1099_hz, samples, size);
  ok = ok && std::fseek(f, 0, SEEK_SET) == 0 &&
       std::fwrite(header, 1, sizeof header, f) == sizeof header;
  return std::fclose(f) == 0 && ok;
}

bool vgm_save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; an error in its final
  // flush also returns false.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace sim
