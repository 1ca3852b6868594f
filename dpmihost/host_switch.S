/* The built-in DPMI host, its assembly: the mode-switch entry and what runs
   in real mode (A20, XMS or raw extended memory, the exit), the two mode
   switches, the real-mode interrupt stubs, the real-mode call, and the
   protected-mode entry stubs with the path that calls client handlers.
   host.cpp explains the design; host_layout.h holds the shared numbers,
   x86.h, hw/pc.h and dos_services.h the machine's.

   Every switch runs with IF = 0. TO_PM expects SS:SP = our segment:x and
   gives SS:ESP = SEL_DATA32:x, the same bytes; TO_RM the other way. */
#include "dos_services.h"
#include "host_layout.h"
#include "host_role.h"
#include "hw/pc.h"
#include "start_decision.h"
#include "x86.h"

/* a20_method: who turned A20 on, and turns it off again. */
    .set A20_BY_XMS, 1
    .set A20_BY_PORT92, 2
    .set A20_BY_KBC, 3
/* With A20 off FFFF:A20_PROBE_HIGH is 0000:A20_PROBE_LOW, the byte just
   above the BIOS's data area; the test puts it back. */
    .set A20_PROBE_LOW, 0x0500
    .set A20_PROBE_HIGH, 0x0510
/* How often A20 is tested before it counts as stuck (the keyboard
   controller takes a while). */
    .set A20_SETTLE_TRIES, 0x8000
    .set MIB, 0x100000

.macro TO_PM
    .code16
    lgdtl %cs:host_gdtr             # reloaded each time: a BIOS call (15h 87h)
    lidtl %cs:host_idtr             # may have loaded its own
    movl %cr0, %eax
    orb $CR0_PE, %al
    movl %eax, %cr0
    ljmpl $SEL_CODE32, $.Lpm\@
.Lpm\@:
    .code32
    movw $SEL_LDT, %ax
    lldt %ax
    movw $SEL_DATA32, %ax
    movw %ax, %ss
    movzwl %sp, %esp
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
.endm

/* The 16-bit selectors first, so that the segment caches hold real-mode
   limits when PE goes off. */
.macro TO_RM
    .code32
    ljmpw $SEL_CODE16, $.Lc16\@
.Lc16\@:
    .code16
    movw $SEL_DATA16, %ax
    movw %ax, %ss
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    lidtl %cs:rm_idtr
    movl %cr0, %eax
    andb $~CR0_PE, %al
    movl %eax, %cr0
    pushw %cs:host_seg
    pushw $.Lrm\@
    lretw
.Lrm\@:
    movw %cs, %ax
    movw %ax, %ss
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
.endm

/* ==== real mode ============================================================ */
    .section .text16, "ax"
    .code16

/* What INT 2Fh AX=1687h would answer for the built-in host; the startup
   calls it directly (the host is the program's own, nobody else may find
   it). In: CL = processor type. */
    .globl host_probe
host_probe:
    movb %cl, host_cpu
    xorw %ax, %ax
    movw $DPMI_1687_32BIT, %bx
    movw $DPMI_VERSION_090, %dx
    xorw %si, %si                   # no private paragraphs: the state is in the image
    movw %cs, %di
    movw %di, %es
    movw $host_entry, %di
    ret

/* The mode-switch entry, far-called in real mode with AX = 1. Returns in
   16-bit protected mode, CS/DS/SS = selectors for the caller's CS/DS/SS,
   ES = the PSP's, the other registers and IF as they were, CF clear; or in
   real mode with CF set and host_failure saying why. */
host_entry:
    pushfw
    pushal
    cli
    sgdtl %cs:caller_gdtr           # DOS's, loaded again at the end
    movw %ds, %cs:caller_ds
    movw %ss, %cs:caller_ss
    movw %sp, %cs:caller_sp
    movw %cs, %bx
    movw %bx, %ds
    movw %bx, host_seg
    movb $DPMI_REFUSE_SWITCH, host_failure
    cmpw $DPMI_SWITCH_32BIT, %ax
    jne entry_failed
    movzwl %bx, %eax
    shll $PARAGRAPH_SHIFT, %eax
    movl %eax, host_base
    movb $DOS_GET_PSP, %ah          # the caller's PSP
    int $INT_DOS
    movw %bx, host_psp
    movw $XMS_INSTALLED_CHECK_AX, %ax
    int $INT_MULTIPLEX
    cmpb $XMS_INSTALLED, %al
    jne 1f
    pushw %es
    movw $XMS_ENTRY_AX, %ax
    int $INT_MULTIPLEX
    movw %bx, xms_entry
    movw %es, xms_entry+2
    popw %es
