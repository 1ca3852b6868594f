// The file path: the input's bytes are a ZSM file. It is loaded with
// ram_load_file, given to player_init with the real handlers on the
// simulated card and played tick by tick for a bounded number of ticks.
//
// The header's reserved bytes 14-15, which the program never reads, carry the
// harness settings, so that the real files seed the corpus unchanged:
//   byte 14       the repeat count (low 8 bits of the repeat setting)
//   byte 15 bit 7 repeat for ever (REPEAT_FOREVER instead of the count)
//   byte 15 bits 0-1  the SAA1099 setting: 0, 1, or 2-3 for 255 (not driven)
//   byte 15 bit 2 YM2151 clock setting 1 (4 MHz) instead of 0
//   byte 15 bit 3 the YM2151 not driven (255)
//   byte 15 bit 4 the PSG's voices share the SAA1099s' channels (SAAYM's V1)
//   byte 15 bit 5 the player is given an extension handler (as the report's
//                 host programs give it one)
//
// Beyond what the sanitizers see, it checks:
//   - ram_load_file's result, and that the image holds exactly the file;
//   - player_init's result, from the header bytes;
//   - every byte the player takes: the cursor stands inside the file's data
//     (never at or past the file's size, which TALLOP16's 32 KiB chunks would
//     hide from AddressSanitizer) and the byte is the file's byte there;
//   - the work of every tick: bytes taken (but extension data read for the
//     handler) at most the budget plus one command, and virtual time within
//     what those bytes can cost;
//   - no stream write reaches the YM2151 timer registers 0x10-0x14, and no
//     SAA1099 write happens without a frequency table;
//   - with V1, after every PSG write (saa_psg.h): no channel carries two
//     voices, and a channel's amplitude and tone or noise are those of the
//     voice that sounds on it (silence where none does); a voice of 0-11
//     that sounds is on its own channel; a voice that sounds has a channel
//     unless all twelve carry voices that sound; a voice leaves its channel
//     only to another voice, and one that sounds only to the channel's own
//     voice starting in that write (it then moves to a free channel, or
//     waits where none is free); a voice that starts or moves on noise goes
//     to a generator no other noise voice that sounds uses, where a free
//     channel has one;
//   - with an extension handler, each call's channel (0-3), length (at most
//     63) and data, the file's bytes just read;
//   - the PCM block decoder (pcm_block.h) at the header's PCM offset, against
//     the file's bytes: what it finds wrong, the entries it reads and, for
//     each, its fields and the bytes of its samples in the file;
//   - everything allocated is released and no file is left open.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "card/psg_choices.h"
#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "cases.h"
#include "discovery/card_discovery.h"
#include "fuzz_support.h"
#include "hw/saaym.h"
#include "hw/vera.h"
#include "hw/zsm.h"
#include "music/file_image.h"
#include "music/image_cursor.h"
#include "music/pcm_block.h"
#include "music/zsm_player.h"
#include "read_check/stream_read.h"
#include "sim/card.h"
#include "sim/pc.h"

namespace {

// Enough for the budget to be reached a few times and for a loop to come
// round, few enough to keep each input fast.
constexpr uint32_t MAX_TICKS = 3000;
constexpr uint32_t MAX_BYTES_TAKEN = 16384;
// The longest command: 0x7F and its 63 pairs.
constexpr uint32_t LONGEST_COMMAND = 1 + 2 * ZSM_YM_PAIRS_MASK;

const uint8_t* g_data = nullptr;
size_t g_size = 0;
const FileImage* g_image = nullptr;
uint32_t g_taken = 0;      // bytes read from the image in this tick
uint32_t g_exhausted = 0;  // reads of an exhausted cursor in this tick
// Of the bytes read, the extension data handed to the handler: the player
// reads them for it but counts them against no budget, as when it passes
// them over.
uint32_t g_extension_bytes = 0;

std::string where(const ImageCursor& c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "chunk %u, position %u, file size %zu", c.chunk_index,
                cursor_position(c), g_size);
  return buf;
}

