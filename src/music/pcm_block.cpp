/*
 * Reads a ZSM file's PCM instrument table and records what is damaged in it. pcm_block_read has to
 * fill the PcmBlock first: it checks the head, counts the entries that lie whole in the file and
 * gathers their damage bits. pcm_instrument_read then fetches a single entry through the same
 * read_entry. A block offset of 0 means the file has no PCM data, which is not damage.
 */
#include "music/pcm_block.h"

#include "music/image_cursor.h"

// Every read goes through image_address, which gives none outside the data,
// so that no offset, however damaged, reaches past the image.
static bool byte_at(const FileImage& image, uint32_t offset, uint8_t& value) {
  ByteAddr at = image_address(image, offset);
  if (addr_is_null(at)) return false;
  value = addr_byte(at);
  return true;
}

// A 24-bit little-endian field whose bytes the caller knows are in the file.
static uint32_t triple_at(const FileImage& image, uint32_t offset) {
  // byte_at leaves its output alone when it fails, hence the zeros. Bytes 34 12 01 give 0x011234.
  uint8_t b0 = 0, b1 = 0, b2 = 0;
  byte_at(image, offset, b0);
  byte_at(image, offset + 1, b1);
  byte_at(image, offset + 2, b2);
  return b0 | (static_cast<uint32_t>(b1) << 8) | (static_cast<uint32_t>(b2) << 16);
}

// Offsets and lengths are 24 bits, so none of these sums can wrap.
static uint32_t entry_offset(const PcmBlock& block, uint8_t index) {
  return block.offset + PCM_TABLE_AT + static_cast<uint32_t>(index) * PCM_ENTRY_BYTES;
}

static void read_entry(const FileImage& image, const PcmBlock& block, uint8_t index,
                       PcmInstrument& out) {
  uint32_t at = entry_offset(block, index);
  byte_at(image, at + PCM_ENTRY_INDEX, out.index);
  byte_at(image, at + PCM_ENTRY_GEOMETRY, out.geometry);
  out.offset = triple_at(image, at + PCM_ENTRY_OFFSET);
  out.length = triple_at(image, at + PCM_ENTRY_LENGTH);
  byte_at(image, at + PCM_ENTRY_FEATURES, out.features);
  out.loop_point = triple_at(image, at + PCM_ENTRY_LOOP_POINT);
  out.damage = 0;
  if (out.index != index) out.damage |= PCM_INDEX_MISMATCH;
  if (pcm_loops(out) && out.loop_point >= out.length) out.damage |= PCM_LOOP_OUTSIDE;
  uint32_t first = pcm_sample_offset(block, out);
  // In a 1000-byte file, samples at 900 with length 150 have room 100: bytes_in_file is 100 and
  // the cut is flagged. A start past the end gives room 0, not a wrapped difference.
  uint32_t room = first < image.data_size ? image.data_size - first : 0;
  out.bytes_in_file = out.length < room ? out.length : room;
  if (out.bytes_in_file != out.length) out.damage |= PCM_SAMPLES_CUT;
}

bool pcm_block_read(const FileImage& image, uint32_t pcm_offset, PcmBlock& block) {
  block = PcmBlock{pcm_offset, 0, 0, 0, 0};
  if (pcm_offset == 0) return true;
  uint8_t head[PCM_TABLE_AT];
  for (uint8_t i = 0; i < PCM_TABLE_AT; ++i) {
    if (!byte_at(image, pcm_offset + i, head[i])) {
      block.damage = PCM_BLOCK_CUT;
      return false;
    }
  }
  for (uint8_t i = 0; i < PCM_MAGIC_BYTES; ++i) {
    if (head[i] != PCM_MAGIC[i]) {
      block.damage = PCM_WRONG_MAGIC;
      return false;
    }
  }
  // The head holds the last index, not a count: 255 means 256 instruments, too many for uint8_t,
  // so k below is 16 bits wide too.
  block.instruments = static_cast<uint16_t>(head[PCM_LAST_INDEX_AT] + 1);
  block.data_offset =
      pcm_offset + PCM_TABLE_AT + static_cast<uint32_t>(block.instruments) * PCM_ENTRY_BYTES;
  // Cannot wrap: the head loop found all PCM_TABLE_AT bytes inside the data.
  uint32_t table_room = image.data_size - pcm_offset - PCM_TABLE_AT;
  uint32_t whole = table_room / PCM_ENTRY_BYTES;
  block.entries = whole < block.instruments ? static_cast<uint16_t>(whole) : block.instruments;
  if (block.entries != block.instruments) block.damage |= PCM_TABLE_CUT;
  for (uint16_t k = 0; k < block.entries; ++k) {
    PcmInstrument entry;
    read_entry(image, block, static_cast<uint8_t>(k), entry);
    block.damage |= entry.damage;
  }
  return block.damage == 0;
}

bool pcm_instrument_read(const FileImage& image, const PcmBlock& block, uint8_t index,
                         PcmInstrument& out) {
  // The limit is entries, not instruments, because read_entry needs the whole entry in the file. A
  // damaged entry still gives true, with out.damage set.
  if (block.offset == 0 || index >= block.entries) return false;
  read_entry(image, block, index, out);
  return true;
}