1:  movb $DPMI_REFUSE_A20, host_failure
    call a20_enable
    jc entry_failed
    movb $DPMI_REFUSE_MEMORY, host_failure
    call memory_take
    jc entry_failed
    call set_bases
    inb $PIC1_MASK, %al
    movb %al, pic_mask_master
    inb $PIC2_MASK, %al
    movb %al, pic_mask_slave
    cli
    movw %ds, %ax
    movw %ax, %ss
    movw $host_stack_top, %sp
    TO_PM
    movl %esp, host_floor
#ifdef TALLOP32_HOST_AS_FOREIGN
    movl %esp, tss + TSS_ESP0
    movl $SEL_DATA32, tss + TSS_SS0
    movw $TSS_BYTES, tss + TSS_IOMAP_BASE
    movw $SEL_TSS, %ax
    ltr %ax
#endif
    cld
    call host_setup
#ifdef TALLOP32_HOST_AS_FOREIGN
    /* Back to the caller at ring 3 through an IRETD: its registers from
       what it pushed, IOPL 0, its stack above its return address. NT off
       first, which DOS may have left on: the IRETD would switch tasks. */
    pushfl
    andl $~FLAGS_NESTED_TASK, (%esp)
    popfl
    movzwl caller_ss, %esi
    shll $PARAGRAPH_SHIFT, %esi
    movzwl caller_sp, %eax
    addl %eax, %esi
    subl host_base, %esi            # the caller's stack as an offset of ours
    movzwl client_ss, %eax
    pushl %eax
    movzwl caller_sp, %eax
    addl $ENTRY_CALLER_BYTES, %eax
    pushl %eax
    movzwl ENTRY_CALLER_FLAGS(%esi), %eax
    andl $~(FLAGS_CARRY | FLAGS_IOPL | FLAGS_NESTED_TASK), %eax
    pushl %eax
    movzwl client_cs, %eax
    pushl %eax
    movzwl ENTRY_CALLER_IP(%esi), %eax
    pushl %eax
    subl $ENTRY_CALLER_FLAGS, %esp  # its PUSHAD, below the flags
    movl %esp, %edi
    movl $ENTRY_CALLER_FLAGS / 4, %ecx
    cld
    rep movsl
    movw client_ds, %dx
    movw client_psp, %si
    movw %dx, %ds
    movw %si, %es
    xorw %ax, %ax
    movw %ax, %fs
    movw %ax, %gs
    popal
    iretl
#else
    /* Back to the caller, on its stack through its new SS: the CS word of
       its return address becomes the selector, the flags it pushed lose CF. */
    movzwl caller_sp, %ebx
    movw client_cs, %cx
    movw client_ds, %dx
    movw client_psp, %si
    movw client_ss, %ax
    movw %ax, %ss
    movl %ebx, %esp
    movw %cx, ENTRY_CALLER_CS(%esp)
    andb $~FLAGS_CARRY, ENTRY_CALLER_FLAGS(%esp)
    movw %dx, %ds
    movw %si, %es
    xorw %ax, %ax
    movw %ax, %fs
    movw %ax, %gs
    popal
    popfw
    lretw
#endif
    .code16

entry_failed:                       # real mode, still on the caller's stack
    call give_back
    movw %sp, %bp
    orb $FLAGS_CARRY, ENTRY_CALLER_FLAGS(%bp)  # in the flags popped below
    movw caller_ds, %ds
    popal
    popfw
    lretw

/* A20 on: through XMS when it is loaded (it owns the line), else port 92h,
   else the keyboard controller. CF when it stays off. */
a20_enable:
    call a20_is_on
    movb %al, a20_was_on
    testb %al, %al
    jnz 3f
    cmpw $0, xms_entry+2
    je 1f
    movb $XMS_LOCAL_ENABLE_A20, %ah # local: HIMEM counts
    lcallw *xms_entry
    cmpw $XMS_OK, %ax
    jne 4f
    movb $A20_BY_XMS, a20_method
    jmp a20_settle
1:  inb $PORT92, %al
    orb $PORT92_A20, %al
    andb $~PORT92_RESET, %al        # would reset the machine
    outb %al, $PORT92
    movb $A20_BY_PORT92, a20_method
    call a20_settle
    jnc 3f
    call kbc_wait
    movb $KBC_WRITE_OUTPUT, %al
    outb %al, $KBC_COMMAND
    call kbc_wait
    movb $KBC_OUTPUT_A20_ON, %al
    outb %al, $KBC_DATA
    call kbc_wait
    movb $A20_BY_KBC, a20_method