// SAAYM's V1: what the file case holds of each voice, from the PSG writes.

struct SharedVoices {
  uint8_t amplitude[PSG_VOICES];  // the SAA1099's for its volume; 0: silent
  uint8_t waveform[PSG_VOICES];
  uint8_t channel[PSG_VOICES];  // saa_channel_of after the last write
};
SharedVoices g_v1;

void shared_voices_start() {
  g_v1 = SharedVoices{};
  for (uint8_t& c : g_v1.channel) c = SAA_NO_CHANNEL;
}

bool sounding_noise(uint8_t v) {
  return g_v1.amplitude[v] != 0 && g_v1.waveform[v] == PSG_WAVE_NOISE;
}

std::string voice_text(const char* what, uint8_t voice, uint8_t reg, uint8_t value) {
  std::string d = what + std::string(": voice ") + std::to_string(voice) + " after PSG write " +
                  std::to_string(reg) + "=" + std::to_string(value) + "; channels";
  for (uint8_t v = 0; v < PSG_VOICES; ++v) {
    d += " " + std::to_string(v) + ":" +
         (g_v1.channel[v] == SAA_NO_CHANNEL ? "-" : std::to_string(g_v1.channel[v])) +
         (g_v1.amplitude[v] ? "*" : "") + (g_v1.waveform[v] == PSG_WAVE_NOISE ? "n" : "");
  }
  return d + " (* sounds, n noise)";
}

// The noise generator of channel c has a noise voice that sounds, other
// than voice except.
bool noise_group_sounds(const uint8_t (&voice_on)[SAA_ALL_CHANNELS], uint8_t c, uint8_t except) {
  const uint8_t first = c - c % SAA_NOISE_GROUP_CHANNELS;
  for (uint8_t k = first; k < first + SAA_NOISE_GROUP_CHANNELS; ++k) {
    const uint8_t v = voice_on[k];
    if (v != SAA_NO_CHANNEL && v != except && sounding_noise(v)) return true;
  }
  return false;
}

