// A ZSM file's PCM block (its samples, often the drums) and the commands of
// extension channel 0 that play them. The card has no PCM; the report names
// what the file would have played, and a Sound Blaster could play it. Reads
// the loaded image only, in place, never past its data; allocates nothing.
//
// The block's and the channel's layout are hw/zsm.h's (and hw/vera.h's).
#pragma once

#include <cstdint>

#include "hw/zsm.h"

struct FileImage;

// ---- What is wrong with a block ----------------------------------------------

// Bits of PcmBlock::damage (all of them) and PcmInstrument::damage (those
// of one entry).
enum : uint8_t {
  // The block's first four bytes are not all in the file: nothing is read.
  PCM_BLOCK_CUT = 0x01,
  // It does not start with "PCM": nothing else is read.
  PCM_WRONG_MAGIC = 0x02,
  // The table runs past the file's end: the entries not wholly in the file
  // are not read.
  PCM_TABLE_CUT = 0x04,
  // An entry's samples run past the file's end.
  PCM_SAMPLES_CUT = 0x08,
  // An entry names another index than its place in the table.
  PCM_INDEX_MISMATCH = 0x10,
  // A looped entry's loop point is at or past its length.
  PCM_LOOP_OUTSIDE = 0x20,
};

struct PcmBlock {
  uint32_t offset;       // its file offset (the header's pcm_offset); 0: none
  uint16_t instruments;  // entries the table declares: its last index + 1
  uint16_t entries;      // of them, those wholly in the file
  uint32_t data_offset;  // the file offset of the first sample byte
  uint8_t damage;        // PCM_* bits; 0: whole
};

struct PcmInstrument {
  uint8_t index;  // its own index byte
  uint8_t geometry;
  uint32_t offset;  // from the first sample byte
  uint32_t length;  // bytes
  uint8_t features;
  uint32_t loop_point;     // from its first byte
  uint32_t bytes_in_file;  // of its length, those in the file
  uint8_t damage;          // PCM_SAMPLES_CUT, PCM_INDEX_MISMATCH, PCM_LOOP_OUTSIDE
};

// Reads the block at pcm_offset (the header's; 0: none, which gives an
// all-zero block) and checks every entry against the file's end. True for
// a whole block; the damage bits say what is wrong with another.
bool pcm_block_read(const FileImage& image, uint32_t pcm_offset, PcmBlock& block);

// The entry of instrument index in a block pcm_block_read gave: false, with
// out untouched, where the table has no entry for it wholly in the file.
bool pcm_instrument_read(const FileImage& image, const PcmBlock& block, uint8_t index,
                         PcmInstrument& out);

// Bytes a sample frame takes: 1, 2 for 16-bit or stereo, 4 for both.
inline uint8_t pcm_frame_bytes(uint8_t geometry) {
  uint8_t bytes = (geometry & PCM_GEOMETRY_16BIT) != 0 ? 2 : 1;
  return (geometry & PCM_GEOMETRY_STEREO) != 0 ? static_cast<uint8_t>(2 * bytes) : bytes;
}

inline bool pcm_loops(const PcmInstrument& instrument) {
  return (instrument.features & PCM_FEATURE_LOOPS) != 0;
}

// The file offset of an instrument's first sample byte.
inline uint32_t pcm_sample_offset(const PcmBlock& block, const PcmInstrument& instrument) {
  return block.data_offset + instrument.offset;
}
