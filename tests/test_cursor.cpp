// Reading a FileImage through an ImageCursor: seeks, byte-by-byte reading
// across chunk boundaries, and that no request reaches outside the data.
#include <gtest/gtest.h>

#include <vector>

#include "music/file_image.h"
#include "music/image_cursor.h"
#include "sim_fixture.h"
#include "zsm_writer.h"

namespace {

// The multiplier 131 is odd, so the values repeat only after 256 bytes, and i >> 9 adds one more
// every 512. Position 0 therefore holds 0 while position 32768 holds 64, and a read from the right
// offset of the wrong chunk shows.
std::vector<uint8_t> pattern(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

// Holds one image, the bytes it was made from and the cursor under test. A test calls load, seeks,
// then lets expect_at or expect_exhausted compare the cursor with positions worked out from bytes
// alone.
class CursorTest : public SimTest {
 protected:
  void TearDown() override { free_file_image(image); }

  // Can be called repeatedly in one test: the previous image is released first. The cursor is not
  // touched, so it needs an absolute seek after each load before it is used again.
  void load(uint32_t size) {
    free_file_image(image);
    bytes = pattern(size);
    ASSERT_EQ(zsm::load_image(bytes, image), LoadResult::loaded);
  }

  // Shifting by 15 divides by 32768, so position 40000 gives chunk 1. An image that is not chunked
  // has index 0 throughout.
  uint8_t expected_index(uint32_t position) const {
    return IMAGE_CHUNKED ? static_cast<uint8_t>(position >> 15) : 0;
  }

  // All four fields agree with a cursor standing at position, inside the data.
  void expect_at(uint32_t position) {
    SCOPED_TRACE(testing::Message() << "expected at " << position);
    uint8_t k = expected_index(position);
    ASSERT_EQ(cursor.chunk_index, k);
    EXPECT_TRUE(addr_equal(cursor.chunk_start, block_addr(image->chunks[k], 0)));
    uint32_t chunk_first = IMAGE_CHUNKED ? k * CHUNK_BYTES : 0;
    // What is left from this chunk on, then cut to one chunk. With 98381 bytes, position 65538 is
    // in chunk 2: 98381 - 65536 = 32845 is cut to 32768. Position 98380 is in chunk 3, which keeps
    // its 77.
    uint32_t chunk_data = static_cast<uint32_t>(bytes.size()) - chunk_first;
    if (IMAGE_CHUNKED && chunk_data > CHUNK_BYTES) chunk_data = CHUNK_BYTES;
    EXPECT_EQ(addr_diff(cursor.chunk_end, cursor.chunk_start), chunk_data);
    EXPECT_EQ(addr_diff(cursor.current, cursor.chunk_start), position - chunk_first);
    EXPECT_EQ(cursor_position(cursor), position);
    EXPECT_TRUE(cursor_has_byte(cursor));
  }

  // No byte left: an empty range at the end of the data, and reading takes
  // nothing.
  void expect_exhausted() {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    EXPECT_FALSE(cursor_has_byte(cursor));
    EXPECT_TRUE(addr_equal(cursor.current, cursor.chunk_end));
    EXPECT_EQ(cursor_position(cursor), size);
    // The index belongs to the last byte, not to the end position: 32768 bytes fill chunk 0, and
    // 32768 >> 15 would already name chunk 1. This needs at least one byte of data, as size - 1
    // would wrap at 0.
    EXPECT_EQ(cursor.chunk_index, expected_index(size - 1));  // never past the arrays
    ImageCursor before = cursor;
    // 0x80 can also be a data byte, so the value alone does not prove that nothing was read; the
    // unchanged addresses below do.
    EXPECT_EQ(cursor_read_byte(*image, cursor), 0x80);
    EXPECT_TRUE(addr_equal(cursor.current, before.current));
    EXPECT_TRUE(addr_equal(cursor.chunk_end, before.chunk_end));
  }

  std::vector<uint8_t> bytes;
  FileImage* image = nullptr;
  ImageCursor cursor{};
};

TEST_F(CursorTest, ReadsTheWholeImageByteByByte) {
  // One chunk, exactly one and two chunks full, and a part-filled fourth.
  for (uint32_t size : {100u, 32768u, 65536u, 3u * 32768 + 77}) {
    SCOPED_TRACE(size);
    load(size);
    cursor_seek(*image, 0, SeekMode::absolute, cursor);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < size; ++i) {
      // A wrong position skips the read, and the cursor then stays where it is. The count thus
      // tells that something went wrong, not how many bytes differ.
      if (cursor_position(cursor) != i || cursor_read_byte(*image, cursor) != bytes[i]) {
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
    expect_exhausted();
  }
}

TEST_F(CursorTest, SeeksAbsoluteToAnyPositionInside) {
  load(3 * 32768 + 77);
  for (uint32_t position : {0u, 16u, 32767u, 32768u, 40000u, 65538u, 3u * 32768 + 76}) {
    SCOPED_TRACE(position);
    cursor_seek(*image, static_cast<int32_t>(position), SeekMode::absolute, cursor);
    expect_at(position);
    EXPECT_EQ(cursor_read_byte(*image, cursor), bytes[position]);
  }
}

TEST_F(CursorTest, LastByteOfAChunkMovesOnAtOnce) {
  load(2 * 32768);
  cursor_seek(*image, 32767, SeekMode::absolute, cursor);
  expect_at(32767);
  EXPECT_EQ(cursor_read_byte(*image, cursor), bytes[32767]);
  // In TALLOP16 the cursor now stands at the first byte of chunk 1.
  expect_at(32768);
  EXPECT_EQ(cursor_read_byte(*image, cursor), bytes[32768]);
}

TEST_F(CursorTest, SeeksRelativeAcrossChunks) {
  load(3 * 32768 + 77);
  struct Case {
    uint32_t from;
    int32_t by;
    uint32_t to;
  };
  // The first case goes from offset 32760 of chunk 1 to offset 2 of chunk 2, and the second goes
  // back. The last two land exactly on a chunk's first byte and on the start of the data.
  for (Case c : {Case{32768 + 32760, 10, 65538}, Case{65538, -10, 32768 + 32760}, Case{100, 0, 100},
                 Case{32760, 8, 32768}, Case{5, -5, 0}}) {
    SCOPED_TRACE(testing::Message() << c.from << " by " << c.by);
    cursor_seek(*image, static_cast<int32_t>(c.from), SeekMode::absolute, cursor);
    cursor_seek(*image, c.by, SeekMode::relative, cursor);
    expect_at(c.to);
    EXPECT_EQ(cursor_read_byte(*image, cursor), bytes[c.to]);
  }
}

TEST_F(CursorTest, RelativeSeekByZeroRecomputesTheFields) {
  load(40000);
  cursor_seek(*image, 32770, SeekMode::absolute, cursor);
  ImageCursor good = cursor;
  // With its end at current the cursor looks exhausted, though its position is still 32770. The
  // seek by 0 has to set the end anew rather than return early.
  cursor.chunk_end = cursor.current;  // as if damaged
  cursor_seek(*image, 0, SeekMode::relative, cursor);
  EXPECT_TRUE(addr_equal(cursor.chunk_end, good.chunk_end));
  expect_at(32770);
}

TEST_F(CursorTest, UnknownModeChangesNothing) {
  load(40000);
  cursor_seek(*image, 33000, SeekMode::absolute, cursor);
  ImageCursor before = cursor;
  for (uint8_t mode : {2, 3, 255}) {
    // Offset 16 would show under either known mode: taken as absolute it leads to 16, as relative
    // to 33016, both inside the data.
    cursor_seek(*image, 16, static_cast<SeekMode>(mode), cursor);
    EXPECT_TRUE(addr_equal(cursor.chunk_start, before.chunk_start));
    EXPECT_TRUE(addr_equal(cursor.chunk_end, before.chunk_end));
    EXPECT_TRUE(addr_equal(cursor.current, before.current));
    EXPECT_EQ(cursor.chunk_index, before.chunk_index);
  }
}

TEST_F(CursorTest, PositionsOutsideTheDataLeaveTheCursorExhausted) {
  // Sizes where the data ends inside a chunk and where it fills the last one.
  for (uint32_t size : {100u, 32768u, 40000u}) {
    SCOPED_TRACE(size);
    load(size);
    const int32_t end = static_cast<int32_t>(size);
    struct Case {
      const char* what;
      int32_t start;
      int32_t offset;
      SeekMode mode;
    };
    // Targets below 0 end in the same state as those past the end: with 100 bytes, 5 - 6 = -1
    // leaves the cursor at position 100, not at 0.
    const Case cases[] = {
        {"absolute at the end", 0, end, SeekMode::absolute},
        {"absolute past the end", 0, end + 1000, SeekMode::absolute},
        {"absolute far past", 0, INT32_MAX, SeekMode::absolute},
        {"absolute negative", 0, -1, SeekMode::absolute},
        {"relative before 0", 5, -6, SeekMode::relative},
        {"relative far back", 5, INT32_MIN, SeekMode::relative},
        {"relative past the end", end - 3, 63, SeekMode::relative},
        {"relative to the end", end - 3, 3, SeekMode::relative},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Starting inside the data makes sure the exhausted state comes from the second seek and is
      // not left over from the case before.
      cursor_seek(*image, c.start, SeekMode::absolute, cursor);
      cursor_seek(*image, c.offset, c.mode, cursor);
      expect_exhausted();
    }
  }
}

TEST_F(CursorTest, ExhaustedCursorCanSeekBackIntoTheData) {
  load(32768);
  cursor_seek(*image, 50000, SeekMode::absolute, cursor);
  expect_exhausted();
  // The seek to 50000 left the position at 32768, the size, so one back is 32767. Counted from
  // 50000 it would be 49999, still outside.
  cursor_seek(*image, -1, SeekMode::relative, cursor);
  expect_at(32767);
  EXPECT_EQ(cursor_read_byte(*image, cursor), bytes[32767]);
}

TEST_F(CursorTest, NextChunkMovesToTheNextOrEndsAtTheLast) {
  load(2 * 32768 + 10);
  cursor_seek(*image, 100, SeekMode::absolute, cursor);
  if constexpr (IMAGE_CHUNKED) {
    // The move goes to the next chunk's first byte and does not keep the offset: from 100 to
    // 32768, not to 32868.
    cursor_next_chunk(*image, cursor);
    expect_at(32768);
    cursor_next_chunk(*image, cursor);
    expect_at(65536);
  }
  cursor_next_chunk(*image, cursor);  // past the last chunk
  expect_exhausted();
  // Repeating the call on an exhausted cursor must not raise chunk_index or move the position.
  cursor_next_chunk(*image, cursor);
  expect_exhausted();
}

TEST_F(CursorTest, ImageAddressInsideAndOutside) {
  load(40000);
  EXPECT_TRUE(addr_equal(image_address(*image, 0), block_addr(image->chunks[0], 0)));
  if constexpr (IMAGE_CHUNKED) {
    EXPECT_TRUE(addr_equal(image_address(*image, 40000 - 1),
                           block_addr(image->chunks[1], 40000 - 1 - 32768)));
  }
  for (uint32_t offset : {0u, 16u, 32767u, 32768u, 39999u}) {
    SCOPED_TRACE(offset);
    ByteAddr at = image_address(*image, offset);
    // Stops the test here, since addr_byte below reads through the address.
    ASSERT_FALSE(addr_is_null(at));
    EXPECT_EQ(addr_byte(at), bytes[offset]);
  }
  // 40000 is the first offset outside. 50000 still falls in the range of chunk 1, 32768 to 65535,
  // so the data size has to decide, not the chunk number.
  for (uint32_t offset : {40000u, 50000u, 65536u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(offset);
    EXPECT_TRUE(addr_is_null(image_address(*image, offset)));
  }
}

TEST_F(CursorTest, TheTailOfTheLastChunkIsNotPartOfTheImage) {
  // TALLOP16 keeps a whole 32 KiB buffer for a 100-byte file; the data ends
  // at byte 100 all the same.
  load(100);
  cursor_seek(*image, 16, SeekMode::absolute, cursor);
  expect_at(16);
  EXPECT_EQ(addr_diff(cursor.chunk_end, cursor.chunk_start), 100u);
  EXPECT_TRUE(addr_is_null(image_address(*image, 100)));
  EXPECT_TRUE(addr_is_null(image_address(*image, 32767)));
}

}  // namespace
