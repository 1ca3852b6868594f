#include "music/image_cursor.h"

// Puts the cursor into chunk k at offset in_chunk. The chunk's end is the end
// of its data, so that the last chunk of TALLOP16 ends where the file ends.
static void place(const FileImage& image, uint8_t k, uint32_t in_chunk, ImageCursor& cursor) {
  cursor.chunk_index = k;
  cursor.chunk_start = block_addr(image.chunks[k], 0);
  cursor.chunk_end = addr_add(cursor.chunk_start, image_chunk_data_bytes(image, k));
  cursor.current = addr_add(cursor.chunk_start, in_chunk);
}

// No byte left: an empty range at the end of the data.
static void exhaust(const FileImage& image, ImageCursor& cursor) {
  if (image.chunk_count == 0) {
    cursor.chunk_start = addr_null();
    cursor.chunk_end = addr_null();
    cursor.current = addr_null();
    cursor.chunk_index = 0;
    return;
  }
  uint8_t last = static_cast<uint8_t>(image.chunk_count - 1);
  place(image, last, image_chunk_data_bytes(image, last), cursor);
}

ByteAddr image_address(const FileImage& image, uint32_t offset) {
  if (offset >= image.data_size) return addr_null();
  if constexpr (IMAGE_CHUNKED) {
    return block_addr(image.chunks[offset >> CHUNK_SHIFT], offset & CHUNK_MASK);
  } else {
    return block_addr(image.chunks[0], offset);
  }
}

uint32_t cursor_position(const ImageCursor& cursor) {
  return (static_cast<uint32_t>(cursor.chunk_index) << CHUNK_SHIFT) +
         addr_diff(cursor.current, cursor.chunk_start);
}

void cursor_seek(const FileImage& image, int32_t offset, SeekMode mode, ImageCursor& cursor) {
  uint32_t position;
  if (mode == SeekMode::absolute) {
    if (offset < 0) {
      exhaust(image, cursor);
      return;
    }
    position = static_cast<uint32_t>(offset);
  } else if (mode == SeekMode::relative) {
    // Unsigned, so that no sum can overflow; a move before 0 or a sum that
    // wraps is outside the image.
    uint32_t from = cursor_position(cursor);
    if (offset < 0) {
      uint32_t back = 0u - static_cast<uint32_t>(offset);
      if (back > from) {
        exhaust(image, cursor);
        return;
      }
      position = from - back;
    } else {
      position = from + static_cast<uint32_t>(offset);
      if (position < from) {
        exhaust(image, cursor);
        return;
      }
    }
  } else {
    return;
  }

  if (position >= image.data_size) {
    exhaust(image, cursor);
    return;
  }
  if constexpr (IMAGE_CHUNKED) {
    place(image, static_cast<uint8_t>(position >> CHUNK_SHIFT), position & CHUNK_MASK, cursor);
  } else {
    place(image, 0, position, cursor);
  }
}

uint8_t cursor_read_byte(const FileImage& image, ImageCursor& cursor) {
  // Fast path: the byte is not its chunk's last.
  if (addr_diff(cursor.chunk_end, cursor.current) > 1) {
    uint8_t value = addr_byte(cursor.current);
    cursor.current = addr_add(cursor.current, 1);
    return value;
  }
  if (!cursor_has_byte(cursor)) return 0x80;
  uint8_t value = addr_byte(cursor.current);
  cursor_next_chunk(image, cursor);
  return value;
}

void cursor_next_chunk(const FileImage& image, ImageCursor& cursor) {
  uint32_t next = static_cast<uint32_t>(cursor.chunk_index) + 1;
  if (next >= image.chunk_count) {
    exhaust(image, cursor);
    return;
  }
  place(image, static_cast<uint8_t>(next), 0, cursor);
}
