// What the parts of the DPMI platform share: the startup's hand-over, the
// DPMI calls, the interrupt entry stubs, and the services' start and stop.
#pragma once

#include <cstdint>

// ---- The startup's hand-over -----------------------------------------------

#include "dpmi.h"
#include "dpmi32_start.h"

// ---- DPMI calls --------------------------------------------------------------

// The registers of an INT 31h call, in and out.
struct DpmiRegs {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
  uint32_t esi;
  uint32_t edi;
};

// INT 31h; true when the host reports success (carry clear).
inline bool dpmi_call(DpmiRegs& r) {
  bool failed;
  asm volatile("int $0x31"
               : "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx), "+S"(r.esi), "+D"(r.edi),
                 "=@ccc"(failed)
               :
               : "memory");
  return !failed;
}

using dpmi::FLAG_CARRY;
using dpmi::FLAG_ZERO;
using dpmi::RealModeRegs;

// A real-mode interrupt through DPMI 0300h; false when the host refused it.
// What the interrupt itself reports is in r (flags, registers).
bool real_mode_int(uint8_t vector, RealModeRegs& r);

// Linear address X in our data selector.
template <typename T>
T* linear_pointer(uint32_t linear) {
  return reinterpret_cast<T*>(linear - dpmi_image_base);
}
inline uint32_t linear_address(const void* p) {
  return reinterpret_cast<uint32_t>(p) + dpmi_image_base;
}

// ---- Interrupt entry -----------------------------------------------------------

// One stub per distinct handler. The program installs eight handlers; the
// rest is headroom.
constexpr uint8_t ISR_STUBS = 12;
// The offset, in our code selector, of the stub for slot.
uint32_t isr_stub_offset(uint8_t slot);
extern "C" {
// The handler each stub calls; a null slot is free.
extern void (*isr_handlers[ISR_STUBS])();
// Where a stub that comes in on a stack not ours puts its frame: the top of
// the interrupt stack, or below the frames of a handler that is chaining.
extern uint32_t isr_stack_next;
}
// The offset, in our code selector, of the exception handler for a vector
// below 10h (0203h).
uint32_t exception_stub_offset(uint8_t vector);
extern "C" {
// What the last exception was and where, as the handler found it; the top
// of the stack the end after it runs on.
extern uint32_t fault_vector, fault_error, fault_cs, fault_eip, fault_stack_top;
void dpmi_fault_entry();
// The end after an exception (platform_dpmi.cpp): puts back what the
// program's normal end would, reports the exception in one line, exits.
[[noreturn]] void dpmi_fault_end();
}
// Frees every slot, empties the interrupt stack, and forgets any exception.
void isr_start();

// ---- The services --------------------------------------------------------------

// Sets the services' own state whole (heap, console, handler slots, the
// transfer buffer, how interrupts are turned off, the PIC bases, locking,
// Ctrl-C and Ctrl-Break). False when DOS has no memory for the transfer
// buffer; then nothing else is set and only dpmi_exit may follow.
bool dpmi_platform_start();
// Gives back what dpmi_platform_start took.
void dpmi_platform_stop();
// Tells DOS in real mode what went wrong before the console could work;
// text ends with '$' and lies below 64 KiB of our image.
void dpmi_early_message(const char* text);
// INT 21h AH=4Ch in protected mode: the host ends the client and DOS the
// program.
[[noreturn]] void dpmi_exit(uint8_t status);

// argc/argv from the PSP and the environment.
char** dpmi_command_line(int& argc);
