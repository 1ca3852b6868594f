// How TALLOP32 gets into 32-bit protected mode, or why it cannot: decided
// from what the real-mode startup found, before anything on the machine is
// changed. The startup is 16-bit code that must run on an 8086 long enough to
// say that it needs a 386, so it does not call this C++: it builds the index
// of the facts (DPMI_FACT_* bits) and reads the answer from the table that
// start_table.cpp computes with decide(). Its numbers are also what the
// startup's assembly includes.
#pragma once

// Extended memory the built-in host needs at least, in KiB, and the HMA's
// 64 KiB above 1 MiB that it leaves alone when it takes memory raw.
#define DPMI_START_MIN_EXTENDED_KIB 64
#define DPMI_START_HMA_KIB 64

// The bits of the table index.
#define DPMI_FACT_386 0x01     // a 386 or later
#define DPMI_FACT_V86 0x02     // the CPU is in virtual-8086 mode (SMSW: PE set)
#define DPMI_FACT_HOST 0x04    // a DPMI host answers INT 2Fh AX=1687h
#define DPMI_FACT_HOST32 0x08  // ... and takes 32-bit clients (BX bit 0)
#define DPMI_FACT_MEMORY 0x10  // extended memory enough for the built-in host
#define DPMI_FACT_EMS 0x20     // no XMS driver, and an EMS driver with pages of its own
#define DPMI_FACT_COMBINATIONS 0x40

// The outcomes: the table's values and the index of their texts.
#define DPMI_START_RESIDENT 0  // use the DPMI host that is loaded
#define DPMI_START_BUILTIN 1   // use the host built into the program
#define DPMI_REFUSE_CPU 2
#define DPMI_REFUSE_V86 3
#define DPMI_REFUSE_HOST16 4
#define DPMI_REFUSE_MEMORY 5
// Refusals that come later, when a step of the start fails.
#define DPMI_REFUSE_A20 6
#define DPMI_REFUSE_DOS_MEMORY 7
#define DPMI_REFUSE_SWITCH 8
#define DPMI_REFUSE_EMS_MEMORY 9
#define DPMI_START_OUTCOMES 10

#ifndef __ASSEMBLER__

#include <cstdint>

namespace dpmi_start {

enum class Path : uint8_t {
  ResidentHost = DPMI_START_RESIDENT,
  BuiltinHost = DPMI_START_BUILTIN,
  RefuseCpu = DPMI_REFUSE_CPU,
  RefuseV86 = DPMI_REFUSE_V86,
  RefuseHost16 = DPMI_REFUSE_HOST16,
  RefuseMemory = DPMI_REFUSE_MEMORY,
  RefuseA20 = DPMI_REFUSE_A20,
  RefuseDosMemory = DPMI_REFUSE_DOS_MEMORY,
  RefuseSwitch = DPMI_REFUSE_SWITCH,
  RefuseEmsMemory = DPMI_REFUSE_EMS_MEMORY,
};

struct Facts {
  bool cpu386 = false;
  bool v86 = false;
  bool dpmi_host = false;
  bool dpmi_32bit = false;
  bool xms = false;              // an XMS driver is loaded
  bool ems = false;              // an EMS driver with expanded memory is loaded
  uint32_t xms_largest_kib = 0;  // its largest free block (08h)
  uint32_t int15_kib = 0;        // extended memory by INT 15h (E801h or 88h)
};

// The extended memory the built-in host could take: with an XMS driver only
// what it hands out (the rest is its own, whatever INT 15h says), else what
// INT 15h reports above the HMA.
constexpr uint32_t usable_extended_kib(const Facts& f) {
  if (f.xms) return f.xms_largest_kib;
  return f.int15_kib > DPMI_START_HMA_KIB ? f.int15_kib - DPMI_START_HMA_KIB : 0;
}

constexpr Path decide(const Facts& f) {
  if (!f.cpu386) return Path::RefuseCpu;
  // A loaded host owns protected mode (and often runs DOS in V86 mode): use
  // it or nothing.
  if (f.dpmi_host) return f.dpmi_32bit ? Path::ResidentHost : Path::RefuseHost16;
  // In V86 mode the memory manager owns protected mode; the built-in host
  // switches raw and does not speak VCPI.
  if (f.v86) return Path::RefuseV86;
  // Without XMS an EMS driver in real mode (DOSBox's) holds the extended
  // memory and INT 15h reports none; it gives it to no one else (its VCPI,
  // were there any, is for V86 mode), so the user is told what to change.
  if (usable_extended_kib(f) < DPMI_START_MIN_EXTENDED_KIB)
    return f.ems && !f.xms ? Path::RefuseEmsMemory : Path::RefuseMemory;
  return Path::BuiltinHost;
}

// The line each refusal prints through INT 21h AH=09h (hence the '$'); null
// for the two ways that start the program.
constexpr const char* refusal_text(Path p) {
  switch (p) {
    case Path::ResidentHost:
    case Path::BuiltinHost:
      return nullptr;
    case Path::RefuseCpu:
      return "TALLOP32 needs a 386 or later processor\r\n$";
    case Path::RefuseV86:
      return "TALLOP32 cannot start in virtual-8086 mode without a DPMI host: load one, or boot "
             "without the expanded-memory manager\r\n$";
    case Path::RefuseHost16:
      return "TALLOP32 needs a DPMI host for 32-bit programs; the one loaded runs only 16-bit "
             "ones\r\n$";
    case Path::RefuseMemory:
      return "TALLOP32 needs extended memory, and none is free\r\n$";
    case Path::RefuseA20:
      return "TALLOP32 cannot enable the A20 line\r\n$";
    case Path::RefuseDosMemory:
      return "TALLOP32 has not enough conventional memory\r\n$";
    case Path::RefuseSwitch:
      return "TALLOP32 could not enter protected mode through the DPMI host\r\n$";
    case Path::RefuseEmsMemory:
      return "TALLOP32 needs extended memory, and the EMS driver holds all of it: turn XMS on, or "
             "EMS off\r\n$";
  }
  return nullptr;
}

// The facts behind a table index: the memory bit stands for just enough
// memory reported by INT 15h (the startup sets the EMS bit only without
// XMS).
constexpr Facts facts_of_index(unsigned index) {
  Facts f;
  f.cpu386 = (index & DPMI_FACT_386) != 0;
  f.v86 = (index & DPMI_FACT_V86) != 0;
  f.dpmi_host = (index & DPMI_FACT_HOST) != 0;
  f.dpmi_32bit = (index & DPMI_FACT_HOST32) != 0;
  f.ems = (index & DPMI_FACT_EMS) != 0;
  f.int15_kib =
      (index & DPMI_FACT_MEMORY) != 0 ? DPMI_START_MIN_EXTENDED_KIB + DPMI_START_HMA_KIB : 0;
  return f;
}

}  // namespace dpmi_start

#endif
