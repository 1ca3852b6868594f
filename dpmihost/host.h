// What the built-in DPMI host's parts share: the records its assembly and
// C++ both read, the assembly's routines and data, and the C++ helpers of
// host.cpp that host_int31.cpp uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos_services.h"
#include "dpmi.h"
#include "host_layout.h"
#include "host_role.h"
#include "x86.h"

// What the protected-mode entry (host_switch.S, common) left on the host
// stack, lowest address first.
struct Frame {
  uint32_t gs, fs, es, ds;
  uint32_t edi, esi, ebp, esp_unused, ebx, edx, ecx, eax;  // PUSHAD
  uint32_t vector;  // id: vector, FRAME_REFLECT through SEL_REFLECT; out: offset to go on at
  uint32_t error;   // the CPU's error code or 0; out: the selector to go on at
  uint32_t eip, cs, eflags;                    // the CPU's frame (same privilege: no SS:ESP)
  uint32_t stack_esp, stack_ss, stack_offset;  // where the frame was built
};
static_assert(sizeof(Frame) == FRAME_BYTES, "host_layout.h");
static_assert(offsetof(Frame, vector) == FRAME_VECTOR, "host_layout.h");
static_assert(offsetof(Frame, error) == FRAME_ERROR, "host_layout.h");
static_assert(offsetof(Frame, stack_esp) == FRAME_STACK_ESP, "host_layout.h");
static_assert(offsetof(Frame, stack_offset) == FRAME_STACK_OFFSET, "host_layout.h");

#ifdef TALLOP32_HOST_AS_FOREIGN
// What a client's exception handler (0203h) gets above its far return
// address, and may change before it returns: where the program goes on.
struct ExceptionFrame {
  uint32_t error, eip, cs, eflags, esp, ss;
};
#endif

// The DPMI real-mode call structure (0300h).
using RmRegs = dpmi::RealModeRegs;
static_assert(offsetof(RmRegs, edi) == RMR_EDI, "host_layout.h");
static_assert(offsetof(RmRegs, esi) == RMR_ESI, "host_layout.h");
static_assert(offsetof(RmRegs, ebp) == RMR_EBP, "host_layout.h");
static_assert(offsetof(RmRegs, ebx) == RMR_EBX, "host_layout.h");
static_assert(offsetof(RmRegs, edx) == RMR_EDX, "host_layout.h");
static_assert(offsetof(RmRegs, ecx) == RMR_ECX, "host_layout.h");
static_assert(offsetof(RmRegs, eax) == RMR_EAX, "host_layout.h");
static_assert(offsetof(RmRegs, flags) == RMR_FLAGS, "host_layout.h");
static_assert(offsetof(RmRegs, es) == RMR_ES, "host_layout.h");
static_assert(offsetof(RmRegs, ds) == RMR_DS, "host_layout.h");
static_assert(offsetof(RmRegs, fs) == RMR_FS, "host_layout.h");
static_assert(offsetof(RmRegs, gs) == RMR_GS, "host_layout.h");
static_assert(offsetof(RmRegs, ip) == RM_REGS_OUT, "host_layout.h: written back up to IP");

// One real-mode call (rm_call); it lives on the host stack.
struct RmCall {
  RmRegs r;
  uint16_t pad;
  uint32_t target;       // seg << 16 | off
  uint16_t frame_flags;  // FLAGS in the target's IRET frame
  uint16_t words;        // words from words_at put above that frame
  uint16_t ss, sp;       // the stack; 0:0 = the host's
  uint32_t words_at;
};
static_assert(offsetof(RmCall, target) == RMC_TARGET, "host_layout.h");
static_assert(offsetof(RmCall, frame_flags) == RMC_FRAME_FLAGS, "host_layout.h");
static_assert(offsetof(RmCall, words) == RMC_WORDS, "host_layout.h");
static_assert(offsetof(RmCall, ss) == RMC_SS, "host_layout.h");
static_assert(offsetof(RmCall, sp) == RMC_SP, "host_layout.h");
static_assert(offsetof(RmCall, words_at) == RMC_WORDS_AT, "host_layout.h");

extern "C" {
// ---- host_switch.S ----
extern uint32_t host_base, ext_lo, ext_hi, xms_entry;
extern uint32_t rm_vectors[HW_VECTORS];
extern uint16_t host_seg, host_psp, caller_ds, caller_ss, caller_sp;
extern uint16_t client_cs, client_ds, client_ss, client_psp;
extern volatile uint16_t hw_hooked;
extern uint8_t pic_mask_master, pic_mask_slave, host_cpu;
extern const uint16_t rm_hw_stubs[HW_VECTORS];
extern uint8_t gdt[GDT_ENTRIES * DESCRIPTOR_BYTES], idt[VECTORS * DESCRIPTOR_BYTES],
    ldt[LDT_ENTRIES * DESCRIPTOR_BYTES];
extern uint8_t idt_stubs[];
void rm_break();
void rm_critical();
void xms_trampoline();
void rm_call(RmCall* c);
void call_client(uint32_t offset, uint32_t selector);
#ifdef TALLOP32_HOST_AS_FOREIGN
void call_exception(uint32_t offset, uint32_t selector, struct ExceptionFrame* x);
[[noreturn]] void ring3_resume();
extern uint8_t ring3_stubs[], ring3_return[];
#endif
[[noreturn]] void host_leave(uint32_t status);

// ---- host.cpp, called from the assembly ----
void host_setup();
uint32_t host_dispatch(Frame* f);
void host_rm_irq(uint32_t index);
[[noreturn]] void host_exit(uint32_t status, uint32_t abnormal);
}

