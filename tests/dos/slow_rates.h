// The DOSBox test of a DOS program at tick rates far above what music uses
// on a slow PC, for each program's suite (test_dos_robustness.cpp, and
// test_dos32_foreign.cpp for TALLOP32 under the other-host mode).
#pragma once

#include <string>

#include "dos_batch.h"

namespace dos {

// DOSBox at 3000 cycles, about a 286's speed, with the card; rates 240 to
// 65,535 on both sources, each file repeated for ever and Esc typed at
// 10 s: it must be read, the machine be as before and DOS run the next
// command; the tempo is read off the card's capture and must come within
// tolerance (a fraction) of the rate asked. Prints the rows of
// docs/robustness.md's "slow-rates" table, setting_more after each row's
// setting, and note on the rows that miss the rate by more than 0.1 %.
struct SlowPcRun {
  std::string setting_more;
  double tolerance = 0.01;
  std::string note;
};
void check_high_tick_rates_on_a_slow_pc(const DosProgram& program, const SlowPcRun& how = {});

}  // namespace dos
