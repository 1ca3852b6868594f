/*
 * Joins names to the test data folder or to a temporary folder named by process id, made at the
 * first call, so tests running side by side keep their scratch files apart.
 */
#include "paths.h"

#include <unistd.h>

#include <filesystem>

#include "build_paths.h"

std::string test_data_path(const std::string& name) {
  return std::string(TALLOP_TEST_DATA) + "/" + name;
}

std::string scratch_path(const std::string& name) {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tallop-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}
