// tallop_v1_figures: what SAAYM's V1 keeps of each file against the plain
// mapping, voice by voice, from the report's figures of two whole runs of
// the host program (one without V, one with V1) on the simulated card.
//
//   tallop_v1_figures [FILE.zsm ...]
//
// Without files: the bundled ones (tests/data/zsm) and the crowds of
// zsm_crowd.h. Prints Markdown: per file the most voices asked at once, the
// notes and seconds each run drops, what V1 plays that the plain mapping
// leaves unheard and what it leaves unheard that the plain mapping plays
// (report::compare_v1); then, per voice where they differ, the asked notes
// and seconds and what each run plays of them. A note counts as unheard
// when any part of it is dropped, or when it is silent all along.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asked_at_once.h"
#include "frontend/tallop.h"
#include "hw/vera.h"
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
// sound, from the last run.
int most_at_once() {
  int most = 0;
  for (const auto& tick : asking_per_tick()) most = std::max(most, tick.second);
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
  for (int v = 0; v < PSG_VOICES; ++v) {
    v1_dropped.notes += v1.voices[static_cast<size_t>(v)].dropped.notes;
    v1_dropped.seconds += v1.voices[static_cast<size_t>(v)].dropped.seconds;
  }
  std::printf("| %s | %d | %s | %s | %s | %s |\n", name.c_str(), most, tally(f.dropped).c_str(),
              tally(v1_dropped).c_str(), tally(f.kept).c_str(), tally(f.lost).c_str());
  for (const report::V1Voice& d : f.voices) {
    const report::VoiceFigures& p = plain.voices[d.index];
    const report::VoiceFigures& s = v1.voices[d.index];
    auto heard = [](const report::VoiceFigures& x) {
      return report::Tally{x.asked_notes - x.dropped.notes - x.silent.notes,
                           x.asked_seconds - x.dropped.seconds - x.silent.seconds};
    };
    std::printf("|   PSG %u | | asked %s | plain plays %s | V1 plays %s | |\n", d.index,
                tally(report::Tally{p.asked_notes, p.asked_seconds}).c_str(),
                tally(heard(p)).c_str(), tally(heard(s)).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "| file | most at once | plain drops (notes / s) | V1 drops | V1 keeps of them | V1 "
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
