// Startup of the host programs tallop16 and tallop32: the simulated PC is
// built from TALLOP_SIM, the program runs on it, and the machine is checked
// afterwards. What the run was asked to leave (the capture, the report) is
// written at its end, or when Ctrl-C ends a real-time run early.
//
// A report of a run that drops notes also says what SAAYM's V1 keeps of
// them: the program runs a second time, on a fresh machine as fast as it
// goes, with V1 added to the SAAYM it sees (the simulated PC's environment,
// not the host's), and where V1 keeps more its capture stays
// beside the first (NAME-v1.vgm) and the page shows it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/card_discovery.h"
#include "platform.h"
#include "report/analysis.h"
#include "report/page.h"
#include "report/record.h"
#include "sim/card.h"
#include "sim/pc.h"

namespace {

// The file the program plays: always its last argument.
std::string zsm_path;
int program_argc = 0;
char** program_argv = nullptr;
bool results_written = false;

// The capture of the run with V1, beside the first: song.vgm, song-v1.vgm.
std::string twin_path(const std::string& vgm) {
  const std::string ext = ".vgm";
  bool has_ext =
      vgm.size() > ext.size() && vgm.compare(vgm.size() - ext.size(), ext.size(), ext) == 0;
  return (has_ext ? vgm.substr(0, vgm.size() - ext.size()) : vgm) + "-v1.vgm";
}

// The same run with V1, on a fresh machine at full speed; its analysis.
report::Analysis run_with_v1(sim::Config cfg) {
  cfg.speed = sim::Speed::max;
  if (!cfg.vgm_path.empty()) cfg.vgm_path = twin_path(cfg.vgm_path);
  sim::reset(cfg);
  const char* saaym = sim::env_get("SAAYM");
  // The last V in SAAYM wins.
  sim::env_set("SAAYM", std::string(saaym ? saaym : "") + " V1");
  report::record_start();
  std::string quiet;
  sim::console_capture(&quiet);
  tallop_main(program_argc, program_argv);
  sim::console_capture(nullptr);
  sim::card_finish();
  report::record_stop();
  return report::analyse_run(zsm_path);
}

// twin: whether a run with V1 may follow (not after Ctrl-C).
void write_results(bool twin) {
  if (results_written) return;
  results_written = true;
  std::fflush(stdout);
  sim::card_finish();
  const sim::Config cfg = sim::config();
  if (cfg.report_path.empty()) return;
  report::record_stop();
  report::Analysis a = report::analyse_run(zsm_path);
  std::string error;
  bool written;
  bool v1_already = parse_saaym().voices == SaaVoices::shared;
  if (twin && !v1_already && report::dropped_notes(a) > 0) {
    report::Analysis with_v1 = run_with_v1(cfg);
    // Where V1 keeps nothing more the page leaves it out, and its capture
    // goes with it.
    if (!report::v1_keeps_more(report::compare_v1(a, with_v1)) && !cfg.vgm_path.empty())
      std::remove(twin_path(cfg.vgm_path).c_str());
    written = report::write_report(cfg.report_path, a, &with_v1, error);
  } else {
    written = report::write_report(cfg.report_path, a, nullptr, error);
  }
  if (!written) std::fprintf(stderr, "sim: %s\n", error.c_str());
}

void write_results_after_signal() {
  write_results(false);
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
  program_argc = argc;
  program_argv = argv;
  if (cfg.speed == sim::Speed::real) {
    // Whoever reads the output through a pipe sees each line as the
    // program prints it, as on a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  sim::on_held_signal(write_results_after_signal);
  sim::attach_terminal(cfg.speed == sim::Speed::real);
  int status = tallop_main(argc, argv);
  std::fflush(stdout);
  sim::detach_terminal();
  // The machine as the program left it, before a second run replaces it.
  std::vector<std::string> problems = sim::end_of_run_problems();
  write_results(true);
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  sim::raise_held_signal();
  return status;
}
