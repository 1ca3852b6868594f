// T32MEM.COM's memory sampler, around TALLOP32's entry
// (src/platform/dpmi32/main.cpp, through this folder's around_main.h), for
// the DOSBox test of what the program takes to play a large file:
//   - the program's first keyboard check (T32MEM's key_check.h) samples the
//     memory: the DOS blocks the program owns (the memory chain, headers
//     included), DOS's largest free block, what the XMS driver has free
//     (asked in real mode, as any other program would see it) and what the
//     DPMI host reports free (0500h);
//   - the entry samples the same before tallop_main runs (before_main), and
//     after it prints one line behind the program's output (after_main):
//       memory: constructed=C image=P env=V owned=O blocks=B largest=L
//               xms-start=X xms-play=Y dpmi-start=D dpmi-play=E
//     (one line; paragraphs for DOS, KiB for XMS and DPMI, -1 where there is
//     no XMS driver or no sample). constructed counts the runs of a
//     file-scope constructor here: the startup's and main's way of running
//     them.
// Everything else is TALLOP32's, so the figures are TALLOP32's but for the
// sampler's own bytes (this file's and its headers'), which lie in the
// image block (image; env is the environment's block, both without their
// headers).
#include "memprobe.h"

#include <cstdint>

#include "dpmi32_internal.h"
#include "platform.h"

extern "C" {
void probe_xms_free();
extern uint32_t probe_xms_entry;
}

// The XMS driver's free memory (08h: AX largest, DX all, in KiB), reached
// through a real-mode interrupt: the client cannot far-call real mode.
asm(R"(
    .section .text16, "ax"
    .code16
    .globl probe_xms_free
probe_xms_free:
    movb $0x08, %ah
    xorw %bx, %bx
    lcallw *%cs:probe_xms_entry
    iret
    .code32
    .text
)");

uint32_t probe_xms_entry;

namespace {

constexpr uint8_t PROBE_VECTOR = 0x60;

struct Sample {
  bool taken = false;
  uint32_t owned = 0;  // paragraphs, headers included
  uint32_t blocks = 0;
  uint32_t image = 0;
  uint32_t env = 0;
  uint32_t largest = 0;
  long xms_kib = -1;
  long dpmi_kib = -1;
};

Sample at_start;
Sample at_play;

struct Counter {
  int runs = 0;
  Counter() { ++runs; }
};
Counter constructed;

template <typename T>
T peek(uint32_t linear) {
  return *linear_pointer<const volatile T>(linear);
}

void walk_memory_chain(Sample& s) {
  RealModeRegs rm{};
  rm.eax = 0x5200;
  if (!real_mode_int(0x21, rm)) return;
  uint32_t list = (static_cast<uint32_t>(rm.es) << 4) + (rm.ebx & 0xFFFF);
  uint16_t mcb = peek<uint16_t>(list - 2);
  for (int n = 0; n < 4096; ++n) {
    uint32_t at = static_cast<uint32_t>(mcb) << 4;
    uint8_t mark = peek<uint8_t>(at);
    uint16_t owner = peek<uint16_t>(at + 1);
    uint16_t size = peek<uint16_t>(at + 3);
    if (mark != 'M' && mark != 'Z') return;
    if (owner == dpmi_psp_segment) {
      s.owned += size + 1u;
      ++s.blocks;
      if (static_cast<uint16_t>(mcb + 1) == dpmi_psp_segment) s.image = size;
      if (static_cast<uint16_t>(mcb + 1) == dpmi_env_segment) s.env = size;
    }
    if (mark == 'Z') return;
    mcb = static_cast<uint16_t>(mcb + size + 1);
  }
}

long xms_free_kib() {
  if (probe_xms_entry == 0) {
    RealModeRegs rm{};
    rm.eax = 0x4300;
    if (!real_mode_int(0x2F, rm) || (rm.eax & 0xFF) != 0x80) return -1;
    rm = RealModeRegs{};
    rm.eax = 0x4310;
    if (!real_mode_int(0x2F, rm)) return -1;
    probe_xms_entry = static_cast<uint32_t>(rm.es) << 16 | (rm.ebx & 0xFFFF);
  }
  DpmiRegs r{};
  r.eax = 0x0200;
  r.ebx = PROBE_VECTOR;
  if (!dpmi_call(r)) return -1;
  uint32_t saved_segment = r.ecx & 0xFFFF;
  uint32_t saved_offset = r.edx & 0xFFFF;
  r = DpmiRegs{};
  r.eax = 0x0201;
  r.ebx = PROBE_VECTOR;
  r.ecx = dpmi_psp_segment;
  r.edx = reinterpret_cast<uint32_t>(&probe_xms_free);
  if (!dpmi_call(r)) return -1;
  RealModeRegs rm{};
  bool called = real_mode_int(PROBE_VECTOR, rm);
  r = DpmiRegs{};
  r.eax = 0x0201;
  r.ebx = PROBE_VECTOR;
  r.ecx = saved_segment;
  r.edx = saved_offset;
  dpmi_call(r);
  if (!called) return -1;
  return static_cast<long>(rm.edx & 0xFFFF);
}

long dpmi_free_kib() {
  uint32_t info[12];
  DpmiRegs r{};
  r.eax = 0x0500;
  r.edi = reinterpret_cast<uint32_t>(info);
  if (!dpmi_call(r)) return -1;
  return static_cast<long>(info[5] * 4);
}

void sample(Sample& s) {
  s = Sample{};
  s.taken = true;
  walk_memory_chain(s);
  RealModeRegs rm{};
  rm.eax = 0x4800;
  rm.ebx = 0xFFFF;
  if (real_mode_int(0x21, rm)) s.largest = rm.ebx & 0xFFFF;
  s.xms_kib = xms_free_kib();
  s.dpmi_kib = dpmi_free_kib();
}

}  // namespace

void t32mem::sample_at_play() {
  if (!at_play.taken) sample(at_play);
}

void t32mem::sample_at_start() {
  sample(at_start);
}

void t32mem::print_samples() {
  con_printf("memory: constructed=%d image=%lu env=%lu owned=%lu blocks=%lu largest=%lu",
             constructed.runs, static_cast<unsigned long>(at_play.image),
             static_cast<unsigned long>(at_play.env), static_cast<unsigned long>(at_play.owned),
             static_cast<unsigned long>(at_play.blocks),
             static_cast<unsigned long>(at_play.largest));
  con_printf(" xms-start=%ld xms-play=%ld dpmi-start=%ld dpmi-play=%ld\n", at_start.xms_kib,
             at_play.taken ? at_play.xms_kib : -1L, at_start.dpmi_kib,
             at_play.taken ? at_play.dpmi_kib : -1L);
}
