// The inputs that made a fuzzer fail, kept in fuzz/regressions/<target>/ and
// run through the same cases as the fuzzers (fuzz/cases.h), in the ordinary
// build: each input is a test of its own. A case that fails a property ends
// the process with the property and the input's details on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "cases.h"
#include "zsm_writer.h"

namespace {

namespace fs = std::filesystem;

struct Regression {
  std::string target;  // file, saaym, cmdline
  std::string path;
};

void PrintTo(const Regression& r, std::ostream* os) {
  *os << r.target << "/" << fs::path(r.path).filename().string();
}

std::vector<Regression> regressions() {
  std::vector<Regression> all;
  for (const char* target : {"file", "saaym", "cmdline"}) {
    fs::path dir = fs::path(TALLOP_FUZZ_REGRESSIONS) / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) all.push_back({target, entry.path().string()});
    }
  }
  std::sort(all.begin(), all.end(),
            [](const Regression& a, const Regression& b) { return a.path < b.path; });
  return all;
}

TEST(FuzzRegressions, ThereAreSome) {
  EXPECT_FALSE(regressions().empty()) << TALLOP_FUZZ_REGRESSIONS;
}

// The file case checks every byte the player takes through the checked read
// its modules are built with; on a real file it must have seen them (the case
// fails when a stream's bytes were taken past it).
TEST(FuzzRegressions, FileCaseSeesTheBytesOfARealFile) {
  std::vector<uint8_t> song = zsm::read_file(zsm::data_path("song3.zsm"));
  fuzz_file_case(song.data(), song.size());
}

class FuzzRegression : public testing::TestWithParam<Regression> {};

TEST_P(FuzzRegression, PassesItsCase) {
  const Regression& r = GetParam();
  std::vector<uint8_t> input = zsm::read_file(r.path);
  if (r.target == "file") {
    fuzz_file_case(input.data(), input.size());
  } else if (r.target == "saaym") {
    fuzz_saaym_case(input.data(), input.size());
  } else {
    static bool ready = false;
    if (!ready) fuzz_cmdline_setup();
    ready = true;
    fuzz_cmdline_case(input.data(), input.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(regressions()),
                         [](const testing::TestParamInfo<Regression>& info) {
                           std::string name = info.param.target + "_" +
                                              fs::path(info.param.path).filename().string();
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
