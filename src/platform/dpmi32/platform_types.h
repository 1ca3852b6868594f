// DPMI flavour of the platform's address types. The program runs in 32-bit
// protected mode on a "based flat" code and data selector pair: both start at
// the PSP's linear address and reach 4 GiB, so near pointers are offsets from
// there and linear address X is pointer X - base (the offset wraps). Large
// buffers are DPMI memory blocks, reached through plain pointers like any
// other data.
#pragma once

#include <cstdint>

// A protected-mode handler address as DPMI 0204h/0205h take it (m16:32):
// offset first, as a far call through it reads it.
struct IsrAddr {
  uint32_t offset;
  uint16_t selector;
};

// A DPMI 0501h block: where it lies in our data selector, the handle that
// frees it, and its size, by which it is locked and unlocked. A null base is
// no block.
struct MemBlock {
  uint8_t* base;
  uint32_t handle;
  uint32_t bytes;
};

// The address of one byte inside a MemBlock.
struct ByteAddr {
  const uint8_t* p;
};

inline bool block_is_null(MemBlock b) {
  return b.base == nullptr;
}
inline MemBlock block_null() {
  return MemBlock{nullptr, 0, 0};
}
inline ByteAddr block_addr(MemBlock b, uint32_t offset) {
  return ByteAddr{b.base + offset};
}
inline uint8_t block_read8(MemBlock b, uint32_t offset) {
  return b.base[offset];
}
inline void block_write8(MemBlock b, uint32_t offset, uint8_t v) {
  b.base[offset] = v;
}
inline uint16_t block_read16(MemBlock b, uint32_t index) {
  return static_cast<uint16_t>(b.base[2 * index] | (b.base[2 * index + 1] << 8));
}
inline void block_write16(MemBlock b, uint32_t index, uint16_t v) {
  b.base[2 * index] = static_cast<uint8_t>(v);
  b.base[2 * index + 1] = static_cast<uint8_t>(v >> 8);
}

inline ByteAddr addr_null() {
  return ByteAddr{nullptr};
}
inline bool addr_is_null(ByteAddr a) {
  return a.p == nullptr;
}
inline uint8_t addr_byte(ByteAddr a) {
  return *a.p;
}
// Addresses within one block: a block never wraps around the end of the
// selector (our own image lies at its offset 0).
inline ByteAddr addr_add(ByteAddr a, uint32_t n) {
  return ByteAddr{a.p + n};
}
inline uint32_t addr_diff(ByteAddr later, ByteAddr earlier) {
  return static_cast<uint32_t>(later.p - earlier.p);
}
inline bool addr_before(ByteAddr a, ByteAddr b) {
  return a.p < b.p;
}
inline bool addr_equal(ByteAddr a, ByteAddr b) {
  return a.p == b.p;
}

inline bool isr_is_null(IsrAddr a) {
  return a.offset == 0 && a.selector == 0;
}
inline bool isr_equal(IsrAddr a, IsrAddr b) {
  return a.offset == b.offset && a.selector == b.selector;
}

// What the PSG driver does with a voice's channel, the tick source and rate
// the tick timer starts with, the card as found and the song made ready: only
// the host programs' report hears of them.
inline void note_voice_channel(uint8_t, uint8_t) {}
inline void note_tick_source(uint8_t, uint16_t) {}
inline void note_card_found(uint16_t, uint8_t) {}
inline void note_song_ready() {}
