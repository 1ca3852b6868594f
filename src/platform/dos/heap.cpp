// The near heap of the DOS platforms: a run of blocks, each a header and its
// bytes, in a fixed area of the program's data. The program keeps a few small
// records and arrays here, so a first fit over a short list is enough.
#include "dos_common.h"

namespace {

struct HeapHeader {
  uint16_t bytes;  // of the whole block, header included
  uint16_t in_use;
};
constexpr uint16_t HEADER_BYTES = sizeof(HeapHeader);
constexpr uint16_t MIN_SPLIT = HEADER_BYTES + 4;

alignas(4) uint8_t heap[DOS_HEAP_BYTES];

HeapHeader* header_at(uint16_t at) {
  return reinterpret_cast<HeapHeader*>(heap + at);
}

// Joins every free block with the free blocks behind it.
void heap_merge() {
  for (uint16_t at = 0; at < DOS_HEAP_BYTES;
       at = static_cast<uint16_t>(at + header_at(at)->bytes)) {
    HeapHeader* h = header_at(at);
    if (h->in_use) continue;
    uint16_t next = static_cast<uint16_t>(at + h->bytes);
    while (next < DOS_HEAP_BYTES && !header_at(next)->in_use) {
      h->bytes = static_cast<uint16_t>(h->bytes + header_at(next)->bytes);
      next = static_cast<uint16_t>(at + h->bytes);
    }
  }
}

}  // namespace

void dos_heap_start() {
  *header_at(0) = HeapHeader{DOS_HEAP_BYTES, 0};
}

void* dos_heap_alloc(size_t bytes, bool zero_fill) {
  if (bytes == 0 || bytes > DOS_HEAP_BYTES - HEADER_BYTES) return nullptr;
  uint16_t need = static_cast<uint16_t>((bytes + HEADER_BYTES + 3) & ~3u);
  for (uint16_t at = 0; at < DOS_HEAP_BYTES;
       at = static_cast<uint16_t>(at + header_at(at)->bytes)) {
    HeapHeader* h = header_at(at);
    if (h->in_use || h->bytes < need) continue;
    if (h->bytes - need >= MIN_SPLIT) {
      *header_at(static_cast<uint16_t>(at + need)) =
          HeapHeader{static_cast<uint16_t>(h->bytes - need), 0};
      h->bytes = need;
    }
    h->in_use = 1;
    uint8_t* p = heap + at + HEADER_BYTES;
    if (zero_fill) {
      for (size_t i = 0; i < bytes; ++i) p[i] = 0;
    }
    return p;
  }
  return nullptr;
}

void dos_heap_free(void* p) {
  if (p == nullptr) return;
  uint16_t at = static_cast<uint16_t>(static_cast<uint8_t*>(p) - heap - HEADER_BYTES);
  header_at(at)->in_use = 0;
  heap_merge();
}
