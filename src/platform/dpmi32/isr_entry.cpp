// The entry stubs of our protected-mode interrupt handlers.
//
// The host calls a handler installed with 0205h as an interrupt: on its own
// locked stack for a hardware interrupt (whose SS is not our DS), with
// interrupts off, and expects iretd. A software INT from our own code comes
// in on the stack it was issued on. Compiled code needs DS = ES = SS = our
// data selector, so each stub loads them and, unless it already is on one
// of our stacks, moves to the interrupt stack before it calls the handler.
#include <cstdint>

#include "dpmi32_internal.h"

namespace {

// Our handlers, and whatever they chain to on this stack, are short; the
// host's stubs and the BIOS run on stacks of their own.
constexpr uint32_t ISR_STACK_BYTES = 4096;
alignas(16) uint8_t isr_stack[ISR_STACK_BYTES];

}  // namespace

void (*isr_handlers[ISR_STUBS])();
uint32_t isr_stack_next;

extern "C" {
void isr_stub_0();
void isr_stub_step();
}

// Each stub saves EAX, puts its slot number into AL and joins isr_common:
// nothing is read back from the stack the host came in on, which may be a
// 16-bit one whose ESP has an upper half that means nothing. isr_common
// saves the other registers, loads our selectors, switches to
// isr_stack_next when SS is not ours (the old SS:ESP kept on the new stack),
// calls the slot's handler and returns with iretd.
asm(R"(
    .text
    .globl isr_stub_0, isr_stub_step
    .balign 8
isr_stub_0:
)"
#define TALLOP_STUB(k) "    pushl %eax\n    movb $" #k ", %al\n    jmp isr_common\n    .balign 8\n"
    TALLOP_STUB(0) "isr_stub_step:\n" TALLOP_STUB(1) TALLOP_STUB(2) TALLOP_STUB(3) TALLOP_STUB(4)
        TALLOP_STUB(5) TALLOP_STUB(6) TALLOP_STUB(7) TALLOP_STUB(8) TALLOP_STUB(9) TALLOP_STUB(10)
            TALLOP_STUB(11)
#undef TALLOP_STUB
                R"(
isr_common:
    pushl %ecx
    pushl %edx
    pushl %ebx
    pushl %ebp
    pushl %esi
    pushl %edi
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    movzbl %al, %ebx                # the slot; EBX survives the call
    movw %cs:dpmi_data_selector, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, %dx
    movl %esp, %ecx
    cmpw %ax, %dx
    je 1f
    movw %ax, %ss                   # the next instruction runs before any
    movl isr_stack_next, %esp       # interrupt can
1:  pushl %edx
    pushl %ecx
    cld
    call *isr_handlers(,%ebx,4)
    popl %ecx
    popl %edx
    movw %dx, %ss
    movl %ecx, %esp
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popl %edi
    popl %esi
    popl %ebp
    popl %ebx
    popl %edx
    popl %ecx
    popl %eax
    iretl
)");

// ---- Exceptions ------------------------------------------------------------------

namespace {

// What the end after an exception runs on: the stack it came from may be
// what went wrong.
constexpr uint32_t FAULT_STACK_BYTES = 2048;
alignas(16) uint8_t fault_stack[FAULT_STACK_BYTES];

}  // namespace

uint32_t fault_vector, fault_error, fault_cs, fault_eip, fault_stack_top;

extern "C" {
void exception_stub_0();
void exception_stub_step();
}

// Our exception handlers (0203h). The host calls one on a stack of its own
// with a far return address above the frame of DPMI 0.9: error code, EIP,
// CS, EFLAGS, ESP, SS. Each stub pushes its vector; the common part keeps
// the vector, the error code and where it happened, and returns to the
// host with the frame changed: the program goes on in dpmi_fault_entry, on
// the fault stack.
asm(R"(
    .text
    .globl exception_stub_0, exception_stub_step, dpmi_fault_entry
    .balign 8
exception_stub_0:
)"
#define TALLOP_STUB(k) "    pushl $" #k "\n    jmp exception_common\n    .balign 8\n"
    TALLOP_STUB(0) "exception_stub_step:\n" TALLOP_STUB(1) TALLOP_STUB(2) TALLOP_STUB(3)
        TALLOP_STUB(4) TALLOP_STUB(5) TALLOP_STUB(6) TALLOP_STUB(7) TALLOP_STUB(8) TALLOP_STUB(9)
            TALLOP_STUB(10) TALLOP_STUB(11) TALLOP_STUB(12) TALLOP_STUB(13) TALLOP_STUB(14)
                TALLOP_STUB(15)
#undef TALLOP_STUB
                    R"(
exception_common:                   # above: the vector, the return to the host, the frame
    pushl %eax
    pushl %ds
    movw %cs:dpmi_data_selector, %ax
    movw %ax, %ds
    movl 8(%esp), %eax
    movl %eax, fault_vector
    movl 20(%esp), %eax             # the frame's error code
    movl %eax, fault_error
    movl 24(%esp), %eax             # EIP
    movl %eax, fault_eip
    movl 28(%esp), %eax             # CS
    movl %eax, fault_cs
    movl $dpmi_fault_entry, 24(%esp)
    movzwl dpmi_code_selector, %eax
    movl %eax, 28(%esp)
    movl fault_stack_top, %eax
    movl %eax, 36(%esp)             # ESP
    movzwl dpmi_data_selector, %eax
    movl %eax, 40(%esp)             # SS
    popl %ds
    popl %eax
    addl $4, %esp
    lretl
# The segment registers are the interrupted code's: ours again.
dpmi_fault_entry:
    movw %cs:dpmi_data_selector, %ax
    movw %ax, %ds
    movw %ax, %es
    xorl %eax, %eax
    movw %ax, %fs
    movw %ax, %gs
    cld
    call dpmi_fault_end
)");

uint32_t exception_stub_offset(uint8_t vector) {
  uint32_t first = reinterpret_cast<uint32_t>(&exception_stub_0);
  uint32_t step = reinterpret_cast<uint32_t>(&exception_stub_step) - first;
  return first + vector * step;
}

// The stubs are the same number of bytes apart.
uint32_t isr_stub_offset(uint8_t slot) {
  uint32_t first = reinterpret_cast<uint32_t>(&isr_stub_0);
  uint32_t step = reinterpret_cast<uint32_t>(&isr_stub_step) - first;
  return first + slot * step;
}

void isr_start() {
  for (uint8_t k = 0; k < ISR_STUBS; ++k) isr_handlers[k] = nullptr;
  isr_stack_next = reinterpret_cast<uint32_t>(isr_stack + ISR_STACK_BYTES);
  fault_vector = fault_error = fault_cs = fault_eip = 0;
  fault_stack_top = reinterpret_cast<uint32_t>(fault_stack + FAULT_STACK_BYTES);
}
