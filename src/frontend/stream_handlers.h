// The two register-write handlers the player is given for a run, its
// extension handler (none in the DOS programs), and the tick handlers the
// tick timer is given for it. The build picks the one
// source that defines stream_handlers(): stream_handlers.cpp, the chip
// drivers' and the player's own, for the DOS programs and the tests; the
// host programs link the report's instead (report/record_handlers.cpp),
// which notes each call and passes it on unchanged.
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
