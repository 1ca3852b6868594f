#include "cmdline_input.h"

#include <sys/stat.h>

#include <fstream>

#include "zsm_bytes.h"

namespace fuzz {

bool decode_cmdline_input(const uint8_t* data, size_t size, CmdlineInput& input) {
  if (size < 2) return false;
  const uint8_t machine = data[0];
  input = CmdlineInput{};
  input.card_present = (machine & 1) == 0;
  static const uint8_t lines[8] = {5, 0, 2, 3, 7, 5, 5, 5};
  input.card_irq = lines[(machine >> 1) & 7];
  input.card_port = (machine & 0x80) ? 0x300 : 0x220;
  switch ((machine >> 4) & 3) {
    case 1:
      if (input.card_irq != 0) input.noise.push_back({input.card_irq, 7});
      break;
    case 2:
      input.noise.push_back({3, 7});
      break;
    case 3:
      input.noise.push_back({7, 50});
      break;
    default:
      break;
  }
  input.mem_limit_bytes = data[1] * 512u;

  std::vector<std::string> words;
  std::string w;
  for (size_t i = 2; i < size; ++i) {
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
  // just the machine bytes.
  if (!input.args.empty() && input.args.back().empty()) input.args.pop_back();
  return true;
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
