// The platform over real-mode DOS: DOS (21h) and BIOS (15h, 16h) calls and
// the PC's ports, from a tiny-model .COM.
//
// Compiled code assumes DS = ES = SS = our segment; every call that needs
// another segment in DS or ES loads it for the call only and puts ours back.
#include "dos16_internal.h"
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
constexpr uint16_t PSP_COMMAND_LENGTH = 0x80;
constexpr uint16_t PSP_COMMAND_TEXT = 0x81;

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

constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;
constexpr uint16_t BIOS_TICK_COUNT = 0x6C;

uint16_t bios_ticks() {
  return far_read16(BIOS_DATA_SEGMENT, BIOS_TICK_COUNT);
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

constexpr uint16_t ENV_VALUE_MAX = 255;
char env_value[ENV_VALUE_MAX + 1];

uint16_t environment_segment() {
  return far_read16(our_segment(), PSP_ENVIRONMENT);
}

}  // namespace

// The value is copied into our segment; it stays valid until the next call.
const char* env_get(const char* name) {
  uint16_t env = environment_segment();
  if (env == 0) return nullptr;
  // NAME=VALUE strings, each ending with 0, the list with an empty one. The
  // block is at most 32 KiB, so the offsets cannot wrap.
  uint16_t i = 0;
  while (far_read8(env, i) != 0) {
    uint16_t j = i;
    const char* n = name;
    while (*n != '\0' && far_read8(env, j) == static_cast<uint8_t>(*n)) {
      ++j;
      ++n;
    }
    if (*n == '\0' && far_read8(env, j) == '=') {
      ++j;
      uint16_t k = 0;
      for (uint8_t c; k < ENV_VALUE_MAX && (c = far_read8(env, j)) != 0; ++j, ++k) {
        env_value[k] = static_cast<char>(c);
      }
      env_value[k] = '\0';
      return env_value;
    }
    while (far_read8(env, i) != 0) ++i;
    ++i;
  }
  return nullptr;
}

// ---- Command line and exit -------------------------------------------------

namespace {

constexpr uint8_t ARGS_MAX = 64;
constexpr uint16_t NAME_MAX = 127;
char command_text[128];
char program_name[NAME_MAX + 1] = "TALLOP16";
char* arguments[ARGS_MAX + 1];

// DOS 3 and later put the program's path behind the environment: after the
// empty string that ends the list, a word (the count of strings that
// follow, 1) and the path.
void take_program_name() {
  uint16_t env = environment_segment();
  if (env == 0) return;
  uint16_t i = 0;
  while (far_read8(env, i) != 0 || far_read8(env, static_cast<uint16_t>(i + 1)) != 0) {
    if (i >= 0x7FFE) return;
    ++i;
  }
  i = static_cast<uint16_t>(i + 2);
  if (far_read16(env, i) == 0) return;
  i = static_cast<uint16_t>(i + 2);
  if (far_read8(env, i) == 0) return;
  uint16_t k = 0;
  for (uint8_t c; k < NAME_MAX && (c = far_read8(env, i)) != 0; ++i, ++k) {
    program_name[k] = static_cast<char>(c);
  }
  program_name[k] = '\0';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

char** dos_command_line(int& argc) {
  take_program_name();
  uint16_t psp = our_segment();
  // The tail ends with a carriage return; its length byte does not count it.
  uint8_t length = far_read8(psp, PSP_COMMAND_LENGTH);
  if (length > 126) length = 126;
  uint8_t n = 0;
  for (; n < length; ++n) {
    char c = static_cast<char>(far_read8(psp, static_cast<uint16_t>(PSP_COMMAND_TEXT + n)));
    if (c == '\r') break;
    command_text[n] = c;
  }
  command_text[n] = '\0';

  argc = 0;
  arguments[argc++] = program_name;
  // Words split at blanks; as DOS C libraries do, double quotes group
  // blanks into a word and are dropped. The words are packed in place.
  char* p = command_text;
  while (argc < ARGS_MAX) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    arguments[argc++] = p;
    char* word = p;
    bool quoted = false;
    for (; *p != '\0' && (quoted || !is_blank(*p)); ++p) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        *word++ = *p;
      }
    }
    bool last = *p == '\0';
    *word = '\0';
    if (last) break;
    ++p;
  }
  arguments[argc] = nullptr;
  return arguments;
}

