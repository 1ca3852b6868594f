// tallop_v1_figures: what SAAYM's V1 keeps of each file against the plain
// mapping, voice by voice, from the report's figures of two whole runs of
// the host program (one without V, one with V1) on the simulated card.
//
//   tallop_v1_figures [FILE.zsm ...]
//
// Without files: the bundled ones (tests/data/zsm) and the crowds of
// zsm_crowd.h. Prints Markdown: per file the most voices asked at once, the
// notes and seconds each run drops, what V1 keeps that the plain mapping
// drops and what it loses that the plain mapping plays; then, per voice
// where they differ, the asked notes and seconds and what each run keeps.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "card/saa_volume.h"
#include "frontend/tallop.h"
#include "report/analysis.h"
#include "report/record.h"
#include "sim/pc.h"
#include "zsm_crowd.h"
#include "zsm_writer.h"

namespace {

report::Analysis run(const std::string& path, bool v1) {
  if (v1) {
    setenv("SAAYM", "V1", 1);
  } else {
    unsetenv("SAAYM");
  }
  sim::Config cfg;
  cfg.speed = sim::Speed::max;
  sim::reset(cfg);
  report::record_start();
  std::string name = "TALLOP";
  std::string file = path;
  char* argv[] = {name.data(), file.data(), nullptr};
  std::string quiet;
  sim::console_capture(&quiet);
  tallop_main(2, argv);
  sim::console_capture(nullptr);
  report::record_stop();
  report::Analysis a = report::analyse_run(path);
  unsetenv("SAAYM");
  return a;
}

// The most PSG voices the stream asks at once at an amplitude the card can
// sound, a tick at a time, from the asks of the last run.
int most_at_once() {
  uint8_t volume[16] = {};
  int most = 0;
  const std::vector<report::Ask>& asks = report::asks();
  for (size_t i = 0; i < asks.size(); ++i) {
    const report::Ask& a = asks[i];
    if (a.target == report::Target::psg && (a.reg & 3) == 2) volume[(a.reg >> 2) & 15] = a.value;
    if (i + 1 < asks.size() && asks[i + 1].at == a.at) continue;
    int n = 0;
    for (uint8_t v : volume) n += saa_amplitude_for(v) != 0;
    if (n > most) most = n;
  }
  return most;
}

std::string tally(const report::Tally& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u / %.1f s", t.notes, t.seconds);
  return buf;
}

struct Sum {
  report::Tally asked, plain, v1;
};

void figures(const std::string& name, const std::string& path) {
  report::Analysis v1 = run(path, true);
  int most = most_at_once();
  report::Analysis plain = run(path, false);
  report::V1Figures f = report::compare_v1(plain, v1);
  report::Tally v1_dropped;
  for (int v = 0; v < report::PSG_VOICES; ++v) {
    v1_dropped.notes += v1.voices[static_cast<size_t>(v)].dropped.notes;
    v1_dropped.seconds += v1.voices[static_cast<size_t>(v)].dropped.seconds;
  }
  std::printf("| %s | %d | %s | %s | %s | %s |\n", name.c_str(), most, tally(f.dropped).c_str(),
              tally(v1_dropped).c_str(), tally(f.kept).c_str(), tally(f.lost).c_str());
  for (const report::V1Voice& d : f.voices) {
    const report::VoiceFigures& p = plain.voices[d.index];
    const report::VoiceFigures& s = v1.voices[d.index];
    report::Tally asked{p.asked_notes, p.asked_seconds};
    report::Tally kept_plain{p.asked_notes - p.dropped.notes, p.asked_seconds - p.dropped.seconds};
    report::Tally kept_v1{s.asked_notes - s.dropped.notes, s.asked_seconds - s.dropped.seconds};
    std::printf("|   PSG %u | | asked %s | plain keeps %s | V1 keeps %s | |\n", d.index,
                tally(asked).c_str(), tally(kept_plain).c_str(), tally(kept_v1).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "| file | most at once | plain drops (notes / s) | V1 drops | V1 keeps beyond plain | V1 "
      "loses that plain plays |\n|---|---:|---|---|---|---|\n");
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) figures(argv[i], argv[i]);
    return 0;
  }
  for (const std::string& name : zsm::real_file_names()) figures(name, zsm::data_path(name));
  for (const zsm::Crowd& c : zsm::crowds())
    figures(c.name, zsm::write_temp_file(zsm::crowd_file(c)));
  return 0;
}
