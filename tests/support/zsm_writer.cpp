/*
 * Gives tests their file paths and moves whole files between disk and byte vectors. Temporary
 * paths all go through one directory, made on the first request, while stored files are looked up
 * in the zsm folder under TALLOP_TEST_DATA.
 */
#include "zsm_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "build_paths.h"

namespace fs = std::filesystem;

namespace zsm {

namespace {

// One directory per test process (ctest runs many at once), removed at exit.
class TempDir {
 public:
  const fs::path& path() {
    if (path_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "tallop-test-XXXXXX").string();
      // mkdtemp replaces the six X's in place, so the pattern must be a writable string and holds
      // the real name afterwards.
      if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
      path_ = pattern;
    }
    return path_;
  }
  ~TempDir() {
    // An empty path means no directory was ever requested, so there is nothing to remove.
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload reports failure without throwing, which would end the process from a
    // destructor.
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

TempDir& temp_dir() {
  static TempDir dir;
  return dir;
}

}  // namespace

std::string temp_path(const std::string& name) {
  return (temp_dir().path() / name).string();
}

std::string write_temp_file(const std::vector<uint8_t>& bytes) {
  static unsigned serial = 0;
  // The counter keeps names distinct within the process: file0.zsm, then file1.zsm.
  std::string path = temp_path("file" + std::to_string(serial++) + ".zsm");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string data_path(const std::string& name) {
  return (fs::path(TALLOP_TEST_DATA) / "zsm" / name).string();
}

std::vector<std::string> real_file_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(TALLOP_TEST_DATA) / "zsm")) {
    if (entry.path().extension() == ".zsm") names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zsm
