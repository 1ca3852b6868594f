// The 386's own structures as the built-in host builds them: selectors,
// descriptors and gates, the FLAGS and CR0 bits it sets, the exception
// vectors and the two instructions its entry stubs are made of. Macros, so
// that host_switch.S includes this file as well as the C++; the bits of a
// descriptor's access and extended bytes are dpmi.h's, which host.h checks
// the bytes here against.
#pragma once

// CR0:
//   -------- -------x  protection enable (PE)
#define CR0_PE 0x01

// FLAGS as a pushed image holds them (dpmi.h names the bits DPMI callers
// test):
//   ----x--- --------  overflow (OF)
//   -------- x-------  sign (SF)
//   -------- -x------  zero (ZF)
//   -------- ---x----  auxiliary carry (AF)
//   -------- -----x--  parity (PF)
//   -------- ------x-  always 1
//   -------- -------x  carry (CF)
//   -x------ --------  nested task (NT)
//   --xx---- --------  I/O privilege level (IOPL)
// and, in EFLAGS's upper half, bit 17: virtual-8086 mode (VM). A host
// gives code in an outer ring none of these three.
#define FLAGS_CARRY 0x0001
#define FLAGS_ALWAYS_ONE 0x0002
#define FLAGS_IOPL 0x3000
#define FLAGS_NESTED_TASK 0x4000
#define FLAGS_VM 0x20000
// What a software interrupt gives back to its caller: OF SF ZF AF PF CF.
#define FLAGS_STATUS 0x08D5

// A selector:
//   xxxxxxxx xxxxx---  the descriptor's index in its table
//   -------- -----x--  table indicator: the LDT (else the GDT)
//   -------- ------xx  requested privilege level (RPL)
#define SELECTOR_RPL 0x0003
#define SELECTOR_LDT 0x0004
#define SELECTOR_INDEX_SHIFT 3

// A segment descriptor, DESCRIPTOR_BYTES bytes:
//   0-1  limit bits 0-15
//   2-3  base bits 0-15
//   4    base bits 16-23
//   5    access (dpmi::ACCESS_*)
//   6    extended bits (dpmi::EXTENDED_*), limit bits 16-19
//   7    base bits 24-31
// An interrupt gate in the IDT, as many bytes:
//   0-1  handler offset bits 0-15
//   2-3  handler selector
//   4    0
//   5    access: present, DPL, system type
//   6-7  handler offset bits 16-31
#define DESCRIPTOR_BYTES 8
#define DESC_LIMIT_0_15 0
#define DESC_BASE_0_15 2
#define DESC_BASE_16_23 4
#define DESC_ACCESS 5
#define DESC_EXTENDED 6
#define DESC_BASE_24_31 7
#define GATE_OFFSET_0_15 0
#define GATE_SELECTOR 2
#define GATE_RESERVED 4
#define GATE_ACCESS 5
#define GATE_OFFSET_16_31 6
// A limit in bytes reaches this far; above, the limit counts 4 KiB pages.
#define DESC_BYTE_LIMIT_MAX 0xFFFFF
#define DESC_PAGE_SHIFT 12
#define PAGE_BYTES 4096

// The access bytes the host gives its descriptors, DPL 0 (host_layout.h's
// CLIENT_DPL added for the client's):
#define DESC_CODE 0x9A            // present, code, readable
#define DESC_DATA 0x92            // present, data, writable
#define DESC_LDT 0x82             // present, system: an LDT
#define DESC_TSS 0x89             // present, system: an available 32-bit TSS
#define DESC_INTERRUPT_GATE 0x8E  // present, system: a 32-bit interrupt gate
// ... with this privilege level in bits 5-6 (DPL: who may use it, or for a
// gate, who may reach it with INT n):
#define DESC_DPL_SHIFT 5
#define DESC_DPL_RING3 0x60
// ... and the extended bytes:
#define DESC_FLAT 0xCF   // pages, 32-bit, limit bits 16-19 all set: with 0FFFFh, 4 GiB
#define DESC_BIG 0x40    // 32-bit (B for a stack), the limit in bytes
#define DESC_SMALL 0x00  // 16-bit, the limit in bytes
// LAR gives the access byte in bits 8-15 and the extended bits in 20-23:
// this one is the B bit, a 32-bit stack.
#define LAR_BIG (DESC_BIG << 16)

// The 32-bit task-state segment, as far as a host without task switches
// uses it: the ring-0 stack that an interrupt from an outer ring switches
// to, and where the I/O permission bitmap starts (at or past the end: none,
// every port traps above IOPL).
#define TSS_ESP0 4
#define TSS_SS0 8
#define TSS_IOMAP_BASE 102
#define TSS_BYTES 104

// Vectors. The CPU's exceptions lie below EXCEPTION_VECTORS; it pushes an
// error code for the double fault and for 0Ah-0Eh (invalid TSS to the page
// fault). The real-mode IVT has a far pointer per vector.
#define VECTORS 256
#define EXCEPTION_VECTORS 0x10
#define VECTOR_NMI 0x02
#define VECTOR_DOUBLE_FAULT 0x08
#define VECTOR_INVALID_TSS 0x0A
#define VECTOR_GENERAL_PROTECTION 0x0D
#define VECTOR_PAGE_FAULT 0x0E
#define IVT_ENTRY_BYTES 4

// The instructions of an entry stub: PUSH imm8 (the vector, sign-extended),
// then JMP rel8 or, at the end of a block, JMP rel32.
#define OPCODE_PUSH_IMM8 0x6A
#define OPCODE_JMP_REL32 0xE9
// INT imm8, two bytes; what an interrupt between code of one ring pushes.
#define INT_IMM8_BYTES 2
#define IRETD_FRAME_BYTES 12
// The port instructions a host that traps them carries out for an outer
// ring: IN AL/eAX from an immediate port or DX, OUT likewise; the operand
// size prefix turns a 32-bit segment's eAX into AX and back.
#define OPCODE_OPERAND_SIZE 0x66
#define OPCODE_IN_IMM_BYTE 0xE4
#define OPCODE_IN_IMM_WORD 0xE5
#define OPCODE_OUT_IMM_BYTE 0xE6
#define OPCODE_OUT_IMM_WORD 0xE7
#define OPCODE_IN_DX_BYTE 0xEC
#define OPCODE_IN_DX_WORD 0xED
#define OPCODE_OUT_DX_BYTE 0xEE
#define OPCODE_OUT_DX_WORD 0xEF
