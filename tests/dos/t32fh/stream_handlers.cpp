// T32FH.COM's stream handlers, which this folder's handler_set.h gives its
// modules in place of the chip drivers' own: with T32FAULT=IRQ the stream's
// first write, which the player makes in the tick interrupt's handler before its
// end of interrupt, faults there; otherwise the drivers' own. The ticks are
// the player's own.
#include "frontend/stream_handlers.h"

#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "fault_point.h"
#include "handler_set.h"

namespace {

void ym_faulting(uint8_t reg, uint8_t value) {
  t32fh::fault();
  ym_stream_write(reg, value);
}

void psg_faulting(uint8_t reg, uint8_t value) {
  t32fh::fault();
  psg_write(reg, value);
}

}  // namespace

// Asked once, before the file plays: the handlers run in interrupt context.
StreamHandlers t32fh_handlers() {
  if (t32fh::fault_asked("IRQ")) {
    return StreamHandlers{ym_faulting, psg_faulting, player_tick, player_ticks, nullptr};
  }
  return StreamHandlers{ym_stream_write, psg_write, player_tick, player_ticks, nullptr};
}
