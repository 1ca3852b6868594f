/*
 * Builds the state a fuzz case starts from, a reset simulated PC, one SAAYM value or one
 * memory-backed file, and aborts when a checked property fails.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "music/file_image.h"
#include "music/zsm_player.h"

namespace fuzz {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: property failed: %s\n  %s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

void boot(sim::Config cfg) {
  cfg.speed = sim::Speed::max;
  sim::reset(cfg);
}

void set_saaym(const char* value) {
  static char* current = nullptr;
  char* next = nullptr;
  if (value != nullptr) {
    std::string entry = std::string("SAAYM=") + value;
    next = static_cast<char*>(std::malloc(entry.size() + 1));
    std::memcpy(next, entry.c_str(), entry.size() + 1);
    putenv(next);
  } else {
    unsetenv("SAAYM");
  }
  // putenv keeps the pointer itself, so the old block can go only after the environment names the
  // new one or none.
  std::free(current);
  current = next;
}

MemFile::MemFile(const char* name) {
  fd_ = memfd_create(name, 0);
  if (fd_ < 0) {
    std::perror("memfd_create");
    std::exit(1);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

void MemFile::write(const uint8_t* data, size_t size) {
  // Truncating first drops the tail of a longer previous input; pwrite's explicit offsets need no
  // rewind.
  if (ftruncate(fd_, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

}  // namespace fuzz
