// DPMI 0.9's interface as a host and a client both see it: the register
// record of a real-mode call (0300h), the FLAGS bits its callers test, the
// error codes a host gives in AX with the carry flag set, and the access
// bytes of a descriptor (0009h). The built-in host (dpmihost/), the client
// (platform_dpmi.cpp) and the test client (tests/dos/dpmitest.cpp) include
// it.
#pragma once

#include <cstdint>

namespace dpmi {

// The real-mode registers of 0300h-0302h, as the call structure holds them.
struct __attribute__((packed)) RealModeRegs {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(sizeof(RealModeRegs) == 50, "the DPMI 0300h register structure");

// FLAGS:
//   --xx---- --------  I/O privilege level (IOPL): CLI, STI and ports
//                      work at this ring or an inner one
//   ------x- --------  interrupts enabled (IF)
//   -------x --------  single step (TF)
//   -------- -x------  zero (ZF)
//   -------- -------x  carry (CF): a DPMI call failed, AX holds why
constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_ZERO = 0x0040;
constexpr uint16_t FLAG_TRAP = 0x0100;
constexpr uint16_t FLAG_INTERRUPT = 0x0200;
constexpr uint16_t FLAG_IOPL = 0x3000;
constexpr int FLAG_IOPL_SHIFT = 12;

// The errors of DPMI 1.0 that a 0.9 host may give too.
constexpr uint16_t ERROR_UNSUPPORTED = 0x8001;
constexpr uint16_t ERROR_NO_DESCRIPTOR = 0x8011;
constexpr uint16_t ERROR_NO_MEMORY = 0x8013;
constexpr uint16_t ERROR_NO_HANDLE = 0x8016;
constexpr uint16_t ERROR_VALUE = 0x8021;
constexpr uint16_t ERROR_SELECTOR = 0x8022;
constexpr uint16_t ERROR_HANDLE = 0x8023;

// A descriptor's access byte (its byte 5), as 0009h takes it in CL:
//   x-------  present
//   -xx-----  privilege level (DPL)
//   ---x----  code or data (0: a system descriptor or a gate)
//   ----xxxx  type
constexpr uint8_t ACCESS_PRESENT = 0x80;
constexpr uint8_t ACCESS_DPL = 0x60;
constexpr uint8_t ACCESS_DPL_SHIFT = 5;
constexpr uint8_t ACCESS_CODE_OR_DATA = 0x10;
constexpr uint8_t ACCESS_EXECUTABLE = 0x08;     // with ACCESS_CODE_OR_DATA: code, else data
constexpr uint8_t ACCESS_CODE_READABLE = 0x02;  // with ACCESS_EXECUTABLE: execute/read code
constexpr uint8_t ACCESS_DATA_WRITABLE = 0x02;  // with ACCESS_CODE_OR_DATA: read/write data
constexpr uint8_t ACCESS_SYSTEM_LDT = 0x02;     // without: an LDT descriptor

// Its byte 6 above the limit's high bits, as 0009h takes it in CH:
//   x-------  granularity: the limit counts pages
//   -x------  default size 32 bits
//   --x-----  reserved: must be 0
//   ---x----  available to software
//   ----xxxx  limit bits 16-19 (not taken from CH)
constexpr uint8_t EXTENDED_PAGES = 0x80;
constexpr uint8_t EXTENDED_32BIT = 0x40;
constexpr uint8_t EXTENDED_RESERVED = 0x20;
constexpr uint8_t EXTENDED_AVAILABLE = 0x10;
constexpr uint8_t EXTENDED_LIMIT_HIGH = 0x0F;

}  // namespace dpmi