// The PSG handler with V1: the write, then what the driver promises of the
// channels.
void shared_psg_write(uint8_t reg, uint8_t value) {
  const uint8_t voice = reg / PSG_REGS_PER_VOICE;
  const bool sounded = g_v1.amplitude[voice] != 0;
  psg_write(reg, value);
  if (reg % PSG_REGS_PER_VOICE == PSG_VOLUME) g_v1.amplitude[voice] = saa_amplitude_for(value);
  if (reg % PSG_REGS_PER_VOICE == PSG_WAVE) g_v1.waveform[voice] = value >> PSG_WAVE_SHIFT;
  const bool starts = !sounded && g_v1.amplitude[voice] != 0;

  uint8_t before[PSG_VOICES];
  std::memcpy(before, g_v1.channel, sizeof before);
  uint8_t voice_on[SAA_ALL_CHANNELS];
  std::memset(voice_on, SAA_NO_CHANNEL, sizeof voice_on);
  bool waits = false;
  uint8_t channels_sounding = 0;
  for (uint8_t v = 0; v < PSG_VOICES; ++v) {
    const uint8_t c = saa_channel_of(v);
    g_v1.channel[v] = c;
    if (c == SAA_NO_CHANNEL) {
      waits |= g_v1.amplitude[v] != 0;
      FUZZ_CHECK(v >= PSG_VOICES_DRIVEN || g_v1.amplitude[v] == 0,
                 voice_text("a voice of 0-11 sounds without its channel", v, reg, value));
      continue;
    }
    FUZZ_CHECK(c < SAA_ALL_CHANNELS, voice_text("a channel beyond the twelve", v, reg, value));
    FUZZ_CHECK(voice_on[c] == SAA_NO_CHANNEL, voice_text("two voices on a channel", v, reg, value));
    voice_on[c] = v;
    if (g_v1.amplitude[v] != 0) ++channels_sounding;
    FUZZ_CHECK(v >= PSG_VOICES_DRIVEN || g_v1.amplitude[v] == 0 || c == v,
               voice_text("a voice of 0-11 sounds off its own channel", v, reg, value));
  }
  FUZZ_CHECK(!waits || channels_sounding == SAA_ALL_CHANNELS,
             voice_text("a voice sounds without a channel while one is free", voice, reg, value));
  for (uint8_t v = 0; v < PSG_VOICES; ++v) {
    const uint8_t was = before[v];
    const uint8_t now = g_v1.channel[v];
    // A voice of 12-15 put off the channel whose own voice starts, and one
    // that starts, on any free channel.
    const bool put_off = starts && voice < PSG_VOICES_DRIVEN && was == voice;
    const bool restarts = starts && v == voice;
    if (now != was && was != SAA_NO_CHANNEL) {
      FUZZ_CHECK(put_off || restarts || (now == SAA_NO_CHANNEL && voice_on[was] != SAA_NO_CHANNEL),
                 voice_text("a voice left its channel but to another voice", v, reg, value));
      FUZZ_CHECK(g_v1.amplitude[v] == 0 || put_off || restarts,
                 voice_text("a voice that sounds lost its channel", v, reg, value));
    }
    // Where a voice of 12-15 on noise went or started: a generator of its
    // own where any free channel had one.
    if (v < PSG_VOICES_DRIVEN || now == SAA_NO_CHANNEL || (now == was && !restarts)) continue;
    if (!sounding_noise(v) || !noise_group_sounds(voice_on, now, v)) continue;
    for (uint8_t f = 0; f < SAA_ALL_CHANNELS; ++f) {
      const bool free = voice_on[f] == SAA_NO_CHANNEL || g_v1.amplitude[voice_on[f]] == 0;
      FUZZ_CHECK(!free || noise_group_sounds(voice_on, f, v),
                 voice_text("a noise voice shares a generator while a free channel has one of "
                            "its own",
                            v, reg, value) +
                     "; free channel " + std::to_string(f));
    }
  }
  for (uint8_t c = 0; c < SAA_ALL_CHANNELS; ++c) {
    const uint8_t chip = c / SAA_CHANNELS;
    const uint8_t bit = static_cast<uint8_t>(1u << (c % SAA_CHANNELS));
    const uint8_t v = voice_on[c];
    const bool sounds = v != SAA_NO_CHANNEL && g_v1.amplitude[v] != 0;
    const uint8_t amplitude = sim::card_saa_register(chip, SAA_REG_AMPLITUDE + c % SAA_CHANNELS);
    FUZZ_CHECK(
        amplitude == (sounds ? g_v1.amplitude[v] : 0),
        voice_text("a channel's amplitude is not its voice's", sounds ? v : voice, reg, value) +
            "; channel " + std::to_string(c) + " at " + std::to_string(amplitude));
    if (!sounds) continue;
    const bool noise = g_v1.waveform[v] == PSG_WAVE_NOISE;
    const bool tone_on = sim::card_saa_register(chip, SAA_REG_TONE_ENABLE) & bit;
    const bool noise_on = sim::card_saa_register(chip, SAA_REG_NOISE_ENABLE) & bit;
    FUZZ_CHECK(tone_on != noise && noise_on == noise,
               voice_text("a channel's tone or noise is not its voice's", v, reg, value));
  }
}

// The player's extension handler: its data are the bytes just read.
void checked_extension(uint8_t channel, const uint8_t* data, uint8_t length) {
  FUZZ_CHECK(
      channel < ZSM_EXT_CHANNELS && length <= ZSM_EXTENSION_MAX_BYTES,
      "extension channel " + std::to_string(channel) + ", " + std::to_string(length) + " bytes");
  uint32_t end = cursor_position(player_state().stream_cursor);
  FUZZ_CHECK(
      end >= length && end <= g_size && std::memcmp(data, g_data + (end - length), length) == 0,
      "extension data that are not the file's bytes before " + std::to_string(end));
  g_extension_bytes += length;
}