/* CF when A20 is still off after a while (the keyboard controller is slow). */
a20_settle:
    movw $A20_SETTLE_TRIES, %cx
2:  call a20_is_on
    testb %al, %al
    jnz 3f
    loop 2b
4:  stc
    ret
3:  clc
    ret

/* AL = 1 when A20 is on: 0000:A20_PROBE_LOW and FFFF:A20_PROBE_HIGH are
   distinct bytes. */
a20_is_on:
    pushw %ds
    pushw %es
    pushw %cx
    pushw %dx
    pushfw
    cli
    xorw %ax, %ax
    movw %ax, %ds
    decw %ax
    movw %ax, %es
    movb A20_PROBE_LOW, %cl
    movb %es:A20_PROBE_HIGH, %ch
    movb $0x00, A20_PROBE_LOW
    movb $0xff, %es:A20_PROBE_HIGH
    movb A20_PROBE_LOW, %dl
    movb %ch, %es:A20_PROBE_HIGH
    movb %cl, A20_PROBE_LOW
    xorb %al, %al
    cmpb $0xff, %dl
    je 1f
    incb %al
1:  popfw
    popw %dx
    popw %cx
    popw %es
    popw %ds
    ret

kbc_wait:
    pushw %cx
    pushw %ax
    xorw %cx, %cx
1:  inb $KBC_STATUS, %al
    testb $KBC_STATUS_INPUT_FULL, %al
    loopnz 1b
    popw %ax
    popw %cx
    ret

/* Extended memory for 0501h. With XMS each block is an XMS block of its
   own, allocated and locked when the client asks (host_int31.cpp), so that
   the host holds no more than the client's blocks: here only check that
   there is some. Without XMS, the INT 15h memory above the HMA, taken raw:
   ext_lo and ext_hi, whole pages. CF when there is none. */
memory_take:
    cmpw $0, xms_entry+2
    je 2f
    movb $XMS_QUERY_FREE, %ah       # largest free block, KiB
    xorw %bx, %bx
    lcallw *xms_entry
    cmpw $DPMI_START_MIN_EXTENDED_KIB, %ax
    jb 8f
    clc
    ret
2:  call int15_extended_kib
    cmpl $DPMI_START_MIN_EXTENDED_KIB + DPMI_START_HMA_KIB, %eax
    jb 8f
    shll $10, %eax                  # KiB as bytes
    leal MIB(%eax), %edx
    movl $MIB + DPMI_START_HMA_KIB * 1024, %eax
3:  addl $PAGE_BYTES - 1, %eax
    andw $-PAGE_BYTES & 0xffff, %ax
    movl %eax, ext_lo
    andw $-PAGE_BYTES & 0xffff, %dx
    movl %edx, ext_hi
    clc
    ret
8:  stc
    ret

/* EAX = KiB of extended memory by INT 15h: E801h (with what lies above
   16 MiB when 1-16 MiB is whole), else 88h; 0 when neither answers. */
    .globl int15_extended_kib
int15_extended_kib:
    pushw %bx
    pushw %cx
    pushw %dx
    movw $BIOS_E801_AX, %ax
    xorw %bx, %bx
    xorw %cx, %cx
    xorw %dx, %dx
    int $INT_BIOS_SYSTEM
    jc 2f
    testw %ax, %ax
    jnz 1f
    movw %cx, %ax                   # some BIOSes answer in CX/DX
    movw %dx, %bx
1:  cmpw $BIOS_E801_BELOW_16M_KIB, %ax
    movzwl %ax, %eax
    jne 3f
    movzwl %bx, %ebx
    shll $BIOS_E801_BLOCK_SHIFT, %ebx
    addl %ebx, %eax
3:  testl %eax, %eax
    jnz 4f
2:  movb $BIOS_EXTENDED_SIZE, %ah
    int $INT_BIOS_SYSTEM
    movzwl %ax, %eax
    jnc 4f
    xorl %eax, %eax
4:  popw %dx
    popw %cx
    popw %bx
    ret

/* Descriptor bases: the image's linear address, the LDT's and the host
   stack's; the tables' registers. */
set_bases:
    movl host_base, %eax
    movw $gdt + SEL_CODE32, %bx
    movw $(SEL_LDT - SEL_CODE32) / DESCRIPTOR_BYTES, %cx
1:  call put_base
    addw $DESCRIPTOR_BYTES, %bx
    loop 1b
    movl host_base, %eax
    addl $ldt, %eax
    movw $gdt + SEL_LDT, %bx
    call put_base
    movl host_base, %eax
    addl $host_stack, %eax
    movw $gdt + SEL_HSTACK, %bx
    call put_base
    movl host_base, %eax
    movw $gdt + SEL_REFLECT, %bx
    call put_base