// The descriptors the host makes, by dpmi.h's bits.
static_assert(DESC_CODE == (dpmi::ACCESS_PRESENT | dpmi::ACCESS_CODE_OR_DATA |
                            dpmi::ACCESS_EXECUTABLE | dpmi::ACCESS_CODE_READABLE),
              "x86.h");
static_assert(DESC_DATA ==
                  (dpmi::ACCESS_PRESENT | dpmi::ACCESS_CODE_OR_DATA | dpmi::ACCESS_DATA_WRITABLE),
              "x86.h");
static_assert(DESC_LDT == (dpmi::ACCESS_PRESENT | dpmi::ACCESS_SYSTEM_LDT), "x86.h");
static_assert(DESC_FLAT ==
                  (dpmi::EXTENDED_PAGES | dpmi::EXTENDED_32BIT | dpmi::EXTENDED_LIMIT_HIGH),
              "x86.h");
static_assert(DESC_BIG == dpmi::EXTENDED_32BIT, "x86.h");
static_assert(FLAGS_CARRY == dpmi::FLAG_CARRY, "x86.h");

namespace host {

constexpr uint32_t FLAG_CF = dpmi::FLAG_CARRY;
constexpr uint32_t FLAG_TF = dpmi::FLAG_TRAP;
constexpr uint32_t FLAG_IF = dpmi::FLAG_INTERRUPT;

// A linear address as a pointer through the host's data selector (base
// host_base, 4 GiB: the offset wraps).
template <typename T>
T* linear(uint32_t address) {
  return reinterpret_cast<T*>(address - host_base);
}

// Offsets in the image are its link addresses.
inline uint16_t image_offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uint32_t>(p));
}
inline uint32_t image_linear(const void* p) {
  return host_base + reinterpret_cast<uint32_t>(p);
}

inline void outb(uint16_t port, uint8_t v) {
  asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
inline uint8_t inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void outw(uint16_t port, uint16_t v) {
  asm volatile("outw %0, %1" : : "a"(v), "Nd"(port));
}
inline uint16_t inw(uint16_t port) {
  uint16_t v;
  asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void outl(uint16_t port, uint32_t v) {
  asm volatile("outl %0, %1" : : "a"(v), "Nd"(port));
}
inline uint32_t inl(uint16_t port) {
  uint32_t v;
  asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

// ---- descriptors (host.cpp) ----
// The 8 bytes of a selector's descriptor in the GDT or LDT; null for a
// selector that is neither ours nor allocated.
uint8_t* descriptor(uint16_t selector);
uint32_t descriptor_base(const uint8_t* d);
void descriptor_set_base(uint8_t* d, uint32_t base);
// Limit in bytes; the granularity bit is set when it needs to be.
void descriptor_set_limit(uint8_t* d, uint32_t limit);
uint32_t selector_base(uint16_t selector);
// A client's selector:offset as a pointer of ours.
template <typename T>
T* client_pointer(uint16_t selector, uint32_t offset) {
  return linear<T>(selector_base(selector) + offset);
}
// LDT descriptors: count contiguous ones (present data, base and limit 0,
// DPL 0), the first selector or 0.
uint16_t ldt_allocate(uint16_t count);
bool ldt_free(uint16_t selector);
bool ldt_allocated(uint16_t selector);
// The selectors of 0100h's DOS blocks, which only 0101h frees.
void ldt_mark_dos_block(uint16_t selector);
bool ldt_is_dos_block(uint16_t selector);

// ---- interrupts (host.cpp) ----
// The stack the interrupted code was on: its SS, and its ESP below the
// entry's frame. From an outer ring the CPU pushed them above its frame;
// otherwise the frame lies on that stack.
uint16_t interrupted_ss(const Frame* f);
uint32_t interrupted_esp(const Frame* f);
// The index (0-15) of rm_hw<n> for a vector the client sees as hardware,
// or -1.
int hardware_index(uint8_t vector);
// The vector's protected-mode handler as 0204h gives it, and 0205h.
void pm_vector_get(uint8_t vector, uint16_t& selector, uint32_t& offset);
void pm_vector_set(uint8_t vector, uint16_t selector, uint32_t offset);
// The real-mode vector as 0200h gives it, and 0201h.
uint32_t rm_vector_get(uint8_t vector);
void rm_vector_set(uint8_t vector, uint32_t seg_off);
#ifdef TALLOP32_HOST_AS_FOREIGN
// The client's exception handlers (0202h/0203h); the default, which ends
// the program, is given as the vector's entry stub through SEL_REFLECT.
void exception_handler_get(uint8_t vector, uint16_t& selector, uint32_t& offset);
void exception_handler_set(uint8_t vector, uint16_t selector, uint32_t offset);
#endif
// A real-mode interrupt for the client (0300h, reflection): ends the
// program first when it is DOS's exit.
void rm_interrupt(uint8_t vector, RmCall& c);

// ---- INT 31h (host_int31.cpp) ----
void int31(Frame* f);
void memory_start();
// Gives back the extended memory blocks the client still holds (the XMS
// ones; raw memory needs nothing), with interrupts off.
void memory_end();

}  // namespace host
