// DOS as the program uses it: memory blocks under an optional limit, the
// count of open files, the console, and the environment.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "machine_internal.h"

namespace sim {

Dos dos;

void Dos::reset(const Config& cfg) {
  // Every field from its initialiser, so none added later is left out. The
  // blocks an earlier program left are forgotten, not released: what still
  // points at them (a test, a module's state) must not find them freed.
  *this = Dos{};
  mem_limited = cfg.mem_limited;
  mem_limit_bytes = cfg.mem_limit_bytes;
}

void env_set(const std::string& name, const std::string& value) {
  dos.env[name] = value;
}

const char* env_get(const char* name) {
  auto it = dos.env.find(name);
  return it == dos.env.end() ? std::getenv(name) : it->second.c_str();
}

void* dos_alloc(size_t bytes) {
  note_effect();
  if (bytes == 0) return nullptr;
  if (dos.mem_limited && dos.bytes_in_use + bytes > dos.mem_limit_bytes) return nullptr;
  void* p = std::malloc(bytes);
  if (!p) return nullptr;
  // What an earlier program left there: never zero, so a missing clear shows.
  std::memset(p, 0xA5, bytes);
  dos.blocks[p] = bytes;
  dos.bytes_in_use += bytes;
  dos.peak_bytes = std::max(dos.peak_bytes, dos.bytes_in_use);
  return p;
}

void dos_free(void* p) {
  note_effect();
  if (!p) return;
  auto it = dos.blocks.find(p);
  if (it == dos.blocks.end()) {
    std::fprintf(stderr, "sim: release of a block that was not allocated\n");
    std::abort();
  }
  dos.bytes_in_use -= it->second;
  dos.blocks.erase(it);
  std::free(p);
}

size_t dos_blocks_in_use() {
  return dos.blocks.size();
}
size_t dos_bytes_in_use() {
  return dos.bytes_in_use;
}
size_t dos_peak_bytes() {
  return dos.peak_bytes;
}

int open_files() {
  return dos.files;
}
void note_file_open(int delta) {
  note_effect();
  dos.files += delta;
}

void console_write(const char* text, size_t n) {
  note_effect();
  if (dos.console) {
    dos.console->append(text, n);
  } else {
    std::fwrite(text, 1, n, stdout);
  }
}

void console_capture(std::string* sink) {
  dos.console = sink;
}

}  // namespace sim
