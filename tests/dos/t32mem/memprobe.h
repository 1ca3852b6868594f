// T32MEM.COM's memory sampler (tests/dos/t32mem/main.cpp, its entry).
#pragma once

namespace t32mem {

// Samples the memory while the file plays, once: the first call takes the
// sample, the later ones do nothing. The key check calls it.
void sample_at_play();

}  // namespace t32mem
