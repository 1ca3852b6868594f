// The built-in host's extended memory blocks (0501h-0503h): a list sorted by
// address, a block's linear address its handle. Plain logic over the list
// alone, so that it builds for the host program's tests too; the host keeps
// the list (an array and its count), calls the XMS driver and moves the
// contents.
//
// With XMS each block is an XMS block where the driver put it. Without, the
// blocks lie in the region [lo, hi) the host took at its entry, first fit:
// the lowest gap between them that takes the size. A block never lies at 0
// (the region is above 1 MiB), so 0 stands for none.
#pragma once

#include <cstdint>

namespace dpmi_host {

struct Block {
  uint32_t base, size;
  uint16_t xms_handle;  // 0 for a raw one
};

template <int N>
bool blocks_full(const Block (&)[N], int count) {
  return count == N;
}

// The index of the block with this handle, or -1.
template <int N>
int block_find(const Block (&blocks)[N], int count, uint32_t handle) {
  for (int i = 0; i < count; ++i)
    if (blocks[i].base == handle) return i;
  return -1;
}

// In its place by address; the caller checks that the list is not full.
template <int N>
void block_insert(Block (&blocks)[N], int& count, uint32_t base, uint32_t size,
                  uint16_t xms_handle) {
  int i = 0;
  while (i < count && blocks[i].base < base) ++i;
  for (int k = count; k > i; --k) blocks[k] = blocks[k - 1];
  blocks[i] = Block{base, size, xms_handle};
  ++count;
}

template <int N>
void block_remove(Block (&blocks)[N], int& count, int i) {
  --count;
  for (int k = i; k < count; ++k) blocks[k] = blocks[k + 1];
}

template <int N>
uint32_t blocks_used(const Block (&blocks)[N], int count) {
  uint32_t used = 0;
  for (int i = 0; i < count; ++i) used += blocks[i].size;
  return used;
}

// The start of the first gap of at least size bytes in [lo, hi), or 0.
template <int N>
uint32_t block_gap(const Block (&blocks)[N], int count, uint32_t lo, uint32_t hi, uint32_t size) {
  uint32_t at = lo;
  for (int i = 0; i <= count; ++i) {
    uint32_t end = i < count ? blocks[i].base : hi;
    if (end - at >= size) return at;
    if (i < count) at = blocks[i].base + blocks[i].size;
  }
  return 0;
}

template <int N>
uint32_t block_largest_gap(const Block (&blocks)[N], int count, uint32_t lo, uint32_t hi) {
  uint32_t at = lo;
  uint32_t largest = 0;
  for (int i = 0; i <= count; ++i) {
    uint32_t end = i < count ? blocks[i].base : hi;
    if (end - at > largest) largest = end - at;
    if (i < count) at = blocks[i].base + blocks[i].size;
  }
  return largest;
}

// A new raw block of size bytes at the first gap in [lo, hi): its base, or
// 0 when no gap takes it. The caller checks that the list is not full.
template <int N>
uint32_t block_place(Block (&blocks)[N], int& count, uint32_t lo, uint32_t hi, uint32_t size) {
  uint32_t at = block_gap(blocks, count, lo, hi, size);
  if (at != 0) block_insert(blocks, count, at, size, 0);
  return at;
}

// Raw block i with size bytes: in place while the room up to the next block
// (or hi) takes it, else at the first gap with the block itself out of the
// way, which may overlap its old place. Its base, the contents to be moved
// when that is not the old one; 0 with the list as it was when no gap takes
// it.
template <int N>
uint32_t block_resize(Block (&blocks)[N], int& count, int i, uint32_t lo, uint32_t hi,
                      uint32_t size) {
  Block old = blocks[i];
  uint32_t room = (i + 1 < count ? blocks[i + 1].base : hi) - old.base;
  if (size <= room) {
    blocks[i].size = size;
    return old.base;
  }
  block_remove(blocks, count, i);
  uint32_t at = block_place(blocks, count, lo, hi, size);
  if (at == 0) block_insert(blocks, count, old.base, old.size, 0);
  return at;
}

}  // namespace dpmi_host
