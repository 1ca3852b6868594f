// What the fuzz harnesses share: a fresh machine per input, the player's
// handler slots put back to how a new process has them, and a file that
// holds the input's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/pc.h"

namespace fuzz {

// A failed property: prints what and where, then aborts so that libFuzzer
// keeps the input as a crash.
[[noreturn]] void fail(const char* what, const std::string& detail);
#define FUZZ_CHECK(cond, detail)                \
  do {                                          \
    if (!(cond)) ::fuzz::fail(#cond, (detail)); \
  } while (0)

// A fresh simulated PC with the card at 0x220 on IRQ 5 unless cfg says
// otherwise; always at full speed.
void boot(sim::Config cfg = sim::Config{});

// Sets SAAYM to value, or unsets it (nullptr). setenv would keep every value
// it was ever given for the life of the process; this holds one at a time,
// in a block of its own size, so that a read past its end shows.
void set_saaym(const char* value);

// A file in memory (memfd) that a path names; write() replaces its content.
class MemFile {
 public:
  explicit MemFile(const char* name);
  void write(const uint8_t* data, size_t size);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace fuzz
