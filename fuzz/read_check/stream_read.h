// The fuzz cases' stream read, in place of the player's own
// (src/music/stream_read/stream_read.h): every byte the player takes passes
// through the file case's check (file_case.cpp), which takes it with
// cursor_read_byte.
#pragma once

#include "music/image_cursor.h"

uint8_t fuzz_read_byte(const FileImage& image, ImageCursor& cursor);

inline uint8_t stream_read_byte(const FileImage& image, ImageCursor& cursor) {
  return fuzz_read_byte(image, cursor);
}
