// The PCM block decoder on a whole block and on each kind of damage, in
// both flavours' images (TALLOP16's in 32 KiB chunks).
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "hw/zsm.h"
#include "music/file_image.h"
#include "music/pcm_block.h"
#include "zsm_writer.h"

namespace {

// Three samples behind a one-byte stream: the block at 17, its table of
// 3 x 16 bytes, the samples from 69.
const std::vector<zsm::Sample> SAMPLES = {
    {0x00, 0, 100, false, 0},    // 8-bit mono, one-shot
    {0x30, 100, 400, true, 40},  // 16-bit stereo, looped
    {0x20, 500, 20, false, 0},   // 16-bit mono, one-shot
};
// The block follows the 16 header bytes and the one-byte stream, so 16 + 1 = 17.
constexpr uint32_t BLOCK_AT = 17;
// With a 4-byte block head and 16-byte entries this is 17 + 4 + 48 = 69.
constexpr uint32_t DATA_AT = BLOCK_AT + PCM_TABLE_AT + 3 * PCM_ENTRY_BYTES;
// 520 is where the last sample ends (500 + 20), so the file has 69 + 520 = 589 bytes and holds
// every sample completely.
constexpr uint32_t FILE_BYTES = DATA_AT + 520;

std::vector<uint8_t> good(const std::vector<zsm::Sample>& samples = SAMPLES) {
  return zsm::build({}, zsm::Stream().end(), zsm::pcm_block(samples, 520));
}
// Sizes must stay below FILE_BYTES to cut anything, since a larger one would append zero bytes
// instead.
std::vector<uint8_t> cut_to(uint32_t size) {
  std::vector<uint8_t> f = good();
  f.resize(size);
  return f;
}
// The position is not range-checked, so it must lie inside the good file.
std::vector<uint8_t> with_byte(uint32_t at, uint8_t value) {
  std::vector<uint8_t> f = good();
  f[at] = value;
  return f;
}
// Stores the low 24 bits, lowest byte first, in header bytes 6 to 8, and works on its own copy of
// the file.
std::vector<uint8_t> pcm_offset(std::vector<uint8_t> f, uint32_t offset) {
  f[6] = static_cast<uint8_t>(offset);
  f[7] = static_cast<uint8_t>(offset >> 8);
  f[8] = static_cast<uint8_t>(offset >> 16);
  return f;
}

// The file is a function, so each image is built when its test runs. Instruments is the count the
// block declares and entries the number wholly in the file. Both need 16 bits, as a table can hold
// 256.
struct BlockCase {
  const char* what;
  std::function<std::vector<uint8_t>()> file;
  uint16_t instruments, entries;
  uint8_t damage;
  // One instrument asked for: whether the table has it in the file, and
  // what its entry says.
  uint8_t index;
  // When false, the two fields below are not compared.
  bool found;
  uint32_t bytes_in_file;
  uint8_t entry_damage;
};

const BlockCase CASES[] = {
    {"whole", [] { return good(); }, 3, 3, 0, 1, true, 400, 0},
    {"no block", [] { return pcm_offset(good(), 0); }, 0, 0, 0, 0, false, 0, 0},
    {"wrong magic", [] { return with_byte(BLOCK_AT + 1, 'X'); }, 0, 0, PCM_WRONG_MAGIC, 0, false, 0,
     0},
    {"offset at the end of the file", [] { return pcm_offset(good(), FILE_BYTES); }, 0, 0,
     PCM_BLOCK_CUT, 0, false, 0, 0},
    {"offset past any file", [] { return pcm_offset(good(), 0xFFFFFF); }, 0, 0, PCM_BLOCK_CUT, 0,
     false, 0, 0},
    {"last index cut off", [] { return cut_to(BLOCK_AT + 3); }, 0, 0, PCM_BLOCK_CUT, 0, false, 0,
     0},
    // Entry 2 is half there; the samples of the others are past the end.
    {"table cut in its last entry", [] { return cut_to(DATA_AT - 8); }, 3, 2,
     PCM_TABLE_CUT | PCM_SAMPLES_CUT, 2, false, 0, 0},
    {"an entry before the cut", [] { return cut_to(DATA_AT - 8); }, 3, 2,
     PCM_TABLE_CUT | PCM_SAMPLES_CUT, 0, true, 0, PCM_SAMPLES_CUT},
    {"a table of 256 in a short file",
     [] {
       // No sample bytes are added, so this file ends right behind the three entries.
       std::vector<uint8_t> f = zsm::build({}, zsm::Stream().end(), zsm::pcm_block(SAMPLES, 0));
       // The byte holds the last index, not a count, so 255 declares 256 instruments while three
       // entries are present.
       f[BLOCK_AT + 3] = 255;
       return f;
     },
     256, 3, PCM_TABLE_CUT | PCM_SAMPLES_CUT, 1, true, 0, PCM_SAMPLES_CUT},
    {"last samples cut", [] { return cut_to(FILE_BYTES - 10); }, 3, 3, PCM_SAMPLES_CUT, 2, true, 10,
     PCM_SAMPLES_CUT},
    {"samples at the 24-bit end",
     [] {
       std::vector<zsm::Sample> s = SAMPLES;
       // Offset plus length exceeds 24 bits here, so a sum kept in 24 bits would wrap round to a
       // position that looks valid.
       s[0].offset = 0xFFFFFF;
       s[0].length = 0xFFFFFF;
       return good(s);
     },
     3, 3, PCM_SAMPLES_CUT, 0, true, 0, PCM_SAMPLES_CUT},
    {"an entry naming another index", [] { return with_byte(BLOCK_AT + 4 + 16, 7); }, 3, 3,
     PCM_INDEX_MISMATCH, 1, true, 400, PCM_INDEX_MISMATCH},
    {"a loop point past the end",
     [] {
       std::vector<zsm::Sample> s = SAMPLES;
       // The sample is 400 bytes long, so 400 is the first loop point outside it and 399 would be
       // the last inside.
       s[1].loop_point = 400;
       return good(s);
     },
     3, 3, PCM_LOOP_OUTSIDE, 1, true, 400, PCM_LOOP_OUTSIDE},
    {"an index past the table", [] { return good(); }, 3, 3, 0, 3, false, 0, 0},
};

class PcmBlockRead : public testing::TestWithParam<BlockCase> {};

TEST_P(PcmBlockRead, SaysWhatIsThereAndWhatIsWrong) {
  const BlockCase& c = GetParam();
  std::vector<uint8_t> file = c.file();
  // Taken from the file's own bytes, so that the cases which patch the header take effect. Even
  // the shortest case has 20 bytes, enough for this read.
  uint32_t offset = file[6] | (file[7] << 8) | (file[8] << 16);
  FileImage* image = nullptr;
  ASSERT_EQ(zsm::load_image(file, image), LoadResult::loaded);
  PcmBlock block;
  // True means no damage, not that a block exists: offset 0 succeeds with zero instruments.
  EXPECT_EQ(pcm_block_read(*image, offset, block), c.damage == 0);
  EXPECT_EQ(block.instruments, c.instruments);
  EXPECT_EQ(block.entries, c.entries);
  EXPECT_EQ(block.damage, c.damage);
  PcmInstrument entry{};
  // A marker that none of the indexes asked for (0 to 3) equals, so a failed read that still wrote
  // the index would show.
  entry.index = 0xAA;
  ASSERT_EQ(pcm_instrument_read(*image, block, c.index, entry), c.found);
  if (c.found) {
    EXPECT_EQ(entry.bytes_in_file, c.bytes_in_file);
    EXPECT_EQ(entry.damage, c.entry_damage);
  } else {
    EXPECT_EQ(entry.index, 0xAA) << "left untouched";
  }
  free_file_image(image);
}

// Test names may hold only letters, digits and underscores and must be unique, so "no block"
// becomes "no_block" and two descriptions must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Blocks, PcmBlockRead, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<BlockCase>& i) {
                           std::string name;
                           for (const char* p = i.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Every field of an entry, here one whose table straddles TALLOP16's first
// chunk boundary.
TEST(PcmBlock, ReadsEachFieldAcrossAChunkBoundary) {
  zsm::Stream s;
  // The end command lies at 32748 and the block at 32749, which puts the table at 32753 to 32800,
  // on both sides of 32768.
  s.pad_to(32768 - 20).end();
  FileImage* image = nullptr;
  ASSERT_EQ(zsm::load_image(zsm::build({}, s, zsm::pcm_block(SAMPLES, 520)), image),
            LoadResult::loaded);
  PcmBlock block;
  ASSERT_TRUE(pcm_block_read(*image, s.offset(), block));
  EXPECT_EQ(block.data_offset, s.offset() + 4 + 3 * 16);
  PcmInstrument e;
  ASSERT_TRUE(pcm_instrument_read(*image, block, 1, e));
  EXPECT_EQ(e.index, 1);
  EXPECT_EQ(e.geometry, 0x30);
  EXPECT_EQ(e.offset, 100u);
  EXPECT_EQ(e.length, 400u);
  EXPECT_TRUE(pcm_loops(e));
  EXPECT_EQ(e.loop_point, 40u);
  // Two channels of two bytes each.
  EXPECT_EQ(pcm_frame_bytes(e.geometry), 4);
  // An entry's offset counts from the start of the sample data, not of the file.
  EXPECT_EQ(pcm_sample_offset(block, e), block.data_offset + 100);
  free_file_image(image);
}

}  // namespace