#ifdef TALLOP32_HOST_AS_FOREIGN
    movl host_base, %eax
    movw $gdt + SEL_RING3_CODE, %bx
    call put_base
    movl host_base, %eax
    addl $tss, %eax
    movw $gdt + SEL_TSS, %bx
    call put_base
#endif
    movl host_base, %eax
    addl $gdt, %eax
    movl %eax, host_gdtr + 2
    movl host_base, %eax
    addl $idt, %eax
    movl %eax, host_idtr + 2
    ret

put_base:                           # BX = descriptor, EAX = base
    movw %ax, DESC_BASE_0_15(%bx)
    rorl $16, %eax
    movb %al, DESC_BASE_16_23(%bx)
    movb %ah, DESC_BASE_24_31(%bx)
    rorl $16, %eax
    ret

/* Real mode, DS = our segment: A20 as it was (the XMS blocks went back in
   host_exit). */
give_back:
    cmpb $0, a20_was_on
    jne 5f
    cmpb $A20_BY_XMS, a20_method
    jne 3f
    movb $XMS_LOCAL_DISABLE_A20, %ah
    lcallw *xms_entry
3:  cmpb $A20_BY_PORT92, a20_method
    jne 4f
    inb $PORT92, %al
    andb $~(PORT92_A20 | PORT92_RESET), %al
    outb %al, $PORT92
4:  cmpb $A20_BY_KBC, a20_method
    jne 5f
    call kbc_wait
    movb $KBC_WRITE_OUTPUT, %al
    outb %al, $KBC_COMMAND
    call kbc_wait
    movb $KBC_OUTPUT_A20_OFF, %al
    outb %al, $KBC_DATA
    call kbc_wait
5:  ret

/* ---- real-mode interrupt stubs --------------------------------------------
   One per hardware vector the client sees (08h-0Fh, 70h-77h), in the IVT at
   that vector and, for the master, at MASTER_BASE + n where its IRQs now
   arrive. Without a protected-mode handler the vector's real-mode handler
   runs as if nothing had moved (rm_vectors: what 0201h sets); with one, to
   protected mode and back. */
.irp i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
rm_hw\i:
    testw $(1 << \i), %cs:hw_hooked
    jnz 1f
    ljmpw *%cs:rm_vectors + IVT_ENTRY_BYTES * \i
1:  pushw $\i
    jmp rm_irq_to_pm
.endr

/* [SP] = the stub's index, then the interrupted IP, CS, FLAGS; IF = 0. On
   our stack (an IRQ inside a call the host made on it) this goes on below
   SP; from any other stack it moves to ours at host_floor, below
   everything in use there. */
rm_irq_to_pm:
    pushw %ax
    pushw %bx
    movw %ss, %ax
    movw %sp, %bx
    cmpw %cs:host_seg, %ax
    jne 1f
    cmpw $host_stack, %bx
    jb 1f
    cmpw $host_stack_top, %bx
    jbe 2f
1:  movw %cs:host_seg, %ss
    movw %cs:host_floor, %sp
2:  pushw %ax                       # the interrupted SS:SP, for LSS
    pushw %bx
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %ax, %es
    movzwl %es:4(%bx), %ecx         # the stub's index, above AX and BX
    TO_PM
    pushl %ecx
    call host_rm_irq
    addl $4, %esp
    TO_RM
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    movw %sp, %bx
    lssw %ss:(%bx), %sp
    popw %bx
    popw %ax
    addw $2, %sp
    iret

/* INT 23h while the host runs (until the client sets its own): DOS's
   Ctrl-C end of the program, through the host's restore instead. */
    .globl rm_break, rm_critical
rm_break:
    cli
    movw %cs:host_seg, %ax
    movw %ax, %ss
    movw %cs:host_floor, %sp
    TO_PM
    pushl $1                        # abnormal
    pushl $EXIT_BREAK
    call host_exit
    .code16
/* INT 24h: fail the call; DOS's own handler could end the program with
   the machine still ours. */
rm_critical:
    movb $CRITICAL_ERROR_FAIL, %al
    iret

/* The XMS driver for the protected-mode host (host_int31.cpp): rm_call
   calls its targets as interrupt handlers, the driver wants a far call. */
    .globl xms_trampoline
xms_trampoline:
    lcallw *%cs:xms_entry
    iret

/* ==== 32-bit protected mode ================================================ */
    .text
    .code32

