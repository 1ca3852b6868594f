#include "zsm_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace zsm {

Stream& Stream::psg(uint8_t reg, uint8_t value) {
  if (reg >= 0x40) throw std::invalid_argument("PSG register beyond 0x3F");
  bytes_.push_back(reg);
  bytes_.push_back(value);
  return *this;
}

Stream& Stream::ym(uint8_t reg, uint8_t value) {
  return ym({{reg, value}});
}

Stream& Stream::ym(const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
  if (pairs.empty() || pairs.size() > 63)
    throw std::invalid_argument("YM command needs 1-63 pairs");
  bytes_.push_back(static_cast<uint8_t>(0x40 + pairs.size()));
  for (const auto& p : pairs) {
    bytes_.push_back(p.first);
    bytes_.push_back(p.second);
  }
  return *this;
}

Stream& Stream::delay(uint8_t ticks) {
  if (ticks == 0 || ticks > 127) throw std::invalid_argument("delay needs 1-127 ticks");
  bytes_.push_back(static_cast<uint8_t>(0x80 | ticks));
  return *this;
}

Stream& Stream::ext(uint8_t channel, const std::vector<uint8_t>& data) {
  if (channel > 3 || data.size() > 63)
    throw std::invalid_argument("extension: channel 0-3, 0-63 bytes");
  bytes_.push_back(0x40);
  bytes_.push_back(static_cast<uint8_t>((channel << 6) | data.size()));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

Stream& Stream::end() {
  bytes_.push_back(0x80);
  return *this;
}

Stream& Stream::raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Stream& Stream::pad_to(uint32_t file_offset) {
  if (file_offset < offset()) throw std::invalid_argument("pad_to: offset already passed");
  uint32_t gap = file_offset - offset();
  if (gap == 1) throw std::invalid_argument("pad_to: a gap of one byte cannot be filled");
  while (gap > 0) {
    // Each extension takes 2 + length bytes; never leave a gap of 1.
    uint32_t length = gap - 2 > 63 ? 63 : gap - 2;
    if (gap - (2 + length) == 1) --length;
    ext(0, std::vector<uint8_t>(length, 0xEE));
    gap -= 2 + length;
  }
  return *this;
}

std::vector<uint8_t> header_bytes(const Header& h) {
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

namespace {

// One directory per test process (ctest runs many at once), removed at exit.
class TempDir {
 public:
  const fs::path& path() {
    if (path_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "tallop-test-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
      path_ = pattern;
    }
    return path_;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

TempDir& temp_dir() {
  static TempDir dir;
  return dir;
}

}  // namespace

std::string temp_path(const std::string& name) {
  return (temp_dir().path() / name).string();
}

std::string write_temp_file(const std::vector<uint8_t>& bytes) {
  static unsigned serial = 0;
  std::string path = temp_path("file" + std::to_string(serial++) + ".zsm");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

LoadResult load_image(const std::vector<uint8_t>& bytes, FileImage*& image) {
  return ram_load_file(image, write_temp_file(bytes).c_str());
}

std::string data_path(const std::string& name) {
  return (fs::path(TALLOP_TEST_DATA) / "zsm" / name).string();
}

std::vector<std::string> real_file_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(TALLOP_TEST_DATA) / "zsm")) {
    if (entry.path().extension() == ".zsm") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zsm
