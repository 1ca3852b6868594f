// The player's register-write handlers and the tick timer's tick handlers in
// the host programs and the report's tests: each call is noted for the
// report, then made as the chip drivers' and the player's own make it; and
// the program's SAAYM as its modules read it. Built once per flavour, in
// place of src/frontend/stream_handlers.cpp.
#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "discovery/card_discovery.h"
#include "frontend/stream_handlers.h"
#include "record.h"

namespace {

void record_ym(uint8_t reg, uint8_t value) {
  report::note(report::Target::ym2151, reg, value);
  ym_stream_write(reg, value);
}

void record_psg(uint8_t reg, uint8_t value) {
  report::note(report::Target::psg, reg, value);
  psg_write(reg, value);
  uint8_t channel_of[PSG_VOICES];
  for (uint8_t v = 0; v < PSG_VOICES; ++v) channel_of[v] = saa_channel_of(v);
  report::note_channels(channel_of);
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
  Before b = before();
  player_tick();
  note(b, 1, 1);
}

uint16_t record_ticks(uint16_t ticks) {
  Before b = before();
  uint16_t taken = player_ticks(ticks);
  note(b, ticks, taken);
  return taken;
}

}  // namespace

StreamHandlers stream_handlers() {
  return StreamHandlers{record_ym, record_psg, record_tick, record_ticks};
}

report::SaaymSetting report::saaym_setting() {
  CardConfig c = parse_saaym();
  SaaymSetting s;
  s.detected = !card_port_possible(c.base_port);
  s.irq = c.irq;
  s.y = c.ym_clock == YmClock::not_used ? -1 : static_cast<int8_t>(c.ym_clock);
  return s;
}
