// The real-mode services the built-in host calls or stands in for: DOS's,
// the XMS driver's, the BIOS's INT 15h memory sizes, and DPMI's own numbers
// it answers with. Macros, so that host_switch.S includes this file as well
// as the C++. A function number in AH is the name; with its AL the name ends
// in _AX.
#pragma once

// Interrupts.
#define INT_DOS_TERMINATE 0x20
#define INT_DOS 0x21
#define INT_CTRL_BREAK_EXIT 0x23  // where DOS goes on Ctrl-C
#define INT_CRITICAL_ERROR 0x24
#define INT_BIOS_SYSTEM 0x15
#define INT_MULTIPLEX 0x2F
#define INT_DPMI 0x31

// INT 21h, AH:
#define DOS_TERMINATE 0x00
#define DOS_KEEP 0x31  // terminate and stay resident
#define DOS_WRITE 0x40
#define DOS_ALLOCATE 0x48
#define DOS_FREE 0x49
#define DOS_EXIT 0x4C
#define DOS_GET_PSP 0x62
#define DOS_STDOUT 1
// What an INT 24h handler answers in AL: fail the call.
#define CRITICAL_ERROR_FAIL 3
// The PSP's word with the environment's segment; a memory block's arena
// header, the paragraph before it, has the block's size in paragraphs here.
#define PSP_ENVIRONMENT 0x2C
#define ARENA_PARAGRAPHS 3
#define PARAGRAPH_BYTES 16
#define PARAGRAPH_SHIFT 4

// INT 2Fh, the XMS driver's installation check and entry point.
#define XMS_INSTALLED_CHECK_AX 0x4300
#define XMS_INSTALLED 0x80   // in AL
#define XMS_ENTRY_AX 0x4310  // ES:BX = the driver's entry
// XMS functions (AH, far-called at the entry); AX = XMS_OK on success.
#define XMS_LOCAL_ENABLE_A20 0x05
#define XMS_LOCAL_DISABLE_A20 0x06
#define XMS_QUERY_FREE 0x08  // AX = the largest free block, DX = all of it, KiB
#define XMS_ALLOCATE 0x09    // DX KiB; DX = the handle
#define XMS_FREE 0x0A
#define XMS_LOCK 0x0C  // DX:BX = the physical address
#define XMS_UNLOCK 0x0D
#define XMS_REALLOCATE 0x0F  // BX KiB
#define XMS_OK 1

// INT 15h, extended memory above 1 MiB in KiB: E801h (AX, or CX, to
// 16 MiB; BX, or DX, in 64 KiB blocks above), else AH = 88h.
#define BIOS_E801_AX 0xE801
#define BIOS_E801_BELOW_16M_KIB 0x3C00  // 1 to 16 MiB, whole
#define BIOS_E801_BLOCK_SHIFT 6         // 64 KiB blocks as KiB
#define BIOS_EXTENDED_SIZE 0x88

// DPMI: what the host says of itself (INT 2Fh AX=1687h, INT 31h 0400h).
#define DPMI_VERSION_090 0x005A
#define DPMI_1687_32BIT 0x0001    // BX: 32-bit clients
#define DPMI_SWITCH_32BIT 0x0001  // AX at the mode-switch entry: the client is 32-bit
#define DPMI_0400_32BIT 0x0001    // BX: a 32-bit host
#define DPMI_0400_NO_V86 0x0002   // BX: interrupts reflected to real mode
