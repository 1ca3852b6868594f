#include "music/file_image.h"

// Number of chunks a file of size bytes needs; 0 for an empty file.
static uint32_t chunks_for_size(uint32_t size) {
  if constexpr (IMAGE_CHUNKED) {
    return (size >> CHUNK_SHIFT) + ((size & CHUNK_MASK) != 0 ? 1u : 0u);
  } else {
    return size != 0 ? 1u : 0u;
  }
}

uint32_t image_chunk_data_bytes(const FileImage& image, uint8_t k) {
  if constexpr (IMAGE_CHUNKED) {
    uint32_t rest = image.data_size - (static_cast<uint32_t>(k) << CHUNK_SHIFT);
    return rest < CHUNK_BYTES ? rest : CHUNK_BYTES;
  } else {
    return image.data_size;
  }
}

// Back to an empty record: buffers from the last to the first, then the
// arrays.
static void release_contents(FileImage& image) {
  while (image.chunk_count > 0) {
    --image.chunk_count;
    block_free(image.chunks[image.chunk_count]);
    image.chunks[image.chunk_count] = block_null();
  }
  if (image.sizes != nullptr) mem_free(image.sizes);
  image.sizes = nullptr;
  if (image.chunks != nullptr) mem_free(image.chunks);
  image.chunks = nullptr;
  image.data_size = 0;
}

// Allocates the arrays and every chunk buffer for a file of size bytes. On
// failure the record is left empty, with nothing held.
static bool allocate_chunks(FileImage& image, uint32_t size) {
  uint32_t count = chunks_for_size(size);
  // An empty file has nothing to play; a TALLOP16 file beyond the chunk limit
  // cannot be held at all, so nothing is allocated for it.
  if (count == 0 || count > MAX_CHUNKS) return false;

  image.chunks = static_cast<MemBlock*>(mem_alloc(count * sizeof(MemBlock), false));
  if (image.chunks == nullptr) return false;
  image.sizes = static_cast<ChunkSize*>(mem_alloc(count * sizeof(ChunkSize), false));
  if (image.sizes == nullptr) {
    release_contents(image);
    return false;
  }

  uint32_t buffer_bytes = IMAGE_CHUNKED ? CHUNK_BYTES : size;
  for (uint32_t k = 0; k < count; ++k) {
    MemBlock buffer = block_alloc(buffer_bytes);
    if (block_is_null(buffer)) {
      release_contents(image);
      return false;
    }
    image.chunks[k] = buffer;
    image.sizes[k] = static_cast<ChunkSize>(buffer_bytes);
    ++image.chunk_count;
  }
  image.data_size = size;
  return true;
}

// Fills every chunk from the file. Each chunk must receive exactly the bytes
// the file's size promised; anything less (a read error, a file that shrank
// or lied about its size) means the file cannot be read whole.
static bool read_chunks(FileImage& image, FileHandle file) {
  for (uint8_t k = 0; k < image.chunk_count; ++k) {
    uint32_t want = image_chunk_data_bytes(image, k);
    if (file_read_block(file, image.chunks[k], 0, want) != want) return false;
    // The buffer's tail behind the data is not part of the file; zero it so
    // that nothing left by the allocator can ever be mistaken for data.
    for (uint32_t i = want; i < image.sizes[k]; ++i) block_write8(image.chunks[k], i, 0);
  }
  return true;
}

LoadResult ram_load_file(FileImage*& handle, const char* path) {
  handle = nullptr;
  FileHandle file = file_open_read(path);
  if (file == nullptr) return LoadResult::cannot_open;

  if (!file_seek_end(file)) {
    file_close(file);
    return LoadResult::cannot_open;
  }
  uint32_t size = file_tell(file);
  if (!file_seek_start(file)) {
    file_close(file);
    return LoadResult::cannot_open;
  }

  handle = static_cast<FileImage*>(mem_alloc(sizeof(FileImage), true));
  if (handle == nullptr) {
    file_close(file);
    return LoadResult::no_memory;
  }
  if (!allocate_chunks(*handle, size)) {
    file_close(file);
    return LoadResult::no_memory;
  }
  if (!read_chunks(*handle, file)) {
    // A file that cannot be read whole is treated as one that cannot be
    // opened: nothing is kept and the handle goes back to none.
    file_close(file);
    free_file_image(handle);
    return LoadResult::cannot_open;
  }
  file_close(file);
  return LoadResult::loaded;
}

void free_file_image(FileImage*& handle) {
  if (handle == nullptr) return;
  release_contents(*handle);
  mem_free(handle);
  handle = nullptr;
}
