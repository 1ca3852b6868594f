// The built-in DPMI host's fixed layout, shared by its assembly (host_switch.S,
// which includes this file) and its C++ (host.cpp, host_int31.cpp): the
// selectors of its GDT, the PIC bases it uses, the sizes of its tables and
// stacks, and the byte offsets of the records both sides read.
#pragma once

#include "hw/pc.h"
#include "x86.h"

// GDT selectors (ring 0). Every base except the alias stack's is the image's
// linear address (the PSP), so a link address is the same byte in real mode
// (segment = PSP) and in protected mode.
#define SEL_CODE32 0x08   // 32-bit code, 4 GiB
#define SEL_DATA32 0x10   // 32-bit data, 4 GiB: the host's DS, ES and SS
#define SEL_CODE16 0x18   // 16-bit code, 64 KiB: the way back to real mode
#define SEL_DATA16 0x20   // 16-bit data, 64 KiB: real-mode segment limits
#define SEL_LDT 0x28      // the clients' descriptors
#define SEL_HSTACK 0x30   // the host stack seen from its own base: client handlers run on it
#define SEL_REFLECT 0x38  // SEL_CODE32's twin: the entry stubs called through it reflect
// The client's privilege and what comes with it differ by the host's role:
// host_role.h, in the folder the build gives (as_own/, as_foreign/).

// Where the 8259s deliver while the host runs: the master off the exception
// vectors, the slave where the BIOS put it (hw/pc.h).
#define MASTER_BASE 0x50
#define SLAVE_BASE PIC2_VECTOR_BASE
// The hardware vectors the client sees, one real-mode stub (rm_hw<n>) each:
// IRQ n's of both controllers.
#define HW_VECTORS (2 * PIC_LINES)

#define LDT_ENTRIES 32
#define HOST_STACK_BYTES 6144
// What foreign code started on the host stack may push there before it
// moves to a stack of its own (DOS pushes about 24 bytes).
#define HOST_STACK_RESERVE 256

// The entry frame (struct Frame in host.h): 17 dwords the entry pushed or
// the CPU did, then where they came from.
#define FRAME_DWORDS 17
#define FRAME_VECTOR 48
#define FRAME_ERROR 52
#define FRAME_STACK_ESP 68
#define FRAME_STACK_SS 72
#define FRAME_STACK_OFFSET 76
#define FRAME_BYTES 80
// The entry id's flag for an entry through SEL_REFLECT (the default PM handler).
#define FRAME_REFLECT 0x100

// The caller's stack in the mode-switch entry, which pushed FLAGS and then
// PUSHAD's 32 bytes below the caller's far return address.
#define ENTRY_CALLER_FLAGS 32
#define ENTRY_CALLER_IP 34
#define ENTRY_CALLER_CS 36
#define ENTRY_CALLER_BYTES 38

// The entry stubs (host_switch.S): blocks of STUBS_PER_BLOCK stubs of
// STUB_BYTES each, and a jump of STUB_JUMP_BYTES to the common entry at a
// block's end.
#define STUB_BYTES 4
#define STUBS_PER_BLOCK 16
#define STUB_JUMP_BYTES 5

// The real-mode registers of a call (dpmi::RealModeRegs), which rm_call
// loads and writes back as far as RM_REGS_OUT bytes: EDI..GS.
#define RMR_EDI 0x00
#define RMR_ESI 0x04
#define RMR_EBP 0x08
#define RMR_EBX 0x10
#define RMR_EDX 0x14
#define RMR_ECX 0x18
#define RMR_EAX 0x1C
#define RMR_FLAGS 0x20
#define RMR_ES 0x22
#define RMR_DS 0x24
#define RMR_FS 0x26
#define RMR_GS 0x28
#define RM_REGS_OUT 42

// The real-mode call record (struct RmCall in host.h).
#define RMC_TARGET 52
#define RMC_FRAME_FLAGS 56
#define RMC_WORDS 58
#define RMC_SS 60
#define RMC_SP 62
#define RMC_WORDS_AT 64

// Exit statuses of the ends the host itself makes.
#define EXIT_BREAK 254
#define EXIT_FAULT 255