void dos_exit(uint8_t status) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)) : "memory");
  __builtin_unreachable();
}

// ---- Files -----------------------------------------------------------------

struct PlatformFile {
  uint16_t handle;
};

namespace {

constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;
// One DOS read moves at most this much; a 32 KiB chunk is one read.
constexpr uint32_t READ_PIECE = 0x8000;

void dos_close(uint16_t handle) {
  uint16_t ax = 0x3E00;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc", "memory");
}

// Moves the file position (mode 0: from the start, 1: from here, 2: from the
// end) by 0 and gives the new position.
bool dos_seek(uint16_t handle, uint8_t mode, uint32_t& position) {
  uint16_t ax = static_cast<uint16_t>(0x4200 | mode);
  uint16_t dx = 0;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(failed) : "b"(handle), "c"(0) : "memory");
  if (failed) return false;
  position = (static_cast<uint32_t>(dx) << 16) | ax;
  return true;
}

}  // namespace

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
  PlatformFile* f = static_cast<PlatformFile*>(mem_alloc(sizeof(PlatformFile), false));
  if (f == nullptr) {
    dos_close(ax);
    return nullptr;
  }
  f->handle = ax;
  return f;
}

bool file_seek_end(FileHandle f) {
  uint32_t position;
  return dos_seek(f->handle, 2, position);
}

bool file_seek_start(FileHandle f) {
  uint32_t position;
  return dos_seek(f->handle, 0, position);
}

