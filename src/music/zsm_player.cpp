#include "music/zsm_player.h"

// From the folder CMake gives the modules (cmake/modules.cmake).
#include "stream_read.h"

// The stream's commands and the header's fields are hw/zsm.h's.
//
// The longest command: 0x7F with its 63 pairs. A command starts only while
// it fits in what is left of the tick's budget.
static constexpr uint16_t LONGEST_COMMAND_BYTES = 1 + 2 * ZSM_YM_PAIRS_MASK;
// The stream follows the header.
static constexpr uint32_t STREAM_START = ZSM_HEADER_BYTES;

// A constant initialiser, so it needs no start-up code; player_init sets it
// whole.
static PlayerState player = {nullptr, {}, null_write_handler, null_write_handler, nullptr, 0, 0,
                             0,       0};

// An extension command's data for the extension handler: filled before each
// call, so it carries nothing from one to the next. Never on the stack: the
// interrupt's stack is small.
static uint8_t extension_data[ZSM_EXTENSION_MAX_BYTES];

void null_write_handler(uint8_t, uint8_t) {}

// A header byte of the recorded image, read in place. Bytes a short file
// does not have read as 0, and nothing past its data is touched.
static uint8_t header_byte(uint8_t offset) {
  if (player.player_image == nullptr) return 0;
  ByteAddr at = image_address(*player.player_image, offset);
  return addr_is_null(at) ? 0 : addr_byte(at);
}

static uint16_t header_word(uint8_t offset) {
  return static_cast<uint16_t>(header_byte(offset) | (header_byte(offset + 1) << 8));
}

static uint32_t header_triple(uint8_t offset) {
  return header_word(offset) | (static_cast<uint32_t>(header_byte(offset + 2)) << 16);
}

// Whether n more bytes can be taken. Usually answered within the cursor's
// chunk; only near a chunk's end is the whole rest of the image counted.
static bool stream_has_bytes(const FileImage& image, uint32_t n) {
  const ImageCursor& cursor = player.stream_cursor;
  if (addr_diff(cursor.chunk_end, cursor.current) >= n) return true;
  return image.data_size - cursor_position(cursor) >= n;
}

static void stop_playback() {
  player.playing = 0;
  player.delay_ticks = 0;
}

// The end of the data: an 0x80 command, or a stream that ran into the end of
// the image. Loops back while repeats are left, otherwise stops.
static void end_of_data(const FileImage& image) {
  uint32_t loop_offset = header_triple(ZSM_LOOP_OFFSET_AT);
  if (player.repeat_count == 0 || loop_offset == 0) {
    stop_playback();
    return;
  }
  // A damaged header may point outside the data: there is nothing to play
  // there, so playback ends instead of reading anything.
  if (loop_offset >= image.data_size) {
    stop_playback();
    return;
  }
  cursor_seek(image, static_cast<int32_t>(loop_offset), SeekMode::absolute, player.stream_cursor);
  --player.repeat_count;
  if ((player.repeat_setting & REPEAT_FOREVER) != 0 && player.repeat_count == 0) {
    player.repeat_count = 255;
  }
}

PlayerInit player_init(const FileImage* image, RegisterWriteHandler ym, RegisterWriteHandler psg,
                       ExtensionHandler ext) {
  // No tick source runs yet, so the record can be set field by field.
  player.player_image = nullptr;
  player.stream_cursor = ImageCursor{addr_null(), addr_null(), addr_null(), 0};
  player.ym_handler = null_write_handler;
  player.psg_handler = null_write_handler;
  player.ext_handler = nullptr;
  player.playing = 0;
  player.delay_ticks = 0;
  player.repeat_setting = 0;
  player.repeat_count = 0;
  if (image == nullptr) return PlayerInit::no_image;
  // Recorded before the version test, so that a rejected file's own header
  // can still be shown.
  player.player_image = image;
  if (header_byte(ZSM_VERSION_AT) != ZSM_VERSION) return PlayerInit::wrong_version;

  if (header_byte(ZSM_FM_MASK_AT) != 0 && ym != nullptr) player.ym_handler = ym;
  if (header_word(ZSM_PSG_MASK_AT) != 0 && psg != nullptr) player.psg_handler = psg;
  if (player.ym_handler == null_write_handler && player.psg_handler == null_write_handler) {
    return PlayerInit::nothing_to_play;
  }
  player.ext_handler = ext;
  cursor_seek(*image, STREAM_START, SeekMode::absolute, player.stream_cursor);
  return PlayerInit::ready;
}

// A store that the compiler keeps in program order with the volatile store
// of playing that follows it.
template <typename T>
static void store_before_playing(T& field, T value) {
  *static_cast<volatile T*>(&field) = value;
}

void player_start(uint16_t repeat) {
  // A tick may arrive between any two of these stores: playing goes last, so
  // a tick sees either a disarmed player or a fully armed one.
  store_before_playing<uint8_t>(player.delay_ticks, 1);
  store_before_playing<uint16_t>(player.repeat_setting, repeat);
  store_before_playing<uint8_t>(player.repeat_count, (repeat & REPEAT_FOREVER) != 0
                                                         ? static_cast<uint8_t>(255)
                                                         : static_cast<uint8_t>(repeat & 0xFF));
  player.playing = 1;
}

