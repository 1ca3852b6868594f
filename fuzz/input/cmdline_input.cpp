#include "cmdline_input.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "zsm_bytes.h"

namespace fuzz {

namespace {

// Where the card is not wired, a device on "the card's line" is on the line
// the card is on by default.
constexpr uint8_t DEFAULT_CARD_LINE = 5;

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

Device device_at(const uint8_t* p) {
  Device d;
  d.line = p[0] & 0x0F;
  d.period = 1u + le16(p + 1);
  d.phase = le16(p + 3);
  return d;
}

}  // namespace

bool decode_cmdline_input(const uint8_t* data, size_t size, CmdlineInput& input) {
  if (size < 2) return false;
  uint8_t settings[CMDLINE_SETTINGS_BYTES] = {};
  for (size_t i = 0; i < CMDLINE_SETTINGS_BYTES && i < size; ++i) settings[i] = data[i];
  const uint8_t machine = settings[0];
  input = CmdlineInput{};
  input.card_present = (machine & 1) == 0;
  static const uint8_t lines[8] = {5, 0, 2, 3, 7, 5, 5, 5};
  input.card_irq = lines[(machine >> 1) & 7];
  input.card_port = (machine & 0x80) ? 0x300 : 0x220;
  if (machine & 0x10) {
    Device d = device_at(settings + 2);
    // Lines 0 and 1 are the system board's timer and keyboard: a device
    // there would hide their requests, as nothing on the bus can.
    if (d.line < FIRST_BUS_LINE) d.line = input.card_irq != 0 ? input.card_irq : DEFAULT_CARD_LINE;
    input.noise.push_back(d);
  }
  if (machine & 0x20) input.glitches.push_back(device_at(settings + 7));
  input.mem_limit_bytes = settings[1] * 512u;

  size_t at = size < CMDLINE_SETTINGS_BYTES ? size : CMDLINE_SETTINGS_BYTES;
  const size_t file_size = le16(settings + 12);
  if (file_size != 0) {
    input.has_file = true;
    size_t n = file_size < size - at ? file_size : size - at;
    input.file.assign(data + at, data + at + n);
    at += n;
  }

  std::vector<std::string> words;
  std::string w;
  for (size_t i = at; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(w);
      w.clear();
    } else {
      w += static_cast<char>(data[i]);
    }
  }
  words.push_back(w);

  size_t first = 0;
  if (machine & 0x40) {
    input.saaym_set = true;
    input.saaym = words[0];
    first = 1;
  }
  for (size_t i = first; i < words.size() && input.args.size() < CMDLINE_MAX_ARGS; ++i)
    input.args.push_back(words[i]);
  // An empty last word means "no more arguments": the input then can be
  // just the settings.
  if (!input.args.empty() && input.args.back().empty()) input.args.pop_back();
  return true;
}

std::string device_ms(uint32_t units) {
  constexpr uint32_t UNITS_PER_MS = 1000 / DEVICE_TIME_UNIT_US;
  std::string ms = std::to_string(units / UNITS_PER_MS);
  if (uint32_t frac = units % UNITS_PER_MS) {
    ms += frac < 10 ? ".0" : ".";
    ms += std::to_string(frac % 10 == 0 ? frac / 10 : frac);
  }
  return ms;
}

std::string device_words(const CmdlineInput& input) {
  std::string words;
  auto add = [&](const char* key, const Device& d) {
    if (!words.empty()) words += ' ';
    words += std::string(key) + "=" + std::to_string(d.line) + "@" + device_ms(d.period);
    if (d.phase != 0) words += "+" + device_ms(d.phase);
  };
  for (const Device& d : input.noise) add("noise", d);
  for (const Device& d : input.glitches) add("glitch", d);
  return words;
}

void put_input_file(const CmdlineInput& input) {
  if (!input.has_file) {
    std::remove(CMDLINE_INPUT_FILE);
    return;
  }
  std::ofstream(CMDLINE_INPUT_FILE, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.file.data()),
             static_cast<std::streamsize>(input.file.size()));
}

namespace {

std::vector<uint8_t> header(uint8_t version, uint32_t loop, uint8_t fm, uint16_t psg,
                            uint16_t rate) {
  zsm::Header h;
  h.version = version;
  h.loop_offset = loop;
  h.fm_channel_mask = fm;
  h.psg_channel_mask = psg;
  h.tick_rate = rate;
  return zsm::header_bytes(h);
}

void put(const char* name, std::vector<uint8_t> head, const std::vector<uint8_t>& stream) {
  head.insert(head.end(), stream.begin(), stream.end());
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
}

}  // namespace

void make_cmdline_fixtures() {
  // A short song: one YM2151 write, then a loop section of two ticks.
  put("p", header(1, 20, 0xFF, 0xFFFF, 60), {0x41, 0x28, 0x4A, 0x81, 0x02, 0x3F, 0x82, 0x80});
  put("e", {}, {});
  put("1", {0x7A}, {});
  std::vector<uint8_t> short_header = header(1, 0, 0xFF, 0xFFFF, 60);
  short_header.pop_back();
  put("t", short_header, {});
  put("h", header(1, 0, 0xFF, 0xFFFF, 60), {});
  put("v", header(2, 0, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  put("n", header(1, 0, 0, 0, 60), {0x81, 0x80});
  // Loops without a delay: PSG writes, and the densest YM2151 writes.
  put("x", header(1, 16, 0xFF, 0xFFFF, 60), {0x00, 0x10, 0x01, 0x02, 0x02, 0x3F, 0x80});
  std::vector<uint8_t> dense = {0x7F};
  for (int i = 0; i < 63; ++i)
    dense.insert(dense.end(), {static_cast<uint8_t>(0x20 + (i & 7)), 0x00});
  dense.push_back(0x80);
  put("y", header(1, 16, 0xFF, 0xFFFF, 60), dense);
  // No end-of-data command; a loop point in the header, at the end, past it.
  put("z", header(1, 0, 0xFF, 0xFFFF, 60), {0x02, 0x3F, 0x81, 0x02, 0x00});
  put("l", header(1, 3, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  put("m", header(1, 18, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  put("o", header(1, 0xFFFFFF, 0xFF, 0xFFFF, 60), {0x81, 0x80});
  // An extension that skips past the end.
  put("k", header(1, 16, 0xFF, 0xFFFF, 60), {0x81, 0x40, 0x3F, 0xEE});
  // Tick rates at the edges.
  put("0", header(1, 0, 0xFF, 0xFFFF, 0), {0x41, 0x28, 0x4A, 0x81, 0x80});
  put("f", header(1, 0, 0xFF, 0xFFFF, 65535), {0x41, 0x28, 0x4A, 0x81, 0x80});
  put("s", header(1, 0, 0xFF, 0xFFFF, 1), {0x41, 0x28, 0x4A, 0x81, 0x80});
  // Just over TALLOP16's 512 KiB; the data behind the end is never reached.
  std::vector<uint8_t> big(524289 - 16, 0);
  big[0] = 0x81;
  big[1] = 0x80;
  put("b", header(1, 0, 0xFF, 0xFFFF, 60), big);
  mkdir("d", 0755);
}

}  // namespace fuzz