// A 24-bit field of the file, its bytes past the end read as 0 (as the
// player reads the header's).
uint32_t raw_triple(size_t at) {
  auto raw = [](size_t i) -> uint32_t { return i < g_size ? g_data[i] : 0; };
  return raw(at) | raw(at + 1) << 8 | raw(at + 2) << 16;
}

// The PCM block decoder against the file's bytes, read here on their own.
void check_pcm_block(const FileImage& image) {
  const uint32_t offset = raw_triple(ZSM_PCM_OFFSET_AT);
  PcmBlock b;
  const bool whole = pcm_block_read(image, offset, b);
  FUZZ_CHECK(whole == (b.damage == 0) && b.offset == offset, "the block's result");
  std::string at = "PCM block at " + std::to_string(offset) + ", file size " +
                   std::to_string(g_size) + ", damage " + std::to_string(b.damage);
  if (offset == 0) {
    FUZZ_CHECK(whole && b.instruments == 0 && b.entries == 0, at + ": no block");
    return;
  }
  if (static_cast<uint64_t>(offset) + PCM_TABLE_AT > g_size) {
    FUZZ_CHECK(b.damage == PCM_BLOCK_CUT && b.entries == 0, at + ": cut");
    return;
  }
  if (std::memcmp(g_data + offset, PCM_MAGIC, PCM_MAGIC_BYTES) != 0) {
    FUZZ_CHECK(b.damage == PCM_WRONG_MAGIC && b.entries == 0, at + ": wrong magic");
    return;
  }
  const uint32_t instruments = g_data[offset + PCM_LAST_INDEX_AT] + 1u;
  const uint32_t room = static_cast<uint32_t>((g_size - offset - PCM_TABLE_AT) / PCM_ENTRY_BYTES);
  const uint32_t entries = std::min(instruments, room);
  FUZZ_CHECK(b.instruments == instruments && b.entries == entries &&
                 b.data_offset == offset + PCM_TABLE_AT + instruments * PCM_ENTRY_BYTES &&
                 ((b.damage & PCM_TABLE_CUT) != 0) == (entries < instruments),
             at + ": the table");
  uint8_t seen = entries < instruments ? PCM_TABLE_CUT : 0;
  for (uint32_t k = 0; k < instruments; ++k) {
    PcmInstrument e{};
    const bool found = pcm_instrument_read(image, b, static_cast<uint8_t>(k), e);
    FUZZ_CHECK(found == (k < entries), at + ": entry " + std::to_string(k) + " found");
    if (!found) continue;
    const size_t row = offset + PCM_TABLE_AT + k * PCM_ENTRY_BYTES;
    const uint32_t first = b.data_offset + raw_triple(row + PCM_ENTRY_OFFSET);
    const uint32_t length = raw_triple(row + PCM_ENTRY_LENGTH);
    const uint32_t in_file =
        first >= g_size ? 0 : std::min<uint32_t>(length, static_cast<uint32_t>(g_size - first));
    FUZZ_CHECK(e.index == g_data[row + PCM_ENTRY_INDEX] &&
                   e.geometry == g_data[row + PCM_ENTRY_GEOMETRY] && e.length == length &&
                   pcm_sample_offset(b, e) == first && e.bytes_in_file == in_file &&
                   e.loop_point == raw_triple(row + PCM_ENTRY_LOOP_POINT) &&
                   ((e.damage & PCM_SAMPLES_CUT) != 0) == (in_file < length) &&
                   ((e.damage & PCM_INDEX_MISMATCH) != 0) == (e.index != k),
               at + ": entry " + std::to_string(k));
    seen |= e.damage;
  }
  FUZZ_CHECK(b.damage == seen, at + ": the block's damage is not its entries'");
}

}  // namespace

