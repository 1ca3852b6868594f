// The ZSM file: its header, its command stream, its PCM block and the
// commands of extension channel 0 that play the block's samples. The player,
// the PCM block's decoder, the report, the tests' file writer and the fuzz
// cases take these names. Multi-byte fields are little-endian.
//
// The header, the file's first 16 bytes:
//
//   00-01  "zm"      magic
//   02     xxxxxxxx  version: 1
//   03-05  24 bits   loop point, a file offset (0: no loop)
//   06-08  24 bits   PCM block, a file offset (0: none)
//   09     xxxxxxxx  YM2151 channels used, bit n for channel n
//   0A-0B  16 bits   PSG voices used, bit n for voice n
//   0C-0D  16 bits   tick rate, ticks a second
//   0E-0F            reserved
//
// The stream, from offset 16, one command after another:
//
//   00-3F  xxxxxxxx  a PSG write: register cmd, then its value
//   40     x         an extension: then a byte channel << 6 | length, then
//                    length (0-63) data bytes
//   41-7F  xxxxxxxx  cmd & 0x3F YM2151 writes: that many (register, value)
//   80               end of data (loop, or stop)
//   81-FF  xxxxxxxx  a delay of cmd & 0x7F ticks
//
// The files' YM2151 runs at 3.579545 MHz: their key codes ask pitches on it.
//
// The PCM block, at the header's PCM offset. Offsets from the block's start:
//
//   00-02  "PCM"     magic
//   03     xxxxxxxx  the last instrument's index: the table holds last + 1
//   04-    16 each   the instrument table, entry k for instrument k
//   then             the sample data, to the end of the file
//
// An instrument's entry, offsets from its start:
//
//   00     xxxxxxxx  its index
//   01     --x-----  geometry: 16-bit samples (clear: 8-bit)
//          ---x----            stereo (clear: mono)
//   02-04  24 bits   offset of its first byte, from the first sample byte
//   05-07  24 bits   length in bytes
//   08     x-------  features: loops (from the loop point to its end, for ever)
//   09-0B  24 bits   loop point, from its first byte
//   0C-0F            reserved
//
// Extension channel 0 carries (register, value) pairs for the VERA's PCM
// channel (hw/vera.h):
//
//   00     xxxxxxxx  control, as VERA's AUDIO_CTRL
//   01     xxxxxxxx  rate, as VERA's AUDIO_RATE
//   02     xxxxxxxx  start the instrument of that index
#pragma once

#include <cstdint>

// ---- The header --------------------------------------------------------------

constexpr uint8_t ZSM_HEADER_BYTES = 16;
constexpr uint16_t ZSM_MAGIC = 0x6D7A;  // "zm", read as a word
constexpr uint8_t ZSM_MAGIC_AT = 0;
constexpr uint8_t ZSM_VERSION_AT = 2;
constexpr uint8_t ZSM_LOOP_OFFSET_AT = 3;
constexpr uint8_t ZSM_PCM_OFFSET_AT = 6;
constexpr uint8_t ZSM_FM_MASK_AT = 9;
constexpr uint8_t ZSM_PSG_MASK_AT = 10;
constexpr uint8_t ZSM_TICK_RATE_AT = 12;
constexpr uint8_t ZSM_RESERVED_AT = 14;
constexpr uint8_t ZSM_VERSION = 1;

// ---- The stream --------------------------------------------------------------

constexpr uint8_t ZSM_CMD_EXTENSION = 0x40;
constexpr uint8_t ZSM_CMD_END_OF_DATA = 0x80;
constexpr uint8_t ZSM_EXT_LENGTH_MASK = 0x3F;
constexpr uint8_t ZSM_EXT_CHANNEL_SHIFT = 6;
constexpr uint8_t ZSM_EXT_CHANNELS = 4;
// The most data bytes an extension command carries.
constexpr uint8_t ZSM_EXTENSION_MAX_BYTES = ZSM_EXT_LENGTH_MASK;
constexpr uint8_t ZSM_YM_PAIRS_MASK = 0x3F;
constexpr uint8_t ZSM_DELAY_MASK = 0x7F;

constexpr uint32_t ZSM_YM_CLOCK_HZ = 3579545;

// ---- The PCM block -----------------------------------------------------------

constexpr uint8_t PCM_MAGIC[3] = {'P', 'C', 'M'};
constexpr uint8_t PCM_MAGIC_BYTES = 3;
constexpr uint8_t PCM_LAST_INDEX_AT = 3;
constexpr uint8_t PCM_TABLE_AT = 4;
constexpr uint8_t PCM_ENTRY_BYTES = 16;
// Offsets within an entry.
constexpr uint8_t PCM_ENTRY_INDEX = 0x00;
constexpr uint8_t PCM_ENTRY_GEOMETRY = 0x01;
constexpr uint8_t PCM_ENTRY_OFFSET = 0x02;
constexpr uint8_t PCM_ENTRY_LENGTH = 0x05;
constexpr uint8_t PCM_ENTRY_FEATURES = 0x08;
constexpr uint8_t PCM_ENTRY_LOOP_POINT = 0x09;

constexpr uint8_t PCM_GEOMETRY_16BIT = 0x20;
constexpr uint8_t PCM_GEOMETRY_STEREO = 0x10;
constexpr uint8_t PCM_FEATURE_LOOPS = 0x80;

// ---- Extension channel 0 -----------------------------------------------------

constexpr uint8_t EXT_CHANNEL_PCM = 0;
constexpr uint8_t PCM_REG_CONTROL = 0;
constexpr uint8_t PCM_REG_RATE = 1;
constexpr uint8_t PCM_REG_START = 2;
