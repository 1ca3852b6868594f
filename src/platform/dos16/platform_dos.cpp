// The platform over real-mode DOS: DOS (21h) and BIOS (15h, 16h) calls and
// the PC's ports, from a tiny-model .COM. The console formatter, the near
// heap, the command line and the environment lookup are the DOS platforms'
// common code (platform/dos); what is real-mode about them is here.
//
// Compiled code assumes DS = ES = SS = our segment; every call that needs
// another segment in DS or ES loads it for the call only and puts ours back.
#include "dos16_internal.h"
#include "dos_common.h"
#include "hw/pc.h"
#include "platform.h"

uint16_t dos_program_segment() {
  uint16_t s;
  asm("movw %%ds, %0" : "=r"(s));
  return s;
}

namespace {

uint16_t our_segment() {
  return dos_program_segment();
}

// The near address of an object in our segment, as DOS takes it in DX.
uint16_t near_offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uint32_t>(p));
}

constexpr uint16_t PSP_ENVIRONMENT = 0x2C;

}  // namespace

// ---- PC hardware -----------------------------------------------------------

void port_out(uint16_t port, uint8_t value) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

uint8_t port_in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void interrupts_off() {
  asm volatile("cli" : : : "memory");
}
void interrupts_on() {
  asm volatile("sti" : : : "memory");
}

// ---- Interrupt vectors -----------------------------------------------------

IsrAddr isr_address(IsrFunction handler) {
  if (handler == nullptr) return IsrAddr{0, 0};
  uint8_t free_slot = ISR_STUBS;
  for (uint8_t k = 0; k < ISR_STUBS; ++k) {
    if (isr_handlers[k] == handler) return IsrAddr{isr_stub_offset(k), our_segment()};
    if (isr_handlers[k] == nullptr && free_slot == ISR_STUBS) free_slot = k;
  }
  // More handlers than stubs is a build mistake; the program has eight.
  if (free_slot == ISR_STUBS) return IsrAddr{0, 0};
  isr_handlers[free_slot] = handler;
  return IsrAddr{isr_stub_offset(free_slot), our_segment()};
}

IsrAddr vector_get(uint8_t vector) {
  uint16_t offset;
  uint16_t segment;
  uint16_t ax = static_cast<uint16_t>(0x3500 | vector);
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%cx\n\tpopw %%es"
               : "+a"(ax), "=b"(offset), "=c"(segment)
               :
               : "cc", "memory");
  return IsrAddr{offset, segment};
}

void vector_set(uint8_t vector, IsrAddr handler) {
  uint16_t ax = static_cast<uint16_t>(0x2500 | vector);
  asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
               : "+a"(ax)
               : "d"(handler.offset), "c"(handler.segment)
               : "cc", "memory");
}

void isr_chain(IsrAddr handler) {
  if (isr_is_null(handler)) return;
  // The handler ends with iret, which takes the flags pushed here.
  asm volatile("pushfw\n\tlcallw *%0" : : "m"(handler) : "cc", "memory");
}

// ---- BIOS ------------------------------------------------------------------

bool bios_key_waiting() {
  uint16_t ax = 0x0100;
  bool none;
  asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : "b"(0), "c"(0), "d"(0) : "memory");
  return !none;
}

uint16_t bios_key_read() {
  uint16_t ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : "b"(0), "c"(0), "d"(0) : "cc", "memory");
  return ax;
}

// ---- Time ------------------------------------------------------------------

namespace {

uint16_t bios_ticks() {
  return far_read16(BDA_SEGMENT, BDA_TICK_COUNT);
}

}  // namespace

void delay_ms(uint16_t ms) {
  if (ms == 0) return;
  // The AT BIOS wait (15h, 86h) counts microseconds on the RTC's interrupt
  // and serves interrupts meanwhile.
  uint32_t us = static_cast<uint32_t>(ms) * 1000u;
  uint16_t ax = 0x8600;
  bool failed;
  asm volatile("int $0x15"
               : "+a"(ax), "=@ccc"(failed)
               : "c"(static_cast<uint16_t>(us >> 16)), "d"(static_cast<uint16_t>(us))
               : "memory");
  if (!failed) return;
  // Without it: the BIOS tick count, 18.2 a second, in whole ticks (at
  // least one), each up to 55 ms.
  uint16_t ticks = static_cast<uint16_t>((static_cast<uint32_t>(ms) * 91u + 4999u) / 5000u);
  uint16_t start = bios_ticks();
  while (static_cast<uint16_t>(bios_ticks() - start) < ticks) spin_hint();
}

void spin_hint() {
  asm volatile("rep; nop" : : : "memory");
}

// ---- Environment -----------------------------------------------------------

namespace {

uint16_t environment_segment() {
  return far_read16(our_segment(), PSP_ENVIRONMENT);
}

uint8_t psp_byte(uint16_t offset) {
  return far_read8(our_segment(), offset);
}

uint8_t environment_byte(uint16_t offset) {
  return far_read8(environment_segment(), offset);
}

// The reader of the environment block; none when the PSP names no block.
DosByteReader environment_reader() {
  return environment_segment() != 0 ? environment_byte : nullptr;
}

}  // namespace

