// The whole ZSM file in memory, read once before playback so that the
// interrupt-time player never touches the file system.
//
// TALLOP16 holds the file in chunks of CHUNK_BYTES (32 KiB, at most
// MAX_CHUNKS), because real mode reaches only 64 KiB through one segment;
// TALLOP32 holds it in one chunk as large as the file.
#pragma once

#include <cstdint>

#include "flavour.h"
#include "platform.h"

struct FileImage;

// What ram_load_file gives; the front end prints an unknown one as its number.
enum class LoadResult : uint8_t {
  loaded = 0,
  // The file cannot be opened, or cannot be read whole (handle none).
  cannot_open = 1,
  // Not enough memory, or the file is empty or (TALLOP16) larger than
  // MAX_CHUNKS * CHUNK_BYTES; handle may then hold an empty record.
  no_memory = 2,
};

// Loads the file at path into a new image and stores the record in handle
// (which it sets first, to none). Whatever the result, the caller releases
// the handle with free_file_image.
LoadResult ram_load_file(FileImage*& handle, const char* path);

// Releases every chunk, both arrays and the record; afterwards handle is
// nullptr. Does nothing when handle is already nullptr.
void free_file_image(FileImage*& handle);

// Bytes of file data in chunk k (below chunk_count): CHUNK_BYTES for every
// chunk of TALLOP16 but the last, which holds the rest; the file's size in
// TALLOP32.
uint32_t image_chunk_data_bytes(const FileImage& image, uint8_t k);

// One loaded file. Never changed after a successful load.
struct FileImage {
  // Chunk k holds the file's bytes from offset k * CHUNK_BYTES (TALLOP16) or
  // the whole file (TALLOP32).
  MemBlock* chunks;
  // The size of each chunk's buffer: CHUNK_BYTES for every chunk of
  // TALLOP16, the last one too; the file's size in TALLOP32.
  ChunkSize* sizes;
  // Chunk buffers held; always equal to the number of entries in use.
  uint8_t chunk_count;
  // The file's data size in bytes. In TALLOP16 the last chunk's buffer is
  // longer than its data; the bytes behind the data are zero and are not
  // part of the image.
  uint32_t data_size;
};
