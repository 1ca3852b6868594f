// The lines an interrupt controller still has in service, ended: for both
// of TALLOP32's ends after a fault (the built-in host's, and the program's
// own under another host). A handler that an exception ended never sends its
// end of interrupt, and its line, left in service, would block itself and
// every line below it (the timer's: the clock and the keyboard) once the
// program has gone. Initialising a controller does not end that on every
// 8259 (DOSBox's, for one), and another host need not do either.
#pragma once

#include <cstdint>

#include "hw/pc.h"

// Non-specific EOIs until the controller at command has no line in service,
// through the caller's port accessors.
template <typename Out, typename In>
void end_in_service(uint16_t command, Out out, In in) {
  for (uint8_t i = 0; i < PIC_LINES; ++i) {
    out(command, PIC_OCW3 | PIC_OCW3_READ | PIC_OCW3_IN_SERVICE);
    bool none = in(command) == 0;
    out(command, PIC_OCW3 | PIC_OCW3_READ);  // the request register again, as the BIOS reads it
    if (none) return;
    out(command, PIC_EOI);
  }
}