// The player's reads of the stream come here: every binary with this file
// builds its modules with fuzz/read_check/stream_read.h (cmake/fuzz.cmake).
uint8_t fuzz_read_byte(const FileImage& image, ImageCursor& cursor) {
  // Outside the file case (the whole program in a regression test): as is.
  if (g_image == nullptr) return cursor_read_byte(image, cursor);
  FUZZ_CHECK(&image == g_image, "the player reads an image it was not given");
  if (!cursor_has_byte(cursor)) {
    // Nothing is read: the cursor gives the end-of-data command.
    FUZZ_CHECK(cursor_position(cursor) == image.data_size, where(cursor));
    ++g_exhausted;
    uint8_t v = cursor_read_byte(image, cursor);
    FUZZ_CHECK(v == 0x80, where(cursor));
    return v;
  }
  uint8_t k = cursor.chunk_index;
  FUZZ_CHECK(k < image.chunk_count, where(cursor));
  ByteAddr start = block_addr(image.chunks[k], 0);
  FUZZ_CHECK(addr_equal(cursor.chunk_start, start), where(cursor));
  FUZZ_CHECK(addr_equal(cursor.chunk_end, addr_add(start, image_chunk_data_bytes(image, k))),
             where(cursor));
  FUZZ_CHECK(!addr_before(cursor.current, start), where(cursor));
  uint32_t at = cursor_position(cursor);
  FUZZ_CHECK(at < g_size, "a byte taken at or past the end of the file: " + where(cursor));
  uint8_t v = cursor_read_byte(image, cursor);
  FUZZ_CHECK(v == g_data[at], "the byte taken is not the file's: " + where(cursor));
  ++g_taken;
  return v;
}

