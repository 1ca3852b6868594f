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

// A tick read to its end leaves a delay of 1 or more, or the player
// stopped: one still playing with none ran out of bytes first.
void note(sim::Picos at, uint16_t due, uint16_t taken, bool playing) {
  bool after = player_is_playing();
  report::note_ticks(at, due, taken, playing, after, after && player_state().delay_ticks == 0);
}

void record_tick() {
  sim::Picos at = sim::now();
  bool playing = player_is_playing();
  player_tick();
  note(at, 1, 1, playing);
}

uint16_t record_ticks(uint16_t ticks) {
  sim::Picos at = sim::now();
  bool playing = player_is_playing();
  uint16_t taken = player_ticks(ticks);
  note(at, ticks, taken, playing);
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
  s.shared = c.voices == SaaVoices::shared;
  return s;
}
