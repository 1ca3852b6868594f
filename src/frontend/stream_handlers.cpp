#include "frontend/stream_handlers.h"

// The build's choice of handlers: the handler_set.h of the folder CMake gives
// the modules (cmake/modules.cmake).
#include "handler_set.h"

StreamHandlers stream_handlers() {
  return handler_set();
}
