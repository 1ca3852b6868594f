// Loading a file into a FileImage and releasing it: the chunk layout of each
// flavour, every result of ram_load_file, and that no path leaks a block or
// a file handle.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "music/file_image.h"
#include "platform.h"
#include "sim/pc.h"
#include "sim_fixture.h"
#include "zsm_writer.h"

namespace {

// Bytes that differ from chunk to chunk at the same in-chunk offset, so a
// chunk put in the wrong place shows.
std::vector<uint8_t> pattern(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

uint32_t chunks_needed(uint32_t size) {
  if constexpr (IMAGE_CHUNKED) return (size + CHUNK_BYTES - 1) / CHUNK_BYTES;
  return 1;
}

// The bytes a zero-filled record and its two arrays take for count chunks.
size_t record_bytes() {
  return sizeof(FileImage);
}
size_t arrays_bytes(uint32_t count) {
  return count * (sizeof(MemBlock) + sizeof(ChunkSize));
}

class FileImageTest : public SimTest {
 protected:
  void TearDown() override { free_file_image(image); }

  // The image holds exactly the file's bytes, in the flavour's layout.
  void expect_holds(const std::vector<uint8_t>& bytes) {
    ASSERT_NE(image, nullptr);
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(image->data_size, size);
    ASSERT_EQ(image->chunk_count, chunks_needed(size));
    for (uint8_t k = 0; k < image->chunk_count; ++k) {
      SCOPED_TRACE(testing::Message() << "chunk " << int(k));
      const uint32_t buffer = IMAGE_CHUNKED ? CHUNK_BYTES : size;
      EXPECT_EQ(image->sizes[k], buffer);
      const uint32_t first = IMAGE_CHUNKED ? k * CHUNK_BYTES : 0;
      uint32_t wrong = 0;
      for (uint32_t i = 0; i < buffer; ++i) {
        // Behind the file's data the last buffer is zeroed; the allocator
        // fills fresh blocks with 0xA5, so a missing clear shows.
        uint8_t want = first + i < size ? bytes[first + i] : 0;
        if (block_read8(image->chunks[k], i) != want) ++wrong;
      }
      EXPECT_EQ(wrong, 0u);
    }
  }

  void expect_empty_record() {
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->chunk_count, 0);
    EXPECT_EQ(image->chunks, nullptr);
    EXPECT_EQ(image->sizes, nullptr);
    EXPECT_EQ(sim::dos_blocks_in_use(), 1u);  // the record alone
    EXPECT_EQ(sim::dos_bytes_in_use(), record_bytes());
  }

  void expect_all_released() {
    free_file_image(image);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
    EXPECT_EQ(sim::open_files(), 0);
  }

  FileImage* image = nullptr;
};

TEST_F(FileImageTest, LoadsEverySizeInTheFlavoursLayout) {
  // Around the chunk size and at the TALLOP16 limit of 16 chunks.
  for (uint32_t size : {1u, 100u, 32767u, 32768u, 32769u, 3u * 32768 + 77, 524288u}) {
    SCOPED_TRACE(size);
    boot();
    std::vector<uint8_t> bytes = pattern(size);
    ASSERT_EQ(zsm::load_image(bytes, image), LoadResult::loaded);
    expect_holds(bytes);
    EXPECT_EQ(sim::open_files(), 0);
    expect_all_released();
  }
}

TEST_F(FileImageTest, MissingFileOrDirectoryGivesOneAndNoHandle) {
  for (std::string path : {zsm::temp_path("no-such-file.zsm"), zsm::temp_path("")}) {
    SCOPED_TRACE(path);
    image = reinterpret_cast<FileImage*>(0x1234);  // whatever the caller had
    EXPECT_EQ(ram_load_file(image, path.c_str()), LoadResult::cannot_open);
    EXPECT_EQ(image, nullptr);
    expect_all_released();  // free_file_image on none does nothing
  }
}

TEST_F(FileImageTest, EmptyFileGivesTwoAndAnEmptyRecord) {
  EXPECT_EQ(zsm::load_image({}, image), LoadResult::no_memory);
  expect_empty_record();
  expect_all_released();
}

TEST_F(FileImageTest, TooLargeForTallop16GivesTwoWithoutAllocatingChunks) {
  std::vector<uint8_t> bytes = pattern(MAX_CHUNKS * 32768u + 1);
  LoadResult result = zsm::load_image(bytes, image);
  if constexpr (IMAGE_CHUNKED) {
    EXPECT_EQ(result, LoadResult::no_memory);
    expect_empty_record();
    EXPECT_EQ(sim::dos_peak_bytes(), record_bytes());  // no array or chunk was tried
  } else {
    // One block as large as the file: no limit but memory.
    EXPECT_EQ(result, LoadResult::loaded);
    expect_holds(bytes);
  }
  expect_all_released();
}

TEST_F(FileImageTest, MemoryRunningOutReleasesEverythingButTheRecord) {
  // Six chunks in TALLOP16, so the fifth buffer is one of several still to
  // come; one buffer of the file's size in TALLOP32.
  const uint32_t size = 5 * 32768 + 1000;
  const uint32_t count = chunks_needed(size);
  const size_t chunk_bytes = IMAGE_CHUNKED ? CHUNK_BYTES : size;
  const size_t buffers_before_failure = IMAGE_CHUNKED ? 4 : 0;  // fails at the fifth
  const std::string path = zsm::write_temp_file(pattern(size));

  struct Case {
    const char* fails_at;
    size_t limit;
    bool record_kept;
  };
  const Case cases[] = {
      {"record", 0, false},
      {"record", record_bytes() - 1, false},
      {"chunk array", record_bytes(), true},
      {"size array", record_bytes() + count * sizeof(MemBlock), true},
      {"a chunk buffer",
       record_bytes() + arrays_bytes(count) + buffers_before_failure * chunk_bytes, true},
      {"the last byte", record_bytes() + arrays_bytes(count) + count * chunk_bytes - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fails_at << ", limit " << c.limit);
    cfg.mem_limited = true;
    cfg.mem_limit_bytes = c.limit;
    boot();
    EXPECT_EQ(ram_load_file(image, path.c_str()), LoadResult::no_memory);
    EXPECT_EQ(sim::open_files(), 0);
    if (c.record_kept) {
      expect_empty_record();
    } else {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
    }
    expect_all_released();
  }

  // The buffers obtained before the failure really were obtained (and then
  // released): the peak shows the arrays and four chunks in TALLOP16.
  cfg.mem_limit_bytes = cases[4].limit;
  boot();
  EXPECT_EQ(ram_load_file(image, path.c_str()), LoadResult::no_memory);
  EXPECT_EQ(sim::dos_peak_bytes(), cases[4].limit);
  expect_all_released();

  // With exactly enough memory the same file loads.
  cfg.mem_limit_bytes = cases[5].limit + 1;
  boot();
  EXPECT_EQ(ram_load_file(image, path.c_str()), LoadResult::loaded);
  expect_holds(pattern(size));
  expect_all_released();
}

// A file whose reported size is more than it delivers: sysfs attributes
// report 4096 bytes and read a few. Such a file cannot be read whole.
TEST_F(FileImageTest, ShortReadGivesOneAndKeepsNothing) {
  const char* path = "/sys/devices/system/cpu/online";
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) GTEST_SKIP() << path << " is not available here";
  std::fseek(f, 0, SEEK_END);
  long reported = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<char> buffer(static_cast<size_t>(reported > 0 ? reported : 1));
  size_t delivered = std::fread(buffer.data(), 1, buffer.size(), f);
  std::fclose(f);
  if (reported <= 0 || delivered >= static_cast<size_t>(reported)) {
    GTEST_SKIP() << path << " reads whole here";
  }

  EXPECT_EQ(ram_load_file(image, path), LoadResult::cannot_open);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
  EXPECT_GT(sim::dos_peak_bytes(), record_bytes());  // it got as far as the read
  expect_all_released();
}

TEST_F(FileImageTest, FreeingTwiceIsHarmless) {
  ASSERT_EQ(zsm::load_image(pattern(40000), image), LoadResult::loaded);
  free_file_image(image);
  EXPECT_EQ(image, nullptr);
  free_file_image(image);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(sim::dos_blocks_in_use(), 0u);
}

}  // namespace
