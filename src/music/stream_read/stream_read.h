// How the player takes each byte of the stream: straight from the cursor. A
// file of its own, found through an include folder that CMake gives the
// modules, so that the fuzz cases' build can give one in its place that
// checks every byte taken (fuzz/read_check/).
#pragma once

#include "music/image_cursor.h"

inline uint8_t stream_read_byte(const FileImage& image, ImageCursor& cursor) {
  return cursor_read_byte(image, cursor);
}
