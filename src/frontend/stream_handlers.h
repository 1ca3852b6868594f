// The two register-write handlers the player is given for a run, its
// extension handler (none in the DOS programs), and the tick handlers the
// tick timer is given for it. The build picks the set by the folder of
// handler_set.h it gives the modules: the chip drivers' and the player's own
// (handler_set/) for the DOS programs and the tests; the report's
// (report/handler_set/) for the host programs, which notes each call and
// passes it on unchanged.
#pragma once

#include "music/zsm_player.h"
#include "timing/tick_timer.h"

struct StreamHandlers {
  RegisterWriteHandler ym;   // the stream's YM2151 writes
  RegisterWriteHandler psg;  // its VERA PSG writes
  TickHandler tick;          // one tick of the player
  TickBatchHandler ticks;    // the ticks due at one interrupt
  ExtensionHandler ext;      // its extension commands; nullptr: passed over
};

StreamHandlers stream_handlers();