uint32_t file_tell(FileHandle f) {
  uint32_t position = 0;
  if (!dos_seek(f->handle, 1, position)) return 0;
  return position;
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

namespace {

// The near heap: a run of blocks, each a header and its bytes, in a fixed
// area of our segment. The program keeps a few small records and arrays
// here; everything large is a DOS block.
constexpr uint16_t HEAP_BYTES = 4096;
struct HeapHeader {
  uint16_t bytes;  // of the whole block, header included
  uint16_t in_use;
};
constexpr uint16_t HEADER_BYTES = sizeof(HeapHeader);
constexpr uint16_t MIN_SPLIT = HEADER_BYTES + 4;

alignas(4) uint8_t heap[HEAP_BYTES];

HeapHeader* header_at(uint16_t at) {
  return reinterpret_cast<HeapHeader*>(heap + at);
}

// Joins every free block with the free blocks behind it.
void heap_merge() {
  for (uint16_t at = 0; at < HEAP_BYTES; at = static_cast<uint16_t>(at + header_at(at)->bytes)) {
    HeapHeader* h = header_at(at);
    if (h->in_use) continue;
    uint16_t next = static_cast<uint16_t>(at + h->bytes);
    while (next < HEAP_BYTES && !header_at(next)->in_use) {
      h->bytes = static_cast<uint16_t>(h->bytes + header_at(next)->bytes);
      next = static_cast<uint16_t>(at + h->bytes);
    }
  }
}

}  // namespace

void* mem_alloc(size_t bytes, bool zero_fill) {
  if (bytes == 0 || bytes > HEAP_BYTES - HEADER_BYTES) return nullptr;
  uint16_t need = static_cast<uint16_t>((bytes + HEADER_BYTES + 3) & ~3u);
  for (uint16_t at = 0; at < HEAP_BYTES; at = static_cast<uint16_t>(at + header_at(at)->bytes)) {
    HeapHeader* h = header_at(at);
    if (h->in_use || h->bytes < need) continue;
    if (h->bytes - need >= MIN_SPLIT) {
      *header_at(static_cast<uint16_t>(at + need)) =
          HeapHeader{static_cast<uint16_t>(h->bytes - need), 0};
      h->bytes = need;
    }
    h->in_use = 1;
    uint8_t* p = heap + at + HEADER_BYTES;
    if (zero_fill) {
      for (size_t i = 0; i < bytes; ++i) p[i] = 0;
    }
    return p;
  }
  return nullptr;
}

void mem_free(void* p) {
  if (p == nullptr) return;
  uint16_t at = static_cast<uint16_t>(static_cast<uint8_t*>(p) - heap - HEADER_BYTES);
  header_at(at)->in_use = 0;
  heap_merge();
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

// Output goes to handle 1 (so that it can be redirected) in pieces. A line
// end is written as CR LF, as a DOS C library's text-mode stdout does.
struct ConsoleBuffer {
  char text[128];
  uint16_t used;
};
ConsoleBuffer out;

void con_flush() {
  if (out.used == 0) return;
  uint16_t ax = 0x4000;
  asm volatile("int $0x21"
               : "+a"(ax)
               : "b"(1), "c"(out.used), "d"(near_offset(out.text))
               : "cc", "memory");
  out.used = 0;
}

void con_put(char c) {
  if (out.used + 2 > static_cast<uint16_t>(sizeof out.text)) con_flush();
  if (c == '\n') out.text[out.used++] = '\r';
  out.text[out.used++] = c;
}

void con_pad(uint16_t count, char fill) {
  for (; count > 0; --count) con_put(fill);
}

uint16_t text_length(const char* s) {
  uint16_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// How one % conversion is laid out: its flags and width.
struct FieldFormat {
  bool left;
  bool zero;
  uint16_t width;
};

void put_field(const FieldFormat& format, const char* text, uint16_t length, const char* sign) {
  uint16_t sign_length = text_length(sign);
  uint16_t total = static_cast<uint16_t>(length + sign_length);
  uint16_t pad = format.width > total ? static_cast<uint16_t>(format.width - total) : 0;
  if (!format.left && !format.zero) con_pad(pad, ' ');
  for (const char* s = sign; *s; ++s) con_put(*s);
  if (!format.left && format.zero) con_pad(pad, '0');
  for (uint16_t i = 0; i < length; ++i) con_put(text[i]);
  if (format.left) con_pad(pad, ' ');
}

void put_number(const FieldFormat& format, uint32_t value, uint8_t base, bool upper,
                const char* sign) {
  char digits[12];
  uint16_t n = 0;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[sizeof digits - 1 - n++] = symbols[value % base];
    value /= base;
  } while (value != 0);
  put_field(format, digits + sizeof digits - n, n, sign);
}

}  // namespace

// %s %c %d %i %u %x %X %%, with the flags - and 0, a width, and the l
// modifier. int and long are both 32 bits in this build, so l changes
// nothing.
void con_printf(const char* format, ...) {
  __builtin_va_list ap;
  __builtin_va_start(ap, format);
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      con_put(*f);
      continue;
    }
    FieldFormat field = {false, false, 0};
    for (++f; *f == '-' || *f == '0'; ++f) {
      if (*f == '-') field.left = true;
      if (*f == '0') field.zero = true;
    }
    for (; *f >= '0' && *f <= '9'; ++f)
      field.width = static_cast<uint16_t>(field.width * 10 + (*f - '0'));
    while (*f == 'l' || *f == 'h') ++f;
    switch (*f) {
      case 'd':
      case 'i': {
        int32_t v = __builtin_va_arg(ap, int32_t);
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        put_number(field, magnitude, 10, false, v < 0 ? "-" : "");
        break;
      }
      case 'u':
        put_number(field, __builtin_va_arg(ap, uint32_t), 10, false, "");
        break;
      case 'x':
      case 'X':
        put_number(field, __builtin_va_arg(ap, uint32_t), 16, *f == 'X', "");
        break;
      case 'c': {
        char c = static_cast<char>(__builtin_va_arg(ap, int));
        field.zero = false;
        put_field(field, &c, 1, "");
        break;
      }
      case 's': {
        const char* s = __builtin_va_arg(ap, const char*);
        if (s == nullptr) s = "(null)";
        field.zero = false;
        put_field(field, s, text_length(s), "");
        break;
      }
      case '%':
        con_put('%');
        break;
      case '\0':
        --f;  // a lone % at the end
        break;
      default:
        con_put('%');
        con_put(*f);
        break;
    }
  }
  __builtin_va_end(ap);
  con_flush();
}

void dos_platform_start() {
  // One free block: the whole heap.
  *header_at(0) = HeapHeader{HEAP_BYTES, 0};
  out.used = 0;
  for (uint8_t k = 0; k < ISR_STUBS; ++k) isr_handlers[k] = nullptr;
}
