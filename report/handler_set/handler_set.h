// The report's handlers, for the host programs and the report's tests: each
// call noted for the report, then made as the chip drivers' own make it
// (record_handlers.cpp, which the program links beside the modules).
#pragma once

#include "frontend/stream_handlers.h"

StreamHandlers record_handlers();

inline StreamHandlers handler_set() {
  return record_handlers();
}
