// The command-line case's handlers: the chip drivers' own, the tick handlers
// noted where each call came from (cmdline_case.cpp, which the program links
// beside the modules).
#pragma once

#include "frontend/stream_handlers.h"

StreamHandlers fuzz_cmdline_handlers();

inline StreamHandlers handler_set() {
  return fuzz_cmdline_handlers();
}
