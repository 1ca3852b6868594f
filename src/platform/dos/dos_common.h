// What the DOS platforms (dos16 for real mode, dpmi32 for protected mode)
// do alike: the console formatter, the near heap, the command line, the
// environment and a file's position. Each platform plugs in how text reaches
// DOS, how a byte of the PSP or the environment is read and how DOS seeks;
// the rest is plain logic, which is also built into a host test (but for
// the file's position).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Console ---------------------------------------------------------------

// Hands a piece of text (at most DOS_CONSOLE_PIECE bytes, never empty) to
// DOS.
using DosWrite = void (*)(const char* text, uint16_t length);
constexpr uint16_t DOS_CONSOLE_PIECE = 128;

// Empties the console buffer and sets where its pieces go.
void dos_console_start(DosWrite write);
// %s %c %d %i %u %x %X %%, with the flags - and 0, a width and the l
// modifier (h is accepted and changes nothing). A line end is written as CR
// LF. Everything reaches write before the call returns.
void dos_console_vprintf(const char* format, __builtin_va_list ap);

// ---- Near heap ---------------------------------------------------------------

// For the few small records and arrays of the program; everything large is a
// memory block of the platform's own.
constexpr uint16_t DOS_HEAP_BYTES = 4096;

// One free block: the whole heap.
void dos_heap_start();
// nullptr when bytes is 0 or there is no room. Addresses are 4-aligned.
void* dos_heap_alloc(size_t bytes, bool zero_fill);
void dos_heap_free(void* p);

// ---- Command line and environment ------------------------------------------

// Byte offset of the PSP or of the environment block, read in the
// platform's own way.
using DosByteReader = uint8_t (*)(uint16_t offset);

constexpr uint8_t DOS_ARGS_MAX = 64;

// argc/argv from the PSP's command tail (its length at 80h, its text from
// 81h): argv[0] is the program's path from behind the environment, or
// default_name; then at most DOS_ARGS_MAX - 1 words. environment is null when
// the program has none. The strings stay valid until the next call.
char** dos_command_line(DosByteReader psp, DosByteReader environment, const char* default_name,
                        int& argc);

// The longest value dos_env_get gives whole. No DOS shell's SET makes a
// longer one (MS-DOS's command line holds 127 characters) but DOSBox's,
// whose line holds 4 KiB; such a value is cut here.
constexpr uint16_t DOS_ENV_VALUE_MAX = 1023;

// The value of the variable name in the environment block, or nullptr when it
// is unset or there is no block. The value (at most DOS_ENV_VALUE_MAX bytes)
// is copied and stays valid until the next call.
const char* dos_env_get(DosByteReader environment, const char* name);

// ---- Files -------------------------------------------------------------------

// An open file: its DOS handle.
struct PlatformFile {
  uint16_t handle;
};

// IOCTL 00h's device information: the handle is a character device.
constexpr uint16_t DEVICE_INFO_IS_DEVICE = 0x80;
// INT 21h AH=42h's modes: from the start, from here, from the end.
enum : uint8_t { DOS_SEEK_START = 0, DOS_SEEK_HERE = 1, DOS_SEEK_END = 2 };

// Moves the file position by 0 from where mode says and gives the new
// position (INT 21h AH=42h, made in the platform's own way).
bool dos_seek(uint16_t handle, uint8_t mode, uint32_t& position);
