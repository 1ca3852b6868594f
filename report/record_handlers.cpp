// The player's register-write handlers in the host programs and the report's
// tests: each call is noted for the report, then made as the chip drivers'
// own handlers make it. Built once per flavour, in place of
// src/frontend/stream_handlers.cpp.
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
  report::note_channel(saa_channel_of(static_cast<uint8_t>(reg >> 2)));
}

}  // namespace

StreamHandlers stream_handlers() {
  return StreamHandlers{record_ym, record_psg};
}
