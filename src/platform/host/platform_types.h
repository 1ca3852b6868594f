// Host flavour of the platform's address types: plain pointers into the
// simulated PC's memory, wrapped so that code above the platform cannot do
// pointer arithmetic that a segmented DOS build could not.
#pragma once

#include <cstdint>

// A handler address as the interrupt vector table holds it.
struct IsrAddr {
  void (*fn)();
};

// A block of memory that may lie outside the program's data segment.
struct MemBlock {
  uint8_t* base;
};

// The address of one byte inside a MemBlock.
struct ByteAddr {
  const uint8_t* p;
};

inline bool block_is_null(MemBlock b) {
  return b.base == nullptr;
}
inline MemBlock block_null() {
  return MemBlock{nullptr};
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
// Addresses within one block only: offsets stay below 64 KiB in TALLOP16.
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
  return a.fn == nullptr;
}
inline bool isr_equal(IsrAddr a, IsrAddr b) {
  return a.fn == b.fn;
}

// What the PSG driver does with a voice's channel, as it does it: the host
// programs' report sets the hook (nullptr: none); on DOS the call is empty.
using VoiceChannelHook = void (*)(uint8_t voice, uint8_t channel);
extern VoiceChannelHook voice_channel_hook;
inline void note_voice_channel(uint8_t voice, uint8_t channel) {
  if (voice_channel_hook) voice_channel_hook(voice, channel);
}
// The tick source and rate the tick timer starts with, likewise.
using TickSourceHook = void (*)(uint8_t source, uint16_t rate_hz);
extern TickSourceHook tick_source_hook;
inline void note_tick_source(uint8_t source, uint16_t rate_hz) {
  if (tick_source_hook) tick_source_hook(source, rate_hz);
}
// The card as the program found it (base port 0: none), likewise.
using CardFoundHook = void (*)(uint16_t base_port, uint8_t irq);
extern CardFoundHook card_found_hook;
inline void note_card_found(uint16_t base_port, uint8_t irq) {
  if (card_found_hook) card_found_hook(base_port, irq);
}
// The player has the song ready (its header taken from the file), likewise.
using SongReadyHook = void (*)();
extern SongReadyHook song_ready_hook;
inline void note_song_ready() {
  if (song_ready_hook) song_ready_hook();
}
