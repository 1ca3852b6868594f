// The chip drivers' and the player's own handlers, for the DOS programs and
// the tests: the set the modules are built with unless a build gives another
// folder's handler_set.h (cmake/modules.cmake).
#pragma once

#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "frontend/stream_handlers.h"

inline StreamHandlers handler_set() {
  return StreamHandlers{ym_stream_write, psg_write, player_tick, player_ticks, nullptr};
}
