// The ZSM files of the tests: the bytes (zsm_bytes.h), and helpers that put
// them in a temporary file and load it with ram_load_file, and find the real
// files in tests/data/zsm. So a test shows the stream it is about:
//
//   zsm::Stream s;
//   s.ym(0x08, 0x00).delay(2).psg(0x02, 0x3F).end();
//   zsm::Header h;                   // version 1, both chips, 60 Hz, no loop
//   h.loop_offset = 16;
//   FileImage* image = nullptr;
//   ASSERT_EQ(zsm::load_image(zsm::build(h, s), image), LoadResult::loaded);
//   ...
//   free_file_image(image);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "music/file_image.h"
#include "zsm_bytes.h"

namespace zsm {

// Writes bytes to a new file in a temporary directory of this process
// (removed when the process ends) and returns its path.
std::string write_temp_file(const std::vector<uint8_t>& bytes);
// A path in that directory where no file exists.
std::string temp_path(const std::string& name);
// Writes bytes to a temporary file and loads it with ram_load_file into
// image; returns ram_load_file's result. The caller frees the image. Inline:
// the modules are those of the test that calls it.
inline LoadResult load_image(const std::vector<uint8_t>& bytes, FileImage*& image) {
  return ram_load_file(image, write_temp_file(bytes).c_str());
}

// The real files in tests/data/zsm: the path of one, the names of all (sorted),
// and a file's whole content.
std::string data_path(const std::string& name);
std::vector<std::string> real_file_names();
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace zsm
