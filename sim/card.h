// The simulated TexElec SAAYM card: YM2151, two SAA1099s, the identification
// byte and echo latch, its IRQ line, and the VGM capture of what its chips
// received.
#pragma once

#include "pc.h"

namespace sim {

// Removes any card from the bus, then installs a fresh one as cfg says.
void card_reset(const Config& cfg);
// Writes the capture to cfg.vgm_path, when one was asked for. Called once at
// program end.
void card_finish();

}  // namespace sim
