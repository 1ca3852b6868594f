// The player's register-write and extension handlers and the tick timer's
// tick handlers in the host programs and the report's tests: each call is
// noted for the report, then made as the chip drivers' and the player's own
// make it (extension data is only noted: the program plays none); the PCM
// block read from the player's image at the first tick; the program's
// hooks, which tell the record the card as found, the song's header as the
// player took it, the tick source and each voice's channel as the driver
// moves it; and the program's SAAYM as its modules read it. Built once per
// flavour, for modules built with handler_set/handler_set.h.
#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "discovery/card_discovery.h"
#include "frontend/stream_handlers.h"
#include "handler_set/handler_set.h"
#include "music/pcm_block.h"
#include "record.h"

namespace {

void record_ym(uint8_t reg, uint8_t value) {
  report::note(report::Target::ym2151, reg, value);
  ym_stream_write(reg, value);
}

void record_psg(uint8_t reg, uint8_t value) {
  report::note(report::Target::psg, reg, value);
  psg_write(reg, value);
}

void record_extension(uint8_t channel, const uint8_t* data, uint8_t length) {
  report::note_extension(channel, data, length);
}

// The block as the player's image holds it: the image is the player's, and
// is gone once the program ends.
void note_pcm_block() {
  if (!report::recording() || report::pcm_noted()) return;
  const FileImage* image = player_state().player_image;
  if (image == nullptr) return;
  report::PcmFacts facts;
  facts.read = true;
  pcm_block_read(*image, player_copy_header().pcm_offset, facts.block);
  for (uint16_t k = 0; k < facts.block.entries; ++k) {
    PcmInstrument entry;
    if (pcm_instrument_read(*image, facts.block, static_cast<uint8_t>(k), entry))
      facts.instruments.push_back(entry);
  }
  report::note_pcm(facts);
}

// What a call of the tick handlers found before it ran.
struct Before {
  sim::Picos at;
  bool playing;
  uint8_t repeats;
};

Before before() {
  return Before{sim::now(), player_is_playing(), player_state().repeat_count};
}

// A tick read to its end leaves a delay of 1 or more, or the player
// stopped: one still playing with none ran out of bytes first. A loop back
// to the loop point counts a repeat down (for ever: from 255 again).
void note(const Before& b, uint16_t due, uint16_t taken) {
  const PlayerState& p = player_state();
  report::TickCall c;
  c.at = b.at;
  c.due = due;
  c.taken = taken;
  c.playing = b.playing;
  c.playing_after = player_is_playing();
  c.cut = c.playing_after && p.delay_ticks == 0;
  c.position_after = cursor_position(p.stream_cursor);
  c.looped = p.repeat_count != b.repeats;
  report::note_ticks(c);
}

void record_tick() {
  note_pcm_block();
  Before b = before();
  player_tick();
  note(b, 1, 1);
}

uint16_t record_ticks(uint16_t ticks) {
  note_pcm_block();
  Before b = before();
  uint16_t taken = player_ticks(ticks);
  note(b, ticks, taken);
  return taken;
}

}  // namespace

void report::hear_driver() {
  voice_channel_hook = report::note_channel;
  tick_source_hook = report::note_tick_source;
  card_found_hook = report::note_card_found;
  song_ready_hook = [] {
    const ZsmHeader h = player_copy_header();
    report::note_header(h.tick_rate, h.loop_offset);
  };
}

StreamHandlers record_handlers() {
  return StreamHandlers{record_ym, record_psg, record_tick, record_ticks, record_extension};
}

report::SaaymSetting report::saaym_setting() {
  CardConfig c = parse_saaym();
  SaaymSetting s;
  s.detected = !card_port_possible(c.base_port);
  s.irq = c.irq;
  s.y = c.ym_clock == YmClock::not_used ? -1 : static_cast<int8_t>(c.ym_clock);
  s.shared = c.voices == SaaVoices::shared;
  return s;
}