/* void rm_call(RmCall* c): calls c->target (seg:off) in real mode as an
   interrupt handler (an IRET frame with c->frame_flags, then c->words words
   from c->words_at above it), with the registers of c->r, on the stack
   c->ss:c->sp or, when both are 0, on the host stack; writes EDI..EAX,
   FLAGS, ES, DS, FS, GS back. Re-entrant: an IRQ during the call may make
   another. IF as it was. */
    .globl rm_call
rm_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushfl
    cli
    movl 24(%esp), %ebx             # c, above what was pushed and the return address
    pushl host_floor
    pushl rmc_host_sp
    pushl %ebx
    movl %esp, rmc_host_sp
    leal -HOST_STACK_RESERVE(%esp), %eax
    movl %eax, host_floor
    TO_RM
    movw %sp, %bp
    movw (%bp), %bx
    movw RMC_SS(%bx), %ax
    movw RMC_SP(%bx), %dx
    movw %ax, %cx
    orw %dx, %cx
    jnz 1f
    movw %ss, %ax
    movw %sp, %dx
1:  movw %ax, %ss
    movw %dx, %sp
    movw RMC_WORDS(%bx), %cx
    movw RMC_WORDS_AT(%bx), %si
    addw %cx, %si
    addw %cx, %si
    jcxz 3f
2:  subw $2, %si
    pushw (%si)
    loop 2b
3:  pushw RMC_FRAME_FLAGS(%bx)
    pushw %cs
    pushw $rmc_return
    pushw RMC_TARGET + 2(%bx)
    pushw RMC_TARGET(%bx)
    movw RMR_ES(%bx), %es
    movw RMR_FS(%bx), %fs
    movw RMR_GS(%bx), %gs
    pushw RMR_DS(%bx)
    movl RMR_EDI(%bx), %edi
    movl RMR_ESI(%bx), %esi
    movl RMR_EBP(%bx), %ebp
    movl RMR_EDX(%bx), %edx
    movl RMR_ECX(%bx), %ecx
    movl RMR_EAX(%bx), %eax
    movl RMR_EBX(%bx), %ebx
    popw %ds
    lretw                           # into the target, IF = 0 as INT leaves it

/* The target's IRET (or RETF 2) comes here, IF perhaps on: pending IRQs
   have just been taken in real mode. The registers go on the stack in the
   order of the record and are copied into it. */
rmc_return:
    pushw %gs
    pushw %fs
    pushw %ds
    pushw %es
    pushfw
    cli
    pushal
    movw %ss, %ax
    movw %ax, %ds
    movw %sp, %si
    movw %cs, %ax
    movw %ax, %es
    movw %cs:rmc_host_sp, %di
    movw %es:(%di), %di
    cld
    movw $RM_REGS_OUT / 2, %cx
    rep movsw
    movw %ax, %ss
    movw %cs:rmc_host_sp, %sp
    TO_PM
    addl $4, %esp
    popl rmc_host_sp
    popl host_floor
    popfl
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

/* [[noreturn]] void host_leave(uint32_t status): PIC, vectors and timer are
   back already; real mode for good, XMS and A20, then DOS. */
    .globl host_leave
host_leave:
    cli
    movl 4(%esp), %eax
    movb %al, exit_status
    movl $host_stack_top, %esp
    TO_RM
    lgdtl caller_gdtr               # not ours, whose memory DOS gets back
    call give_back
    movb $DOS_EXIT, %ah
    movb exit_status, %al
    int $INT_DOS
    .code32

/* ---- protected-mode entry stubs -------------------------------------------
   256 four-byte stubs: push the vector (sign-extended, masked below), jump
   to the tail of their block of 16. They are the IDT's gates (the CPU
   pushed an error code for exceptions 08h and 0Ah-0Eh) and, called through
   SEL_REFLECT, the default protected-mode handlers 0204h hands out, which
   send the interrupt to real mode: CS tells the two apart. */
idt_error_tail:
    pushl %eax
    movw %cs, %ax
    cmpw $SEL_REFLECT, %ax
    popl %eax
    je common_plain                 # a call: no error code
    jmp common_error
    .globl idt_stubs, idt_stubs_end
idt_stubs:
    .set vec, 0
    .rept VECTORS / STUBS_PER_BLOCK
    .rept STUBS_PER_BLOCK
    .byte OPCODE_PUSH_IMM8, vec
    .if (vec == VECTOR_DOUBLE_FAULT) || ((vec >= VECTOR_INVALID_TSS) && (vec <= VECTOR_PAGE_FAULT))
    jmp idt_error_tail
    .else
    jmp 1f
    .endif
    .set vec, vec + 1
    .endr
