/*
 * Turns the command line into one playback run and reports each outcome as a message.
 * load_and_play finds the card, loads the whole file and hands the image to the player;
 * run_playback then attaches the chips and starts the ticks. From there the stream advances
 * through the handlers given to the tick timer, while the foreground loop polls the keyboard and
 * the timer. The player reads from the image during playback, so it is freed only after
 * run_playback has stopped the ticks.
 */
#include "frontend/tallop.h"

#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "frontend/stream_handlers.h"
#include "hw/saaym.h"
#include "music/file_image.h"
#include "music/zsm_player.h"
#include "platform.h"
#include "text/text.h"
#include "timing/tick_timer.h"

namespace {

const char* const PROGRAM_WORD = "TALLOP";
const char* const AUTHOR = "Brenk";
const char* const FILE_PLACEHOLDER = "FILENAME.ZSM";

void print_help() {
  con_printf("Usage: %s%d [options] %s\n\n", PROGRAM_WORD, BUILD_NUMBER, FILE_PLACEHOLDER);
  con_printf("Where options can be:\n");
  con_printf("-rN\tRepeat N times (if the ZSM repeats). -r only to repeat forever.\n");
}

// The first -r option that gives a nonzero setting wins; options after the
// file name are not options, the last argument is always the file.
uint16_t repeat_setting(int argc, char** argv) {
  // 0 doubles as "nothing set yet", so -r0 does not end the search: with -r0 -r5 the 5 wins.
  uint16_t repeat = 0;
  for (int i = 1; i < argc - 1; ++i) {
    if (repeat != 0 || text_compare(argv[i], "-r", 2) != 0) continue;
    const char* number = argv[i] + 2;
    if (*number == '\0') {
      repeat = REPEAT_FOREVER;
    } else {
      // Only the low eight bits count: 300 becomes 44, and 256 becomes 0, as if the option were
      // absent.
      repeat = static_cast<uint8_t>(text_to_int(number));
    }
  }
  return repeat;
}

}  // namespace

bool poll_key(uint8_t scan) {
  if (!bios_key_waiting()) return false;
  // The BIOS gives the scan code in the high byte, the character in the low one: Esc is 0x011B,
  // and 0x011B >> 8 is 1.
  return (bios_key_read() >> 8) == scan;
}

void run_playback(const CardConfig& card, const char* file_name, uint16_t repeat) {
  ym_attach(static_cast<uint16_t>(card.base_port + CARD_YM_ADDRESS), card.ym_clock);
  saa_attach(card.base_port, card.saa_clock, card.voices);
  ZsmHeader header = player_copy_header();
  // A line the tick timer has no handler for (SAAYM's I1, I4, I9, ...) would
  // bring no tick at all: it counts as none, and the system timer ticks.
  uint8_t source = tick_source_served(card.irq) ? card.irq : TICK_SOURCE_SYSTEM_TIMER;
  con_printf("\rPlaying %s\n", file_name);
  con_printf("Version   : %u\n", static_cast<unsigned>(header.version));
  con_printf("Tick Rate : %s timer @ %2uHz\n",
             source != TICK_SOURCE_SYSTEM_TIMER ? "YM2151" : "SYSTEM",
             static_cast<unsigned>(header.tick_rate));
  // The 24-bit offset prints as its low word, then its high byte: 0x012345 shows as 0x2345(0x01).
  con_printf("Loop      : 0x%04X(0x%02X)\n\n", static_cast<unsigned>(header.loop_offset & 0xFFFF),
             static_cast<unsigned>((header.loop_offset >> 16) & 0xFF));
  const StreamHandlers handlers = stream_handlers();
  start_tick_timer(source, header.tick_rate, handlers.tick, handlers.ticks);
  player_start(repeat);
  while (player_is_playing()) {
    // Esc does not leave the loop itself; the player's state does, so a key stop and the stream's
    // end share one way down.
    if (poll_key(SCAN_ESC)) player_stop();
    tick_timer_poll();
  }
  // Ticks end first, so that no tick drives the chips while they are being taken down.
  stop_tick_timer();
  saa_detach();
  ym_keys_off();
}

void load_and_play(const char* file_name, uint16_t repeat) {
  CardConfig card = discover_card(true);
  note_card_found(card.base_port, card.irq);
  if (card.base_port == 0) {
    con_printf("TexElec SAAYM not found!\n");
    return;
  }
  con_printf("Loading %s", file_name);
  FileImage* image = nullptr;
  LoadResult loaded = ram_load_file(image, file_name);
  if (loaded != LoadResult::loaded) {
    con_printf("\n");
    if (loaded == LoadResult::no_memory) {
      con_printf("Insufficient memory to load file!\n");
    } else if (loaded == LoadResult::cannot_open) {
      con_printf("Unable to open %s!\n", file_name);
    } else {
      con_printf("ram_load_file returned unknown value of %d\n",
                 static_cast<int>(static_cast<int8_t>(loaded)));
    }
    free_file_image(image);
    return;
  }
  // The stream's own writes to the timer registers are kept off the chip:
  // the timers belong to the tick source.
  const StreamHandlers handlers = stream_handlers();
  RegisterWriteHandler ym = card.ym_clock != YmClock::not_used ? handlers.ym : nullptr;
  RegisterWriteHandler psg = card.saa_clock != SaaClock::not_used ? handlers.psg : nullptr;
  PlayerInit result = player_init(image, ym, psg, handlers.ext);
  if (result == PlayerInit::ready) note_song_ready();
  // A failure has to end the open "Loading" line; on ready it stays open, and run_playback's
  // carriage return writes over it.
  if (result != PlayerInit::ready) con_printf("\n");
  switch (result) {
    case PlayerInit::ready:
      run_playback(card, file_name, repeat);
      break;
    case PlayerInit::no_image:
      con_printf("Bad data pointer!");
      break;
    case PlayerInit::wrong_version:
      con_printf("Version %d ZSM files currently not supported.\n",
                 static_cast<int>(player_copy_header().version));
      break;
    case PlayerInit::nothing_to_play:
      con_printf("Nothing to play; no YM2151, VERA PSG data, or suitiable hardware to play on.\n");
      break;
    default:
      con_printf("Unknown error: %d\n", static_cast<int>(static_cast<int8_t>(result)));
      break;
  }
  free_file_image(image);
}

int tallop_main(int argc, char** argv) {
  if (argc < 2) {
    con_printf("Usage:  %s %s\n", PROGRAM_WORD, FILE_PLACEHOLDER);
    return 0;
  }
  con_printf("%s %s by %s\n\n", PROGRAM_WORD, TALLOP_VERSION_STRING, AUTHOR);
  // Only the first argument is tested, by its first two characters: -help works too, -h behind an
  // -r option does not.
  if (text_compare(argv[1], "-h", 2) == 0) {
    print_help();
    return 0;
  }
  load_and_play(argv[argc - 1], repeat_setting(argc, argv));
  return 0;
}
