// Startup of the host programs tallop16 and tallop32: the simulated PC is
// built from TALLOP_SIM, the program runs on it, and the machine is checked
// afterwards.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "card.h"
#include "pc.h"
#include "platform.h"

int main(int argc, char** argv) {
  sim::Config cfg;
  std::string error;
  if (!sim::parse_config(std::getenv("TALLOP_SIM"), cfg, error)) {
    std::fprintf(stderr, "sim: %s\n", error.c_str());
    return 2;
  }
  sim::reset(cfg);
  sim::attach_terminal(cfg.speed == sim::Speed::real);
  int status = tallop_main(argc, argv);
  std::fflush(stdout);
  sim::detach_terminal();
  sim::card_finish();
  for (const std::string& p : sim::end_of_run_problems()) std::fprintf(stderr, "%s\n", p.c_str());
  return status;
}
