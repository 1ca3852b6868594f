// T32MEM.COM's memory sampler (memprobe.cpp).
#pragma once

namespace t32mem {

// Samples the memory while the file plays, once: the first call takes the
// sample, the later ones do nothing. The key check calls it.
void sample_at_play();

// The sample before tallop_main runs, and the line of both samples after it
// (around_main.h).
void sample_at_start();
void print_samples();

}  // namespace t32mem
