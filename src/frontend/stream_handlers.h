// The two register-write handlers the player is given for a run. The build
// picks the one source that defines stream_handlers(): stream_handlers.cpp,
// the chip drivers' own, for the DOS programs and the tests; the host
// programs link the report's instead (report/record_handlers.cpp), which
// notes each call and passes it on unchanged.
#pragma once

#include "music/zsm_player.h"

struct StreamHandlers {
  RegisterWriteHandler ym;   // the stream's YM2151 writes
  RegisterWriteHandler psg;  // its VERA PSG writes
};

StreamHandlers stream_handlers();