1:  .byte OPCODE_JMP_REL32          # also where rel8 would reach
    .long common_plain - . - 4
    .endr
idt_stubs_end:

common_plain:
    pushl (%esp)                    # the vector goes one down, the error code is 0
    movl $0, 4(%esp)
common_error:
    andl $0xff, (%esp)
/* The frame (struct Frame) is built on the interrupted stack, which can be
   anything: a client's, the startup's 16-bit one, the host stack or its
   alias. It is copied to the host stack (below the interrupted ESP when it
   is that stack, else at host_floor), host_dispatch works on the copy, the
   copy goes back, and a far return leaves through host_iret or into the
   client's handler of a software interrupt (and CS is SEL_CODE32 again). (On a 16-bit stack the upper
   half of ESP must be 0, as the mode-switch entry leaves it.) */
common:
    pushal
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    movw %cs, %ax
    cmpw $SEL_REFLECT, %ax
    jne 5f
    orl $FRAME_REFLECT, FRAME_VECTOR(%esp)
5:  movw $SEL_DATA32, %ax
    movw %ax, %es
    movw %ss, %dx
    movzwl %dx, %edx
    movl %esp, %esi
    larl %edx, %eax
    testl $LAR_BIG, %eax            # a 32-bit stack?
    jnz 1f
    movzwl %si, %esi
1:  movl %esi, %edi
    cmpw $SEL_DATA32, %dx
    je 3f
    cmpw $SEL_HSTACK, %dx
    jne 2f
    addl $host_stack, %edi
    jmp 3f
2:  movl %es:host_floor, %edi
3:  subl $FRAME_BYTES, %edi
    movl %edi, %ebx
    movw %dx, %ds
    movl $FRAME_DWORDS, %ecx
    cld
    rep movsl
    movl %esp, %es:FRAME_STACK_ESP(%ebx)
    movl %edx, %es:FRAME_STACK_SS(%ebx)
    leal -FRAME_DWORDS * 4(%esi), %eax
    movl %eax, %es:FRAME_STACK_OFFSET(%ebx)
    movw %es, %ax
    movw %ax, %ss
    movl %ebx, %esp
    movw %ax, %ds
    pushl %esp
    call host_dispatch
    addl $4, %esp
    testl %eax, %eax
    jnz 4f
    movl $host_iret, FRAME_VECTOR(%esp)
    movl $SEL_CODE32, FRAME_ERROR(%esp)
4:  movl %esp, %esi
    movl FRAME_STACK_OFFSET(%esp), %edi
    movw FRAME_STACK_SS(%esp), %es
    movl $FRAME_DWORDS, %ecx
    rep movsl
    lssl FRAME_STACK_ESP(%esp), %esp
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popal
    lretl
host_iret:
    iretl

/* What call_client and call_exception keep of the C caller's (the
   registers it may expect back), and their first two arguments: the
   handler's offset into EAX, its selector into EDX. */
.macro HANDLER_CALL_ENTER
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax             # above what was pushed and the return address
    movl 24(%esp), %edx
.endm
.macro HANDLER_CALL_LEAVE
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
.endm

#ifdef TALLOP32_HOST_AS_FOREIGN
/* The client's handlers run at ring 3, as under another host: an IRETD
   into them from here, on SEL_HSTACK (the host stack from its own base,
   at ring 3), IF = 0, IOPL 0, the data segment registers null. They return
   into ring3_return, whose upcall (host_dispatch) gets back here through
   ring3_resume: the innermost call's place on the stack is ring0_resume,
   and the ring-0 stack that an interrupt from ring 3 comes in on (the TSS's
   ESP0) is host_floor, below what the handler may push before it moves to
   a stack of its own. */
    .set FAR_RETURN_BYTES, 8
    .set EXCEPTION_FRAME_DWORDS, 6

/* Pushes what ring3_resume comes back to (the label \back): host_floor,
   ESP0 and ring0_resume as they were, then \back, and sets ring0_resume. */
.macro RING3_CALL_SAVE back
    pushl host_floor
    pushl tss + TSS_ESP0
    pushl ring0_resume
    pushl $\back
    movl %esp, ring0_resume
.endm

/* ECX = where the handler's stack starts, EAX:EDX = its offset and
   selector: host_floor and ESP0 below that, then the IRETD into it. */
