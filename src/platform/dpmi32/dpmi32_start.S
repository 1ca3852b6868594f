/* TALLOP32's startup: from DOS's real mode into the 32-bit DPMI client.

   DOS loads the .COM at PSP:0100h with CS = DS = ES = SS = the PSP. In real
   mode the startup
     - checks that the image (code, data, .bss and stacks, up to
       __program_paragraphs) fits the block DOS gave, clears .bss, moves to
       its own stack and shrinks the block (4Ah) so that DOS memory is left
       for the host and for DPMI 0100h;
     - keeps what the client needs from real mode (dpmi32_start.h);
     - gathers the facts: the processor (8086-safe flag tests first), V86
       mode (SMSW), a DPMI host (INT 2Fh AX=1687h) and its 32-bit bit, XMS
       (INT 2Fh AX=4300h) and its largest free block, or else INT 15h and
       whether an EMS driver may hold the memory INT 15h does not report;
     - reads the decision from dpmi_start_table (start_decision.h), which
       the 8086 can do: a refusal prints its one line and exits with status
       1, nothing changed;
     - takes the resident host's mode-switch entry, or the built-in host's
       (host_probe answers as INT 2Fh AX=1687h would), allocates the host's
       private paragraphs (48h) and calls the entry with AX = 1.
   In 16-bit protected mode (CS, DS, SS = the host's selectors for our
   segment, ES = the PSP's) it allocates the code and data descriptors
   (0000h, 0003h), gives them base = the PSP's linear address (0007h), the
   access of 32-bit code and data with DPL = CPL (0009h) and 4 GiB limits
   (0008h), and far-returns into 32-bit code, which loads DS = ES = SS, runs
   the constructors and calls dpmi32_main(). */
#include "start_decision.h"
#include "cpu_386.inc"

    .set STACK_BYTES, 8192

    .code16
    .section .startup, "ax"
    .globl _start
_start:
    cld
    movw %cs, %ax
    movw 2, %bx                     # PSP: the first segment past our block
    subw %ax, %bx
    cmpw $__program_paragraphs, %bx
    jae 1f
    movb $DPMI_REFUSE_DOS_MEMORY, %al
    jmp refuse
1:  cli                             # the stack DOS gave may lie in .bss
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw $dpmi_stack_top, %sp
    sti
    movw $__program_paragraphs, %bx # ES = PSP
    movb $0x4a, %ah
    int $0x21
    movw %cs, dpmi_psp_segment
    movw 0x2c, %ax
    movw %ax, dpmi_env_segment

    /* The facts, as DPMI_FACT_* bits in BP. */
    xorw %bp, %bp
    call cpu_type
    movb %al, cpu_type_found
    cmpb $3, %al
    jb decide                       # no 32-bit instruction before this
    orw $DPMI_FACT_386, %bp
    movzwl dpmi_psp_segment, %eax
    shll $4, %eax
    movl %eax, dpmi_image_base
    smsw %ax
    testb $1, %al
    jz 1f
    orw $DPMI_FACT_V86, %bp
1:  movw $0x1687, %ax
    int $0x2f
    testw %ax, %ax
    jnz 2f
    orw $DPMI_FACT_HOST, %bp
    testb $1, %bl
    jz 2f
    orw $DPMI_FACT_HOST32, %bp
    movw %di, host_entry
    movw %es, host_entry+2
    movw %si, host_paragraphs
2:  movw $0x4300, %ax               # XMS: its memory, or none of it
    int $0x2f
    cmpb $0x80, %al
    jne 3f
    movw $0x4310, %ax
    int $0x2f
    movw %bx, xms_entry
    movw %es, xms_entry+2
    movb $0x08, %ah                 # largest free block, KiB
    xorw %bx, %bx
    lcallw *xms_entry
    cmpw $DPMI_START_MIN_EXTENDED_KIB, %ax
    jb decide
    jmp 4f
3:  call ems_check
    call int15_extended_kib
    cmpl $DPMI_START_MIN_EXTENDED_KIB + DPMI_START_HMA_KIB, %eax
    jb decide
4:  orw $DPMI_FACT_MEMORY, %bp

decide:
    movw %cs, %ax
    movw %ax, %es
    movw %bp, %bx
    movb dpmi_start_table(%bx), %al
    cmpb $DPMI_START_RESIDENT, %al
    je 5f
    cmpb $DPMI_START_BUILTIN, %al
    jne refuse
    movb cpu_type_found, %cl
    call host_probe
    movw %di, host_entry
    movw %es, host_entry+2
    movw %si, host_paragraphs
    movb $1, dpmi_builtin_host
5:  movw host_paragraphs, %bx
    testw %bx, %bx
    jz 6f
    movb $0x48, %ah
    int $0x21
    movw %ax, %es
    movb $DPMI_REFUSE_DOS_MEMORY, %al
    jc refuse
6:  movw $1, %ax                    # a 32-bit client
    lcallw *host_entry
    jnc protected16
    movb $DPMI_REFUSE_SWITCH, %al
    cmpb $0, dpmi_builtin_host
    je refuse
    movb host_failure, %al          # the built-in host says why

/* AL = the outcome; real mode, DS = our segment, any processor. */
refuse:
    xorb %ah, %ah
    movw %ax, %bx
    shlw $1, %bx
    shlw $1, %bx
    movw dpmi_start_texts(%bx), %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c01, %ax
    int $0x21

/* AL = 0 below a 386 (cpu_386.inc), else 3, 4 or the CPUID family (at most
   6): the AC flag is fixed on a 386; the ID flag says CPUID is there. */
