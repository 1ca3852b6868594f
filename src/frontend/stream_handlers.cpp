#include "frontend/stream_handlers.h"

#include "card/saa_psg.h"
#include "card/ym2151.h"

StreamHandlers stream_handlers() {
  return StreamHandlers{ym_stream_write, psg_write, player_tick, player_ticks, nullptr};
}