// The value is copied into our segment; it stays valid until the next call.
const char* env_get(const char* name) {
  return dos_env_get(environment_reader(), name);
}

// ---- Command line and exit -------------------------------------------------

char** dos_command_line(int& argc) {
  return dos_command_line(psp_byte, environment_reader(), "TALLOP16", argc);
}

void dos_exit(uint8_t status) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)) : "memory");
  __builtin_unreachable();
}

// ---- Files -----------------------------------------------------------------

namespace {

constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;
// One DOS read moves at most this much; a 32 KiB chunk is one read.
constexpr uint32_t READ_PIECE = 0x8000;

void dos_close(uint16_t handle) {
  uint16_t ax = 0x3E00;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc", "memory");
}

}  // namespace

bool dos_seek(uint16_t handle, uint8_t mode, uint32_t& position) {
  uint16_t ax = static_cast<uint16_t>(0x4200 | mode);
  uint16_t dx = 0;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(failed) : "b"(handle), "c"(0) : "memory");
  if (failed) return false;
  position = (static_cast<uint32_t>(dx) << 16) | ax;
  return true;
}

FileHandle file_open_read(const char* path) {
  // DOS opens some directories as files; they are not files to us.
  uint16_t ax = 0x4300;
  uint16_t attributes = 0;
  bool failed;
  asm volatile("int $0x21"
               : "+a"(ax), "+c"(attributes), "=@ccc"(failed)
               : "d"(near_offset(path))
               : "memory");
  if (!failed && (attributes & ATTRIBUTE_DIRECTORY) != 0) return nullptr;
  ax = 0x3D00;  // open, read only
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(near_offset(path)) : "memory");
  if (failed) return nullptr;
  // A device name (NUL, CON, AUX, PRN.ZSM, in any folder) opens a device,
  // which reads as an empty file or waits for input: no file to us either.
  uint16_t info = 0;
  uint16_t ioctl = 0x4400;
  asm volatile("int $0x21" : "+a"(ioctl), "=d"(info), "=@ccc"(failed) : "b"(ax) : "memory");
  if (failed || (info & DEVICE_INFO_IS_DEVICE) != 0) {
    dos_close(ax);
    return nullptr;
  }
  PlatformFile* f = static_cast<PlatformFile*>(mem_alloc(sizeof(PlatformFile), false));
  if (f == nullptr) {
    dos_close(ax);
    return nullptr;
  }
  f->handle = ax;
  return f;
}

uint32_t file_read_block(FileHandle f, MemBlock block, uint32_t offset, uint32_t count) {
  uint32_t total = 0;
  while (total < count) {
    uint32_t at = offset + total;
    uint16_t piece = static_cast<uint16_t>(count - total < READ_PIECE ? count - total : READ_PIECE);
    uint16_t ax = 0x3F00;
    bool failed;
    asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(f->handle), "c"(piece),
                   "d"(far_offset_of(at)), [segment] "S"(far_segment_of(block, at))
                 : "memory");
    if (failed) break;
    total += ax;
    if (ax < piece) break;
  }
  return total;
}

void file_close(FileHandle f) {
  if (f == nullptr) return;
  dos_close(f->handle);
  mem_free(f);
}

// ---- Memory ----------------------------------------------------------------

void* mem_alloc(size_t bytes, bool zero_fill) {
  return dos_heap_alloc(bytes, zero_fill);
}

void mem_free(void* p) {
  dos_heap_free(p);
}

MemBlock block_alloc(uint32_t bytes) {
  if (bytes == 0 || bytes > 0xFFFF0u) return block_null();
  uint16_t paragraphs = static_cast<uint16_t>((bytes + 15) >> 4);
  uint16_t ax = 0x4800;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "b"(paragraphs) : "memory");
  if (failed) return block_null();
  return MemBlock{ax};
}

void block_free(MemBlock block) {
  if (block_is_null(block)) return;
  uint16_t ax = 0x4900;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax)
               : "b"(block.segment)
               : "cc", "memory");
}

// ---- Console ---------------------------------------------------------------

namespace {

// Handle 1, so that the output can be redirected.
void dos_write(const char* text, uint16_t length) {
  uint16_t ax = 0x4000;
  asm volatile("int $0x21"
               : "+a"(ax)
               : "b"(1), "c"(length), "d"(near_offset(text))
               : "cc", "memory");
}

}  // namespace

void con_printf(const char* format, ...) {
  __builtin_va_list ap;
  __builtin_va_start(ap, format);
  dos_console_vprintf(format, ap);
  __builtin_va_end(ap);
}

void dos_platform_start() {
  dos_heap_start();
  dos_console_start(dos_write);
  for (uint8_t k = 0; k < ISR_STUBS; ++k) isr_handlers[k] = nullptr;
}
