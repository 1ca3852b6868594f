// How many PSG voices a recorded run's stream asks to sound at once, tick
// by tick, at an amplitude the card can sound: what V1's figures and tests
// hold the channels against.
#pragma once

#include <utility>
#include <vector>

#include "sim/picos.h"

// After each tick call of the last recorded run: its start and the count.
std::vector<std::pair<sim::Picos, int>> asking_per_tick();
