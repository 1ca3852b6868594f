// tallop_page_songs: writes the songs the report page is held to
// (zsm::page_songs(): the longest and densest) into a folder, as NAME.zsm,
// and prints their paths, for scripts/page-timing.sh.
//
//   tallop_page_songs DIR
#include <cstdio>
#include <string>
#include <vector>

#include "zsm_crowd.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tallop_page_songs DIR\n");
    return 2;
  }
  for (const zsm::Song& song : zsm::page_songs()) {
    std::string path = std::string(argv[1]) + "/" + song.name + ".zsm";
    std::vector<uint8_t> bytes = zsm::song_file(song);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
      std::fprintf(stderr, "tallop_page_songs: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