// One tick, taking at most budget stream bytes; returns those it took.
static uint16_t play_tick(uint16_t budget) {
  if (player.playing == 0) return 0;
  if (player.player_image == nullptr) {
    // Started without an image: nothing to play.
    stop_playback();
    return 0;
  }
  if (player.delay_ticks > 0) --player.delay_ticks;

  const FileImage& image = *player.player_image;
  ImageCursor& cursor = player.stream_cursor;
  uint16_t taken = 0;
  while (player.playing != 0 && player.delay_ticks == 0) {
    if (taken + LONGEST_COMMAND_BYTES > budget) return taken;
    // Every check below that finds the image ended, in the middle of a
    // command too, ends the data there: a partly read command is dropped.
    if (!cursor_has_byte(cursor)) {
      ++taken;
      end_of_data(image);
      continue;
    }
    uint8_t cmd = stream_read_byte(image, cursor);

    if (cmd < ZSM_CMD_EXTENSION) {
      if (!cursor_has_byte(cursor)) {
        ++taken;
        end_of_data(image);
        continue;
      }
      uint8_t value = stream_read_byte(image, cursor);
      player.psg_handler(cmd, value);
      taken += 2;
    } else if (cmd == ZSM_CMD_EXTENSION) {
      if (!cursor_has_byte(cursor)) {
        ++taken;
        end_of_data(image);
        continue;
      }
      uint8_t ext = stream_read_byte(image, cursor);
      uint8_t length = ext & ZSM_EXT_LENGTH_MASK;
      taken += 2;
      // The data bytes count against no budget, read for a handler or
      // passed over, so that the ticks fall alike with a handler and
      // without; a skip beyond the data would land outside the image.
      if (!stream_has_bytes(image, length)) {
        stop_playback();
        return taken;
      }
      if (player.ext_handler == nullptr) {
        cursor_seek(image, length, SeekMode::relative, cursor);
      } else {
        for (uint8_t i = 0; i < length; ++i) extension_data[i] = stream_read_byte(image, cursor);
        player.ext_handler(static_cast<uint8_t>(ext >> ZSM_EXT_CHANNEL_SHIFT), extension_data,
                           length);
      }
    } else if (cmd < ZSM_CMD_END_OF_DATA) {
      uint8_t pairs = cmd & ZSM_YM_PAIRS_MASK;
      uint16_t operand_bytes = static_cast<uint16_t>(2 * pairs);
      if (!stream_has_bytes(image, operand_bytes)) {
        ++taken;
        end_of_data(image);
        continue;
      }
      for (uint8_t i = 0; i < pairs; ++i) {
        uint8_t reg = stream_read_byte(image, cursor);
        uint8_t value = stream_read_byte(image, cursor);
        player.ym_handler(reg, value);
      }
      taken = static_cast<uint16_t>(taken + 1 + operand_bytes);
    } else if (cmd == ZSM_CMD_END_OF_DATA) {
      ++taken;
      end_of_data(image);
    } else {
      player.delay_ticks = cmd & ZSM_DELAY_MASK;
      ++taken;
    }
  }
  return taken;
}

void player_tick() {
  play_tick(PLAYER_TICK_BYTE_BUDGET);
}

uint16_t player_ticks(uint16_t ticks) {
  uint16_t left = PLAYER_INTERRUPT_BYTE_BUDGET;
  uint16_t done = 0;
  while (done != ticks && player.playing != 0) {
    // A tick that leaves the delay above 0 does nothing else.
    uint8_t delay = player.delay_ticks;
    uint16_t more = static_cast<uint16_t>(ticks - done);
    if (delay > 1 && more > 1) {
      uint16_t skip =
          more - 1 < delay - 1 ? static_cast<uint16_t>(more - 1) : static_cast<uint16_t>(delay - 1);
      player.delay_ticks = static_cast<uint8_t>(delay - skip);
      done = static_cast<uint16_t>(done + skip);
    }
    // A tick that reads the stream starts only while its longest command
    // fits in what this interrupt has left; the rest wait for the next.
    if (player.delay_ticks <= 1 && left < LONGEST_COMMAND_BYTES) break;
    left = static_cast<uint16_t>(left - play_tick(left));
    ++done;
  }
  // A player that has stopped takes every tick: nothing is owed to it.
  return player.playing != 0 ? done : ticks;
}

void player_stop() {
  player.playing = 0;
}

bool player_is_playing() {
  return player.playing != 0;
}

ZsmHeader player_copy_header() {
  ZsmHeader header;
  header.magic = header_word(ZSM_MAGIC_AT);
  header.version = header_byte(ZSM_VERSION_AT);
  header.loop_offset = header_triple(ZSM_LOOP_OFFSET_AT);
  header.pcm_offset = header_triple(ZSM_PCM_OFFSET_AT);
  header.fm_channel_mask = header_byte(ZSM_FM_MASK_AT);
  header.psg_channel_mask = header_word(ZSM_PSG_MASK_AT);
  header.tick_rate = header_word(ZSM_TICK_RATE_AT);
  header.reserved = header_word(ZSM_RESERVED_AT);
  return header;
}

const PlayerState& player_state() {
  return player;
}
