// Every DOS, BIOS and PC-hardware service the program uses, and nothing else:
// what each target provides in its own way. Implemented over the simulated PC
// on the host (platform/host) and over real-mode DOS (platform/dos16); the
// modules above reach the machine only through this header and the
// PC's facts (hw/pc.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_types.h"  // MemBlock, ByteAddr, IsrAddr and the report's hooks of this implementation

// ---- The program -----------------------------------------------------------

// The program's entry, defined by the front end and called by every
// platform's startup. argv[0] is the program's own name. The result is the
// exit status.
int tallop_main(int argc, char** argv);

// ---- PC hardware -----------------------------------------------------------

// Byte-wide port output and input, done at once and in program order.
void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);

// The CPU interrupt flag.
void interrupts_off();
void interrupts_on();

// ---- Interrupt vectors -----------------------------------------------------

// An interrupt handler of ours: a plain function without arguments. The
// platform's entry stub saves the machine state and returns with an
// interrupt return; the handler runs with interrupts off and must not enable
// them, allocate, or call any DOS, BIOS or library service.
using IsrFunction = void (*)();

// The address to put into a vector for one of our handlers.
IsrAddr isr_address(IsrFunction handler);
// DOS 35h / 25h. Callers disable interrupts around vector_set when an
// interrupt on that vector may come.
IsrAddr vector_get(uint8_t vector);
void vector_set(uint8_t vector, IsrAddr handler);
// Calls a handler as an interrupt would (flags pushed, far call), so that its
// interrupt return comes back here. Used to pass a tick on to the BIOS.
void isr_chain(IsrAddr handler);

// ---- BIOS ------------------------------------------------------------------

// Interrupt 16h function 01h: a keystroke is waiting (it stays in the buffer).
bool bios_key_waiting();
// Interrupt 16h function 00h: takes the next keystroke; scan code in the high
// byte, character in the low byte. Waits for one if none is there.
uint16_t bios_key_read();

// ---- Time ------------------------------------------------------------------

// Returns after about ms milliseconds; interrupts are served meanwhile.
void delay_ms(uint16_t ms);
// Called on every pass of a loop that waits on memory written by an
// interrupt handler. Costs almost nothing on DOS; on the simulated PC it is
// where time passes.
void spin_hint();

// ---- Environment -----------------------------------------------------------

// The value of an environment variable, or nullptr when it is unset.
const char* env_get(const char* name);

// ---- Files -----------------------------------------------------------------

struct PlatformFile;
using FileHandle = PlatformFile*;

// Opens for reading in binary mode ("rb"); nullptr on failure (a directory
// cannot be opened).
FileHandle file_open_read(const char* path);
bool file_seek_end(FileHandle f);
bool file_seek_start(FileHandle f);
uint32_t file_tell(FileHandle f);
// Reads up to count bytes into block at offset; returns how many arrived.
uint32_t file_read_block(FileHandle f, MemBlock block, uint32_t offset, uint32_t count);
void file_close(FileHandle f);

// ---- Memory ----------------------------------------------------------------

// Near memory for small records and arrays. nullptr when memory is short or
// bytes is 0.
void* mem_alloc(size_t bytes, bool zero_fill);
void mem_free(void* p);
// Memory blocks for large buffers (file chunks, the frequency table), which
// in TALLOP16 lie outside the program's segment. Null when memory is short or
// bytes is 0.
MemBlock block_alloc(uint32_t bytes);
void block_free(MemBlock block);

// ---- Console ---------------------------------------------------------------

// Formatted text on standard output (%s %c %d %u %x %X with width, zero
// padding and the l modifier).
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
