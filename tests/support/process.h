// Running a script or program as a user does, in a folder of its own, with
// the environment changed as given, its output taken whole: for the tests of
// the host programs, of scripts/play.sh and of the report page.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  int status = -1;  // as waitpid gives it
  std::string out;
  std::string err;
  double seconds = 0;  // from its start to its end
  bool exited(int code) const;
};

// Runs argv[0] (looked up on PATH) with standard input from /dev/null, in
// folder cwd, with env's NAME=VALUE set (an empty value unsets NAME); at
// most limit_s seconds, then it is killed.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          double limit_s = 240);

bool file_exists(const std::string& path);
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text, bool executable = false);
