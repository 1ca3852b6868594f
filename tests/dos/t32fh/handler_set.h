// T32FH.COM's handlers, in place of the chip drivers' own
// (src/frontend/handler_set/handler_set.h): stream_handlers.cpp here, which
// faults in the tick interrupt when asked.
#pragma once

#include "frontend/stream_handlers.h"

StreamHandlers t32fh_handlers();

inline StreamHandlers handler_set() {
  return t32fh_handlers();
}
