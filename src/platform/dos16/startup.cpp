// Startup of TALLOP16.COM and the entry stubs of its interrupt handlers.
//
// DOS loads a .COM at offset 0x100 of a segment that starts with the PSP,
// with CS = DS = ES = SS and the largest free memory block. The startup
// checks for a 386 and that the program's layout (code, data, heap and
// stacks, up to __program_paragraphs) fits, clears the uninitialised data,
// moves to the program's own stack, gives the rest of the block back to DOS
// (so that the file chunks can be allocated) and calls dos_start.
//
// The compiled code is .code16gcc: 32-bit registers, return addresses and
// stack slots, addresses through 32-bit registers. So ESP must have its upper
// half clear wherever compiled code runs, SS must equal DS, ES must equal DS
// for the string instructions, and calls into it push 4-byte returns.
#include <cstdint>

#include "dos16_internal.h"
#include "platform.h"

// Handlers behind the stubs, one slot per stub; read by isr_common.
void (*isr_handlers[ISR_STUBS])();

extern "C" {
void isr_stub_0();
void isr_stub_step();
void break_ignore();
}

namespace {
constexpr uint8_t VECTOR_CTRL_C = 0x23;
}

asm(R"(
    .include "cpu_386.inc"
    .code16
    .section .startup, "ax"
    .globl _start
_start:
    cld
    # A 386 or later, the first thing the compiled code needs.
    jump_below_386 2f
    movw %cs, %ax
    movw 2, %bx                     # PSP: first segment past our block
    subw %ax, %bx
    cmpw $__program_paragraphs, %bx
    jb 1f
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movl $main_stack_top, %esp
    xorl %ebp, %ebp
    movw $__program_paragraphs, %bx # ES = PSP: shrink our block to the layout
    movb $0x4a, %ah
    int $0x21
    calll dos_start                 # does not return
1:  movw $no_memory_text, %dx
    jmp 3f
2:  pushw %cx
    popfw
    movw $no_386_text, %dx
3:  movb $0x09, %ah
    int $0x21
    movw $0x4c00, %ax
    int $0x21
no_memory_text:
    .ascii "Not enough memory\r\n$"
no_386_text:
    .ascii "TALLOP16 needs a 386 or later\r\n$"

# Ctrl-Break and Ctrl-C: ignored. DOS would otherwise end the program at its
# next DOS call, which may come while the timer's vector is still ours; DOS
# puts its own handler back when the program ends.
    .globl break_ignore
break_ignore:
    iret

# Interrupt entry. Each stub pushes its slot number and joins isr_common,
# which saves every register, loads our segment into DS, ES and SS, moves to
# the interrupt stack (unless it is already on it: a chained BIOS handler may
# enable interrupts), calls the slot's handler and returns with iret.
    .text
    .globl isr_stub_0, isr_stub_step
    .balign 8
isr_stub_0:
)"
#define TALLOP_STUB(k) "    pushw $" #k "\n    jmp isr_common\n    .balign 8\n"
    TALLOP_STUB(0) "isr_stub_step:\n" TALLOP_STUB(1) TALLOP_STUB(2) TALLOP_STUB(3) TALLOP_STUB(4)
        TALLOP_STUB(5) TALLOP_STUB(6) TALLOP_STUB(7) TALLOP_STUB(8) TALLOP_STUB(9) TALLOP_STUB(10)
            TALLOP_STUB(11)
#undef TALLOP_STUB
                R"(
isr_common:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %sp, %bp
    movw %ss:40(%bp), %bx           # the slot: above 4 segments and 8 registers
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, %dx
    movl %esp, %ecx
    incb isr_depth
    cmpb $1, isr_depth
    jne 1f
    movw %ax, %ss
    movl $isr_stack_top, %esp
1:  pushw %dx
    pushl %ecx
    cld
    shlw $2, %bx
    movl isr_handlers(%bx), %eax
    calll *%eax
    popl %ecx
    popw %dx
    decb isr_depth
    movw %dx, %ss
    movl %ecx, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    addw $2, %sp
    iret

    .bss
    .balign 16
isr_depth:
    .skip 16
    .globl main_stack_top
main_stack:
    .skip 8192
main_stack_top:
isr_stack:                          # chained BIOS handlers and the TSRs on
    .skip 4096                      # their hooks run on it too
isr_stack_top:
    .code16gcc
    .text
)");

// The stubs are ISR_STUB_BYTES apart.
uint16_t isr_stub_offset(uint8_t slot) {
  uint32_t first = reinterpret_cast<uint32_t>(&isr_stub_0);
  uint32_t step = reinterpret_cast<uint32_t>(&isr_stub_step) - first;
  return static_cast<uint16_t>(first + slot * step);
}

extern "C" {
using InitFunction = void (*)();
extern InitFunction __init_array_start[];
extern InitFunction __init_array_end[];

[[noreturn]] void dos_start() {
  dos_platform_start();
  // Constructors of file-scope objects, should a module ever have one.
  for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  vector_set(VECTOR_CTRL_C,
             IsrAddr{static_cast<uint16_t>(reinterpret_cast<uint32_t>(&break_ignore)),
                     dos_program_segment()});
  int argc = 0;
  char** argv = dos_command_line(argc);
  int status = tallop_main(argc, argv);
  dos_exit(static_cast<uint8_t>(status));
}
}
