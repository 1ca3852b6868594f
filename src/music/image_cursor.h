// A read position in a FileImage, so that the player reads the image as one
// run of bytes although TALLOP16 keeps it in separate 32 KiB chunks.
//
// Every operation stays inside the image's data: a position outside it
// leaves the cursor exhausted (no byte left: current == chunk_end, at the end
// of the data), and image_address outside gives addr_null(). Safe in
// interrupt context: nothing here allocates or calls a service.
#pragma once

#include <cstdint>

#include "flavour.h"
#include "music/file_image.h"
#include "platform.h"

struct ImageCursor;

// cursor_seek: from the start of the file, or from the cursor's position.
enum class SeekMode : uint8_t { absolute = 0, relative = 1 };

// The byte at a file offset; addr_null() when offset is not inside the data.
// The bytes behind it are contiguous up to the end of its chunk only.
ByteAddr image_address(const FileImage& image, uint32_t offset);

// Places the cursor at offset (absolute) or moves it by offset from its
// position (relative). Any other mode changes nothing. A position before 0 or
// at or past the end of the data leaves the cursor exhausted.
void cursor_seek(const FileImage& image, int32_t offset, SeekMode mode, ImageCursor& cursor);

// Takes the byte at the cursor and advances by one, passing on to the next
// chunk as soon as a chunk's last byte is taken. An exhausted cursor reads
// nothing and gives 0x80, the stream's end-of-data command.
uint8_t cursor_read_byte(const FileImage& image, ImageCursor& cursor);

// Moves to the first byte of the next chunk; after the last chunk the cursor
// is exhausted.
void cursor_next_chunk(const FileImage& image, ImageCursor& cursor);

// The file offset the cursor stands at (the data size when exhausted).
uint32_t cursor_position(const ImageCursor& cursor);

// Whether a byte is left to take. current rests on chunk_end only when the
// image is exhausted, so this is one compare.
inline bool cursor_has_byte(const ImageCursor& cursor);

struct ImageCursor {
  ByteAddr chunk_start;  // first byte of the chunk the cursor is in
  ByteAddr chunk_end;    // one past its last byte of data
  ByteAddr current;      // the next byte to take
  uint8_t chunk_index;   // always 0 in TALLOP32
};

inline bool cursor_has_byte(const ImageCursor& cursor) {
  return addr_before(cursor.current, cursor.chunk_end);
}
