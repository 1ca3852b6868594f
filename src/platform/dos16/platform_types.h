// Real-mode DOS flavour of the platform's address types. The program is a
// tiny-model .COM: code, data and stack share one 64 KiB segment, and near
// pointers are offsets in it. Large buffers are DOS memory blocks outside
// that segment, reached as segment:offset through FS, which no compiled code
// uses; every access loads FS itself, so an interrupt between two accesses
// can change nothing.
#pragma once

#include <cstdint>

// A handler address as the interrupt vector table holds it: offset first.
struct IsrAddr {
  uint16_t offset;
  uint16_t segment;
};

// A DOS memory block: its segment; the block starts at offset 0. Segment 0 is
// no block (it holds the vector table).
struct MemBlock {
  uint16_t segment;
};

// One byte inside a MemBlock: the block's segment and an offset below 64 KiB.
struct ByteAddr {
  uint16_t segment;
  uint16_t offset;
};

inline uint8_t far_read8(uint16_t segment, uint16_t offset) {
  uint8_t v;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
               : "=q"(v)
               : "rm"(segment), "r"(static_cast<uint32_t>(offset)));
  return v;
}

inline uint16_t far_read16(uint16_t segment, uint16_t offset) {
  uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0"
               : "=r"(v)
               : "rm"(segment), "r"(static_cast<uint32_t>(offset)));
  return v;
}

inline void far_write8(uint16_t segment, uint16_t offset, uint8_t v) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%k1)"
               :
               : "rm"(segment), "r"(static_cast<uint32_t>(offset)), "q"(v)
               : "memory");
}

inline void far_write16(uint16_t segment, uint16_t offset, uint16_t v) {
  asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%k1)"
               :
               : "rm"(segment), "r"(static_cast<uint32_t>(offset)), "r"(v)
               : "memory");
}

// A block offset of any size as segment:offset with the offset below 16, so
// that blocks of more than 64 KiB are reachable too.
inline uint16_t far_segment_of(MemBlock b, uint32_t offset) {
  return static_cast<uint16_t>(b.segment + (offset >> 4));
}
inline uint16_t far_offset_of(uint32_t offset) {
  return static_cast<uint16_t>(offset & 15);
}

// The linear address, for comparing and subtracting addresses.
inline uint32_t addr_linear(ByteAddr a) {
  return (static_cast<uint32_t>(a.segment) << 4) + a.offset;
}

constexpr bool block_is_null(MemBlock b) {
  return b.segment == 0;
}
constexpr MemBlock block_null() {
  return MemBlock{0};
}
// Offsets within one block below 64 KiB (a 32 KiB chunk, one past its end).
constexpr ByteAddr block_addr(MemBlock b, uint32_t offset) {
  return ByteAddr{b.segment, static_cast<uint16_t>(offset)};
}
inline uint8_t block_read8(MemBlock b, uint32_t offset) {
  return far_read8(far_segment_of(b, offset), far_offset_of(offset));
}
inline void block_write8(MemBlock b, uint32_t offset, uint8_t v) {
  far_write8(far_segment_of(b, offset), far_offset_of(offset), v);
}
inline uint16_t block_read16(MemBlock b, uint32_t index) {
  return far_read16(far_segment_of(b, 2 * index), far_offset_of(2 * index));
}
inline void block_write16(MemBlock b, uint32_t index, uint16_t v) {
  far_write16(far_segment_of(b, 2 * index), far_offset_of(2 * index), v);
}

constexpr ByteAddr addr_null() {
  return ByteAddr{0, 0};
}
constexpr bool addr_is_null(ByteAddr a) {
  return a.segment == 0 && a.offset == 0;
}
inline uint8_t addr_byte(ByteAddr a) {
  return far_read8(a.segment, a.offset);
}
// Addresses within one block only: offsets stay below 64 KiB.
constexpr ByteAddr addr_add(ByteAddr a, uint32_t n) {
  return ByteAddr{a.segment, static_cast<uint16_t>(a.offset + n)};
}
inline uint32_t addr_diff(ByteAddr later, ByteAddr earlier) {
  return addr_linear(later) - addr_linear(earlier);
}
inline bool addr_before(ByteAddr a, ByteAddr b) {
  return addr_linear(a) < addr_linear(b);
}
constexpr bool addr_equal(ByteAddr a, ByteAddr b) {
  return a.segment == b.segment && a.offset == b.offset;
}

constexpr bool isr_is_null(IsrAddr a) {
  return a.offset == 0 && a.segment == 0;
}
constexpr bool isr_equal(IsrAddr a, IsrAddr b) {
  return a.offset == b.offset && a.segment == b.segment;
}

// What the PSG driver does with a voice's channel, the tick source and rate
// the tick timer starts with, the card as found and the song made ready: only
// the host programs' report hears of them.
inline void note_voice_channel(uint8_t, uint8_t) {}
inline void note_tick_source(uint8_t, uint16_t) {}
inline void note_card_found(uint16_t, uint8_t) {}
inline void note_song_ready() {}