.macro RING3_ENTER
    leal -HOST_STACK_RESERVE(%ecx), %ebp
    movl %ebp, host_floor
    movl %ebp, tss + TSS_ESP0
    pushfl
    popl %ebx
    andl $~(FLAGS_IOPL | FLAGS_NESTED_TASK), %ebx
    pushl %ebx                      # NT set by real-mode code would make
    popfl                           # the IRETD a task switch
    movl %ebp, %esp
    subl $host_stack, %ecx
    pushl $SEL_HSTACK | CLIENT_RPL
    pushl %ecx
    pushl %ebx
    pushl %edx
    pushl %eax
    xorl %ebx, %ebx
    movw %bx, %ds
    movw %bx, %es
    movw %bx, %fs
    movw %bx, %gs
    iretl
.endm

/* Back from ring3_resume: the host's segments, what RING3_CALL_SAVE
   pushed above \back given back. */
.macro RING3_CALL_RESTORE
    movw $SEL_DATA32, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    popl ring0_resume
    popl tss + TSS_ESP0
    popl host_floor
.endm

/* void call_client(uint32_t offset, uint32_t selector): the client's
   handler of a hardware interrupt, called as the CPU would (an IRETD
   frame that leads back here). */
    .globl call_client
call_client:
    HANDLER_CALL_ENTER
    RING3_CALL_SAVE 1f
    leal -IRETD_FRAME_BYTES(%esp), %ecx
    movl $ring3_return, (%ecx)
    movl $SEL_RING3_CODE | CLIENT_RPL, 4(%ecx)
    pushfl
    popl 8(%ecx)                    # IF = 0
    RING3_ENTER
1:  RING3_CALL_RESTORE
    HANDLER_CALL_LEAVE

/* void call_exception(uint32_t offset, uint32_t selector, ExceptionFrame* x):
   the client's exception handler, called as DPMI 0.9 has it: a far return
   address above a copy of *x (error code, EIP, CS, EFLAGS, ESP, SS), which
   it may change and which is copied back. */
    .globl call_exception
call_exception:
    HANDLER_CALL_ENTER
    movl 28(%esp), %esi             # x
    RING3_CALL_SAVE 1f
    leal -EXCEPTION_FRAME_DWORDS * 4(%esp), %edi
    movl $EXCEPTION_FRAME_DWORDS, %ecx
    cld
    rep movsl
    leal -EXCEPTION_FRAME_DWORDS * 4 - FAR_RETURN_BYTES(%esp), %ecx
    movl $ring3_return, (%ecx)
    movl $SEL_RING3_CODE | CLIENT_RPL, 4(%ecx)
    RING3_ENTER
1:  movl ring0_resume, %esi        # the copy, below what RING3_CALL_SAVE pushed
    subl $EXCEPTION_FRAME_DWORDS * 4, %esi
    movl 40(%esp), %edi             # x, above those and call_exception's own
    movl $EXCEPTION_FRAME_DWORDS, %ecx
    cld
    rep movsl
    RING3_CALL_RESTORE
    HANDLER_CALL_LEAVE

/* [[noreturn]] void ring3_resume(): from the upcall of ring3_return, back
   into the innermost call_client or call_exception. */
    .globl ring3_resume
ring3_resume:
    movl ring0_resume, %esp
    ret

/* The ring-3 stubs, called through SEL_RING3_CODE: one per vector, the
   default handler 0204h gives (and 0202h for an exception), and the
   return from a client's handler. Each is an upcall; host_dispatch tells
   them apart by where it came from. */
    .globl ring3_stubs, ring3_return
ring3_stubs:                        # the vectors', then the exceptions'
    .rept VECTORS + EXCEPTION_VECTORS
    int $VECTOR_HOST_UPCALL
    .rept RING3_STUB_BYTES - INT_IMM8_BYTES
    nop
    .endr
    .endr
ring3_return:
    int $VECTOR_HOST_UPCALL

#else
/* void call_client(uint32_t offset, uint32_t selector): the client's
   handler of a hardware interrupt, called as the CPU would (IF = 0, an
   IRETD frame that comes back here) on the host stack seen through
   SEL_HSTACK, whose base is not the client's: a handler must move to a
   stack of its own. The data segment registers are null; it loads its own. */
    .globl call_client
call_client:
    HANDLER_CALL_ENTER
    pushl host_floor
    leal -HOST_STACK_RESERVE(%esp), %ecx
    movl %ecx, host_floor
    movl %esp, %ecx
    subl $host_stack, %ecx
    movw $SEL_HSTACK, %bx
    movw %bx, %ss
    movl %ecx, %esp
    pushfl
    pushl $SEL_CODE32
    pushl $1f
    pushl %edx
    pushl %eax
    xorl %ebx, %ebx
    movw %bx, %ds
    movw %bx, %es
    movw %bx, %fs
    movw %bx, %gs
    lretl
