// The player's register-write handlers and the tick timer's tick handlers in
// the host programs and the report's tests: each call is noted for the
// report, then made as the chip drivers' and the player's own make it. Built once per flavour, in
// place of src/frontend/stream_handlers.cpp.
#include "card/saa_psg.h"
#include "card/ym2151.h"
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

void record_tick() {
  sim::Picos at = sim::now();
  player_tick();
  report::note_ticks(at, 1, 1);
}

uint16_t record_ticks(uint16_t ticks) {
  sim::Picos at = sim::now();
  uint16_t taken = player_ticks(ticks);
  report::note_ticks(at, ticks, taken);
  return taken;
}

}  // namespace

StreamHandlers stream_handlers() {
  return StreamHandlers{record_ym, record_psg, record_tick, record_ticks};
}
