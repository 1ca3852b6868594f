// Startup of the host programs tallop16 and tallop32: the simulated PC is
// built from TALLOP_SIM, the program runs on it, and the machine is checked
// afterwards. What the run was asked to leave (the capture, the report) is
// written at its end, or when Ctrl-C ends a real-time run early.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "report/page.h"
#include "report/record.h"
#include "sim/card.h"
#include "sim/pc.h"

namespace {

// The file the program plays: always its last argument.
std::string zsm_path;
bool results_written = false;

void write_results() {
  if (results_written) return;
  results_written = true;
  std::fflush(stdout);
  sim::card_finish();
  const std::string& page = sim::config().report_path;
  if (page.empty()) return;
  report::record_stop();
  std::string error;
  if (!report::write_report(page, zsm_path, error))
    std::fprintf(stderr, "sim: %s\n", error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  sim::Config cfg;
  std::string error;
  if (!sim::parse_config(std::getenv("TALLOP_SIM"), cfg, error)) {
    std::fprintf(stderr, "sim: %s\n", error.c_str());
    return 2;
  }
  sim::reset(cfg);
  if (!cfg.report_path.empty()) report::record_start();
  zsm_path = argc >= 2 ? argv[argc - 1] : "";
  if (cfg.speed == sim::Speed::real) {
    // Whoever reads the output through a pipe sees each line as the
    // program prints it, as on a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  sim::on_held_signal(write_results);
  sim::attach_terminal(cfg.speed == sim::Speed::real);
  int status = tallop_main(argc, argv);
  std::fflush(stdout);
  sim::detach_terminal();
  write_results();
  for (const std::string& p : sim::end_of_run_problems()) std::fprintf(stderr, "%s\n", p.c_str());
  sim::raise_held_signal();
  return status;
}