int fuzz_file_case(const uint8_t* data, size_t size) {
  static fuzz::MemFile file("zsm");
  file.write(data, size);
  fuzz::boot();
  g_data = data;
  g_size = size;

  FileImage* image = nullptr;
  LoadResult loaded = ram_load_file(image, file.path().c_str());
  const bool fits = size > 0 && (!IMAGE_CHUNKED || size <= MAX_CHUNKS * CHUNK_BYTES);
  FUZZ_CHECK(loaded == (fits ? LoadResult::loaded : LoadResult::no_memory),
             "ram_load_file gave " + std::to_string(static_cast<int>(loaded)));
  if (loaded != LoadResult::loaded) {
    free_file_image(image);
    FUZZ_CHECK(sim::dos_blocks_in_use() == 0 && sim::open_files() == 0, "after a failed load");
    return 0;
  }
  FUZZ_CHECK(image->data_size == size, "data size");
  for (uint8_t k = 0; k < image->chunk_count; ++k) {
    uint32_t from = static_cast<uint32_t>(k) << CHUNK_SHIFT;
    uint32_t n = image_chunk_data_bytes(*image, k);
    FUZZ_CHECK(
        from + n <= size && std::memcmp(block_addr(image->chunks[k], 0).p, data + from, n) == 0,
        "chunk " + std::to_string(k) + " does not hold the file");
    static const uint8_t zeros[IMAGE_CHUNKED ? CHUNK_BYTES : 1] = {};
    FUZZ_CHECK(image->sizes[k] == n ||
                   std::memcmp(block_addr(image->chunks[k], n).p, zeros, image->sizes[k] - n) == 0,
               "the tail of the last chunk is not zero");
  }

  auto byte_at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  const uint8_t settings = byte_at(15);
  const uint16_t repeat = (settings & 0x80) ? REPEAT_FOREVER : byte_at(14);
  const SaaClock saa_clock =
      (settings & 3) < 2 ? static_cast<SaaClock>(settings & 3) : SaaClock::not_used;
  const YmClock ym_clock =
      (settings & 8) ? YmClock::not_used : static_cast<YmClock>((settings >> 2) & 1);
  const bool ym_driven = ym_clock != YmClock::not_used;
  const bool saa_driven = saa_clock != SaaClock::not_used;
  const SaaVoices voices = (settings & 0x10) ? SaaVoices::shared : SaaVoices::fixed;
  const ExtensionHandler ext = (settings & 0x20) ? checked_extension : nullptr;
  check_pcm_block(*image);

  ym_attach(0x220 + CARD_YM_ADDRESS, ym_clock);
  saa_attach(0x220, saa_clock, voices);
  shared_voices_start();
  g_image = image;
  RegisterWriteHandler psg_handler = voices == SaaVoices::shared ? shared_psg_write : psg_write;
  PlayerInit init = player_init(image, ym_driven ? ym_stream_write : nullptr,
                                saa_driven ? psg_handler : nullptr, ext);
  const bool fm = byte_at(9) != 0 && ym_driven;
  const bool psg = (byte_at(10) | byte_at(11)) != 0 && saa_driven;
  const PlayerInit expected = byte_at(2) != 1 ? PlayerInit::wrong_version
                              : (!fm && !psg) ? PlayerInit::nothing_to_play
                                              : PlayerInit::ready;
  FUZZ_CHECK(init == expected, "player_init gave " + std::to_string(static_cast<int>(init)) +
                                   ", not " + std::to_string(static_cast<int>(expected)));

  if (init == PlayerInit::ready) {
    const size_t writes_before = sim::card_writes().size();
    // What one byte can cost: a YM2151 pair is two bytes and one write, which
    // waits out the busy flag of the write before (64 chip clocks) and makes
    // three more port accesses; a PSG write is two bytes and at most four
    // accesses. Each access is 1 us.
    const sim::Picos busy_us = 64 * 1000000ull / sim::config().ym_clock_hz + 2;
    const sim::Picos per_byte = (busy_us + 4) * sim::PS_PER_US / 2;
    player_start(repeat);
    uint32_t ticks = 0;
    uint32_t total = 0;
    while (player_is_playing() && ticks < MAX_TICKS && total < MAX_BYTES_TAKEN) {
      g_taken = 0;
      g_exhausted = 0;
      g_extension_bytes = 0;
      sim::Picos t0 = sim::now();
      // As the tick timer calls it: in interrupt context.
      sim::call_as_interrupt(player_tick);
      sim::Picos spent = sim::now() - t0;
      uint32_t bytes = g_taken + g_exhausted - g_extension_bytes;
      FUZZ_CHECK(bytes <= PLAYER_TICK_BYTE_BUDGET + LONGEST_COMMAND,
                 "tick " + std::to_string(ticks) + " took " + std::to_string(bytes) + " bytes");
      FUZZ_CHECK(spent <= per_byte * bytes + 2 * busy_us * sim::PS_PER_US,
                 "tick " + std::to_string(ticks) + ": " + std::to_string(spent / sim::PS_PER_US) +
                     " us for " + std::to_string(bytes) + " bytes");
      total += bytes;
      ++ticks;
    }
    // The first tick runs commands at once: a stream with any byte has been
    // read, so the player's reads have been passing through the check above.
    FUZZ_CHECK(size <= 16 || total > 0, "no byte was taken through the checked read");
    const auto& writes = sim::card_writes();
    for (size_t i = writes_before; i < writes.size(); ++i) {
      const sim::ChipWrite& w = writes[i];
      if (w.chip == sim::Chip::ym2151) {
        FUZZ_CHECK(w.reg < YM_REG_TIMER_A_HIGH || w.reg > YM_REG_TIMER_CONTROL,
                   "the stream wrote YM2151 register " + std::to_string(w.reg));
      } else {
        FUZZ_CHECK(saa_driven, "an SAA1099 write with the SAA1099 not driven");
      }
    }
    player_stop();
  }
  saa_detach();
  ym_keys_off();
  g_image = nullptr;
  free_file_image(image);
  FUZZ_CHECK(sim::dos_blocks_in_use() == 0, "memory not released");
  FUZZ_CHECK(sim::open_files() == 0, "file left open");
  return 0;
}