cpu_type:
    jump_below_386 2f
    movl $0x40000, %edx             # AC
    call flips
    movb $3, %al
    jz 3f
    movl $0x200000, %edx            # ID
    call flips
    movb $4, %al
    jz 3f
    movl $1, %eax
    cpuid
    shrw $8, %ax
    andb $0x0f, %al
    cmpb $6, %al
    jbe 3f
    movb $6, %al
3:  ret
2:  pushw %cx
    popfw
    xorb %al, %al
    ret

/* ZF clear when the EFLAGS bits EDX can be flipped; EFLAGS as before. */
flips:
    pushfl
    popl %eax
    movl %eax, %ecx
    xorl %edx, %eax
    pushl %eax
    popfl
    pushfl
    popl %eax
    pushl %ecx
    popfl
    xorl %ecx, %eax
    testl %edx, %eax
    ret

/* DPMI_FACT_EMS into BP when an EMS driver (its device, EMMXXXX0, in front
   of its INT 67h handler) has expanded memory of its own (42h: DX pages). */
ems_check:
    pushw %es
    xorw %ax, %ax
    movw %ax, %es
    movw %es:0x67 * 4 + 2, %ax
    testw %ax, %ax
    jz 1f
    movw %ax, %es
    movw $0x0a, %di
    movw $ems_device, %si
    movw $8, %cx
    repe cmpsb
    jne 1f
    movb $0x42, %ah
    int $0x67
    testb %ah, %ah
    jnz 1f
    testw %dx, %dx
    jz 1f
    orw $DPMI_FACT_EMS, %bp
1:  popw %es
    ret
ems_device: .ascii "EMMXXXX0"

/* The real-mode INT 23h and 1Bh the client may point here: Ctrl-C and
   Ctrl-Break ignored. */
    .globl dpmi_rm_iret
dpmi_rm_iret:
    iret

/* ---- 16-bit protected mode ----------------------------------------------- */
protected16:
    movw %es, dpmi_psp_selector
    movw %cs, %ax
    andb $3, %al
    movb %al, dpmi_cpl
    movb $5, %cl
    shlb %cl, %al
    movb %al, dpl_bits
    xorw %ax, %ax                   # 0000h: two descriptors
    movw $2, %cx
    int $0x31
    jc pm_refuse
    movw %ax, dpmi_code_selector
    movw $0x0003, %ax
    int $0x31
    addw dpmi_code_selector, %ax
    movw %ax, dpmi_data_selector
    movw dpmi_code_selector, %bx
    movb $0x9a, %cl                 # present, code, execute/read
    call set_descriptor
    jc pm_refuse
    movw dpmi_data_selector, %bx
    movb $0x92, %cl                 # present, data, read/write
    call set_descriptor
    jc pm_refuse
    movzwl dpmi_code_selector, %eax
    pushl %eax
    pushl $start32
    lretl

/* BX = selector, CL = access byte without DPL; CF on failure. */
set_descriptor:
    pushw %cx
    movw $0x0007, %ax               # base = the PSP's linear address
    movw dpmi_image_base+2, %cx
    movw dpmi_image_base, %dx
    int $0x31
    popw %cx
    jc 1f
    orb dpl_bits, %cl
    movb $0xc0, %ch                 # page granular, 32-bit
    movw $0x0009, %ax
    int $0x31
    jc 1f
    movw $0x0008, %ax               # limit 4 GiB - 1
    movw $0xffff, %cx
    movw $0xffff, %dx
    int $0x31
1:  ret

/* The refusal from 16-bit protected mode: DOS through 0300h (the text is in
   our segment, so its real-mode address is known), then INT 21h AH=4Ch. */
pm_refuse:
    movw $DPMI_REFUSE_SWITCH * 4, %bx
    movw dpmi_start_texts(%bx), %si
    subw $50, %sp                   # a real-mode call block
    movw %sp, %di
    movw %ss, %ax
    movw %ax, %es
    movw $25, %cx
    xorw %ax, %ax
    rep stosw
    movw %sp, %di
    movb $0x09, 0x1d(%di)           # AH
    movw %si, 0x14(%di)             # DX
    movw dpmi_psp_segment, %ax
    movw %ax, 0x24(%di)             # DS
    movw $0x0300, %ax
    movw $0x21, %bx
    xorw %cx, %cx
    movzwl %di, %edi
    int $0x31
    movw $0x4c01, %ax
    int $0x21

/* ---- 32-bit protected mode ----------------------------------------------- */
    .code32
start32:
    movw %cs:dpmi_data_selector, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $dpmi_stack_top, %esp
    xorl %ebp, %ebp
    cld
    movl $__init_array_start, %ebx
1:  cmpl $__init_array_end, %ebx
    jae 2f
    call *(%ebx)
    addl $4, %ebx
    jmp 1b
2:  call dpmi32_main
3:  jmp 3b

    .data
    .globl dpmi_rm_iret_offset
dpmi_rm_iret_offset: .word dpmi_rm_iret

    .bss
    .globl dpmi_image_base, dpmi_psp_segment, dpmi_env_segment, dpmi_psp_selector
    .globl dpmi_code_selector, dpmi_data_selector, dpmi_cpl, dpmi_builtin_host
    .balign 4
dpmi_image_base:    .skip 4
host_entry:         .skip 4
xms_entry:          .skip 4
dpmi_psp_segment:   .skip 2
dpmi_env_segment:   .skip 2
dpmi_psp_selector:  .skip 2
dpmi_code_selector: .skip 2
dpmi_data_selector: .skip 2
host_paragraphs:    .skip 2
dpmi_cpl:           .skip 1
dpmi_builtin_host:  .skip 1
dpl_bits:           .skip 1
cpu_type_found:     .skip 1
    .balign 16
dpmi_stack:         .skip STACK_BYTES   # real mode, 16-bit and 32-bit code alike
dpmi_stack_top:

    .section .note.GNU-stack,"",@progbits
