// The ZSM stream player: checks a loaded file's header and turns its command
// stream into timed register writes, one tick at a time.
//
// Calling order: player_init before any tick source is installed; on result
// 0, install player_tick as the tick handler, then player_start; poll
// player_is_playing and call player_stop to end early; remove the tick
// source before the image is released. The player reads the image only and
// never frees it.
#pragma once

#include <cstdint>

#include "hw/zsm.h"
#include "music/file_image.h"
#include "music/image_cursor.h"

// A chip's register write: register number, value.
using RegisterWriteHandler = void (*)(uint8_t reg, uint8_t value);

// Does nothing; marks a handler slot without output.
void null_write_handler(uint8_t reg, uint8_t value);

// An extension command: its channel (0-3) and its data bytes, valid for the
// call only. Called in interrupt context, as the write handlers are.
using ExtensionHandler = void (*)(uint8_t channel, const uint8_t* data, uint8_t length);

// Bit 15 of the repeat setting: repeat for ever.
constexpr uint16_t REPEAT_FOREVER = 0x8000;

// The most stream bytes one player_tick takes. A loop section without any
// delay, repeated for ever, would otherwise keep the tick running for ever in
// interrupt context. When the budget runs out the tick ends with no delay
// pending, so the next tick goes on where this one stopped and no data is
// lost. Real files come nowhere near it.
constexpr uint16_t PLAYER_TICK_BYTE_BUDGET = 4096;
// The most stream bytes the ticks that one interrupt serves take together
// (player_ticks): one tick's budget, so that the interrupt ends, and Esc is
// read, within what one tick may take, however many ticks were due.
constexpr uint16_t PLAYER_INTERRUPT_BYTE_BUDGET = PLAYER_TICK_BYTE_BUDGET;

// The first 16 bytes of a ZSM file (hw/zsm.h), decoded.
struct ZsmHeader {
  uint16_t magic;
  uint8_t version;
  uint32_t loop_offset;  // 24 bits; 0: no loop point
  uint32_t pcm_offset;   // 24 bits
  uint8_t fm_channel_mask;
  uint16_t psg_channel_mask;
  uint16_t tick_rate;  // ticks per second
  uint16_t reserved;
};

// What player_init gives; the front end prints an unknown one as its number.
enum class PlayerInit : uint8_t {
  // The stream stands at offset 16.
  ready = 0,
  // image is nullptr: nothing recorded.
  no_image = 1,
  // The header's version is not 1. The image stays recorded, so that
  // player_copy_header shows it.
  wrong_version = 2,
  // Neither handler slot has output.
  nothing_to_play = 3,
};

// Sets the player's whole state afresh (disarmed, both slots without
// output), records image and picks the handlers: ym (YM2151 writes) is kept
// when the header's fm_channel_mask is nonzero, psg (VERA PSG writes) when
// its psg_channel_mask is; nullptr or null_write_handler means none. ext,
// where given, is called with each extension command's data (the card plays
// none of it; without ext the data is passed over unread); it does not count
// as output. Header bytes beyond the end of a very short file read as 0.
PlayerInit player_init(const FileImage* image, RegisterWriteHandler ym, RegisterWriteHandler psg,
                       ExtensionHandler ext = nullptr);

// Arms playback. repeat: REPEAT_FOREVER, or a count 0-255 in the low 8 bits
// of how many times the loop section plays again after the first pass.
void player_start(uint16_t repeat);

// The tick handler: runs in interrupt context, once per tick. Executes every
// command that is due, up to the next delay, the end of the data or the
// byte budget.
void player_tick();

// Up to ticks calls of player_tick, in one: the ticks that would only count
// a delay down are taken at once, and all of them share one tick's byte
// budget (PLAYER_INTERRUPT_BYTE_BUDGET). Returns the ticks taken: all of
// them, unless the budget ran out first (the others are for the next call).
// The tick timer's batch handler.
uint16_t player_ticks(uint16_t ticks);

// Ends playback at once; the next tick does nothing.
void player_stop();

// True while playback is armed; read afresh on every call.
bool player_is_playing();

// A copy of the recorded image's header; all zero when no image is recorded.
ZsmHeader player_copy_header();

// The player's state record, for tests and diagnostics (read only).
struct PlayerState {
  const FileImage* player_image;  // not owned
  ImageCursor stream_cursor;
  RegisterWriteHandler ym_handler;
  RegisterWriteHandler psg_handler;
  ExtensionHandler ext_handler;  // nullptr: extension data passed over
  volatile uint8_t playing;      // cleared by the tick at the end, by player_stop
  uint8_t delay_ticks;           // ticks still to wait before the next command
  uint16_t repeat_setting;       // the argument of the last player_start
  uint8_t repeat_count;          // loop-backs still allowed
};
const PlayerState& player_state();