1:  movw $SEL_DATA32, %ax
    movw %ax, %ss
    addl $host_stack, %esp
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    popl host_floor
    HANDLER_CALL_LEAVE

#endif

/* ==== data ================================================================= */
    .data
    .balign 8
    .globl gdt
gdt:
    .quad 0
    .word 0xffff, 0
    .byte 0, DESC_CODE, DESC_FLAT, 0    # SEL_CODE32
    .word 0xffff, 0
    .byte 0, DESC_DATA, DESC_FLAT, 0    # SEL_DATA32
    .word 0xffff, 0
    .byte 0, DESC_CODE, DESC_SMALL, 0   # SEL_CODE16
    .word 0xffff, 0
    .byte 0, DESC_DATA, DESC_SMALL, 0   # SEL_DATA16
    .word LDT_ENTRIES * DESCRIPTOR_BYTES - 1, 0
    .byte 0, DESC_LDT, DESC_SMALL, 0    # SEL_LDT
    .word HOST_STACK_BYTES - 1, 0
    .byte 0, DESC_DATA | CLIENT_DPL, DESC_BIG, 0    # SEL_HSTACK
    .word 0xffff, 0
    .byte 0, DESC_CODE, DESC_FLAT, 0    # SEL_REFLECT
#ifdef TALLOP32_HOST_AS_FOREIGN
    .word TSS_BYTES - 1, 0
    .byte 0, DESC_TSS, DESC_SMALL, 0    # SEL_TSS
    .word 0xffff, 0
    .byte 0, DESC_CODE | DESC_DPL_RING3, DESC_FLAT, 0  # SEL_RING3_CODE
#endif
gdt_end:
    .balign 4
    .word 0
host_gdtr:  .word gdt_end - gdt - 1
            .long 0
    .word 0
host_idtr:  .word VECTORS * DESCRIPTOR_BYTES - 1
            .long 0
    .word 0
caller_gdtr: .word 0                # the GDTR as the program found it
            .long 0
    .word 0
rm_idtr:    .word VECTORS * IVT_ENTRY_BYTES - 1     # the IVT at 0
            .long 0
    .globl rm_hw_stubs
rm_hw_stubs:
    .word rm_hw0, rm_hw1, rm_hw2, rm_hw3, rm_hw4, rm_hw5, rm_hw6, rm_hw7
    .word rm_hw8, rm_hw9, rm_hw10, rm_hw11, rm_hw12, rm_hw13, rm_hw14, rm_hw15

    .bss
    .globl host_base, host_floor, ext_lo, ext_hi, xms_entry, rm_vectors, host_seg, host_psp
    .globl caller_ds, caller_ss, caller_sp, client_cs, client_ds, client_ss, client_psp
    .globl hw_hooked, pic_mask_master, pic_mask_slave, host_cpu, host_failure
    .globl idt, ldt, host_stack, host_stack_top
    .balign 4
host_base:      .skip 4             # linear address of the image (the PSP)
host_floor:     .skip 4             # host stack: below here nothing is in use
rmc_host_sp:    .skip 4             # the innermost rm_call's place on it
ext_lo:         .skip 4             # without XMS: extended memory for 0501h, whole pages
ext_hi:         .skip 4
xms_entry:      .skip 4             # the XMS driver's, segment 0 without one
rm_vectors:     .skip HW_VECTORS * IVT_ENTRY_BYTES  # the real-mode handlers behind rm_hw0-15
host_seg:       .skip 2
host_psp:       .skip 2
caller_ds:      .skip 2
caller_ss:      .skip 2
caller_sp:      .skip 2
client_cs:      .skip 2             # the selectors the entry returns
client_ds:      .skip 2
client_ss:      .skip 2
client_psp:     .skip 2
hw_hooked:      .skip 2             # bit n: rm_hw<n>'s vector has a PM handler
pic_mask_master: .skip 1
pic_mask_slave: .skip 1
host_cpu:       .skip 1
host_failure:   .skip 1             # DPMI_REFUSE_* when the entry fails
a20_was_on:     .skip 1
a20_method:     .skip 1             # A20_BY_*
exit_status:    .skip 1
#ifdef TALLOP32_HOST_AS_FOREIGN
    .balign 4
ring0_resume:   .skip 4             # the innermost ring-3 call's place on the host stack
tss:            .skip TSS_BYTES
#endif
    .balign 16
idt:            .skip VECTORS * DESCRIPTOR_BYTES
ldt:            .skip LDT_ENTRIES * DESCRIPTOR_BYTES
host_stack:     .skip HOST_STACK_BYTES
host_stack_top:

    .section .note.GNU-stack,"",@progbits
