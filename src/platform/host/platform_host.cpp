// The platform over the simulated PC: every service is a call into sim/, and
// time passes only here.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.h"
#include "sim/pc.h"

VoiceChannelHook voice_channel_hook = nullptr;
TickSourceHook tick_source_hook = nullptr;
CardFoundHook card_found_hook = nullptr;
SongReadyHook song_ready_hook = nullptr;

void port_out(uint16_t port, uint8_t value) {
  sim::io_out(port, value);
}
uint8_t port_in(uint16_t port) {
  return sim::io_in(port);
}

void interrupts_off() {
  sim::set_interrupt_flag(false);
}
void interrupts_on() {
  sim::set_interrupt_flag(true);
}

IsrAddr isr_address(IsrFunction handler) {
  return IsrAddr{handler};
}

IsrAddr vector_get(uint8_t vector) {
  sim::advance(sim::SERVICE_COST);
  return IsrAddr{sim::vector(vector)};
}

void vector_set(uint8_t vector, IsrAddr handler) {
  sim::set_vector(vector, handler.fn);
  sim::advance(sim::SERVICE_COST);
}

void isr_chain(IsrAddr handler) {
  if (handler.fn) sim::call_as_interrupt(handler.fn);
}

bool bios_key_waiting() {
  return sim::bios_key_waiting();
}
uint16_t bios_key_read() {
  return sim::bios_key_read();
}

// In our case not a busy wait: the virtual clock moves by that much.
void delay_ms(uint16_t ms) {
  sim::advance(static_cast<sim::Picos>(ms) * sim::PS_PER_MS);
}

void spin_hint() {
  sim::advance(sim::SPIN_HINT_COST);
}

const char* env_get(const char* name) {
  return sim::env_get(name);
}

struct PlatformFile {
  std::FILE* f;
};

FileHandle file_open_read(const char* path) {
  sim::advance(sim::SERVICE_COST);
  // DOS cannot open a directory as a file.
  struct stat st;
  if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  sim::note_file_open(1);
  return new PlatformFile{f};
}

bool file_seek_end(FileHandle f) {
  sim::note_effect();
  return std::fseek(f->f, 0, SEEK_END) == 0;
}
bool file_seek_start(FileHandle f) {
  sim::note_effect();
  return std::fseek(f->f, 0, SEEK_SET) == 0;
}

uint32_t file_tell(FileHandle f) {
  long pos = std::ftell(f->f);
  if (pos < 0) return 0;
  // A DOS file position is 32 bits.
  return pos > 0xFFFFFFFFL ? 0xFFFFFFFFu : static_cast<uint32_t>(pos);
}

uint32_t file_read_block(FileHandle f, MemBlock block, uint32_t offset, uint32_t count) {
  sim::advance(sim::SERVICE_COST);
  sim::note_effect();
  return static_cast<uint32_t>(std::fread(block.base + offset, 1, count, f->f));
}

void file_close(FileHandle f) {
  if (!f) return;
  std::fclose(f->f);
  delete f;
  sim::note_file_open(-1);
}

void* mem_alloc(size_t bytes, bool zero_fill) {
  void* p = sim::dos_alloc(bytes);
  if (p && zero_fill) std::memset(p, 0, bytes);
  return p;
}

void mem_free(void* p) {
  sim::dos_free(p);
}

MemBlock block_alloc(uint32_t bytes) {
  return MemBlock{static_cast<uint8_t*>(sim::dos_alloc(bytes))};
}

void block_free(MemBlock block) {
  sim::dos_free(block.base);
}

void con_printf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof buf) {
    va_end(again);
    sim::console_write(buf, static_cast<size_t>(n));
    return;
  }
  // A longer text (a file name on the command line may be any length here):
  // printed whole, as printf would.
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  sim::console_write(big.data(), static_cast<size_t>(n));
}
