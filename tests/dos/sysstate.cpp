// SYSSTATE.COM: prints the machine state that TALLOP16 and TALLOP32 must
// give back when they end (the vectors they or TALLOP32's DPMI host may
// take, both interrupt masks, the system timer's divisor and mode, the A20 line, free
// XMS, the free conventional memory and its chain, the keyboard buffer), so
// that a DOSBox test can compare the state before and after a run. A
// real-mode program on the DOS platform of TALLOP16, so that it sees the
// machine as DOS does.
#include "dos16_internal.h"
#include "hw/pc.h"
#include "platform.h"

namespace {

// The hardware vectors of both controllers, where TALLOP32's host moves the
// master (50h-57h), Ctrl-Break, and 60h, which a test sets.
const uint8_t VECTORS[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x1B,
                           0x1C, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
                           0x60, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
// Ctrl-C and critical errors: our startup takes 23h itself, so these two
// are read where DOS saved them when it started us (PSP 0Eh, 12h), which is
// what they were before.
struct SavedVector {
  uint8_t vector;
  uint16_t psp_offset;
};
const SavedVector SAVED_VECTORS[] = {{0x23, 0x0E}, {0x24, 0x12}};

uint16_t bios_ticks() {
  return far_read16(BDA_SEGMENT, BDA_TICK_COUNT);
}

// The highest count that channel 0 goes through in one full BIOS tick: near
// 65,536 at the BIOS rate, below the divisor otherwise.
uint16_t pit_highest_count() {
  uint16_t start = bios_ticks();
  while (bios_ticks() == start) spin_hint();
  uint16_t first = bios_ticks();
  uint16_t highest = 0;
  while (static_cast<uint16_t>(bios_ticks() - first) < 2) {
    interrupts_off();
    port_out(PIT_CONTROL, 0x00);  // latch channel 0
    uint8_t low = port_in(PIT_CHANNEL0);
    uint8_t high = port_in(PIT_CHANNEL0);
    interrupts_on();
    uint16_t count = static_cast<uint16_t>(low | (high << 8));
    if (count > highest) highest = count;
  }
  return highest;
}

// Channel 0's status byte through the 8254's read-back command (which
// DOSBox answers as an 8254 does): how it counts, and how its count is
// written. Its OUT and null-count bits change as it counts, and are left out.
struct PitSetting {
  uint8_t mode;
  uint8_t access;
  bool bcd;
};
PitSetting pit_setting() {
  interrupts_off();
  port_out(PIT_CONTROL, PIT_READ_BACK_STATUS0);
  uint8_t status = port_in(PIT_CHANNEL0);
  interrupts_on();
  return {static_cast<uint8_t>((status >> PIT_STATUS_MODE_SHIFT) & PIT_STATUS_MODE_MASK),
          static_cast<uint8_t>((status >> PIT_STATUS_ACCESS_SHIFT) & PIT_STATUS_ACCESS_MASK),
          (status & PIT_STATUS_BCD) != 0};
}

// A20 is on when 0000:0500 and FFFF:0510, 1 MiB apart, are distinct bytes.
bool a20_on() {
  interrupts_off();
  uint8_t low = far_read8(0, 0x500);
  uint8_t high = far_read8(0xFFFF, 0x510);
  far_write8(0, 0x500, 0x00);
  far_write8(0xFFFF, 0x510, 0xFF);
  bool on = far_read8(0, 0x500) != 0xFF;
  far_write8(0xFFFF, 0x510, high);
  far_write8(0, 0x500, low);
  interrupts_on();
  return on;
}

// The XMS driver's free memory in KiB (08h), or -1 without one.
long xms_free_kib() {
  uint16_t ax = 0x4300;
  asm volatile("int $0x2f" : "+a"(ax) : : "cc", "memory");
  if ((ax & 0xFF) != 0x80) return -1;
  uint16_t offset;
  uint16_t segment;
  ax = 0x4310;
  asm volatile("pushw %%es\n\tint $0x2f\n\tmovw %%es, %%cx\n\tpopw %%es"
               : "+a"(ax), "=b"(offset), "=c"(segment)
               :
               : "cc", "memory");
  uint32_t entry = static_cast<uint32_t>(segment) << 16 | offset;
  uint16_t total;
  ax = 0x0800;
  asm volatile("lcallw *%[entry]"
               : "+a"(ax), "=d"(total)
               : [entry] "m"(entry)
               : "ebx", "cc", "memory");
  return total;
}

// DOS 48h with more paragraphs than there are: fails and gives the largest
// free block, which DOS finds after joining free neighbours.
uint16_t largest_free_block() {
  uint16_t ax = 0x4800;
  uint16_t bx = 0xFFFF;
  asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
  return bx;
}

// The memory control blocks from the first (DOS 52h: its segment is the word
// before the list of lists) to the one marked 'Z'. A program that leaves a
// block behind, or writes over a block's header, changes what this finds;
// a largest block alone would not show a small block left in a hole.
struct MemoryChain {
  uint32_t free_paragraphs = 0;
  uint16_t free_blocks = 0;
  uint16_t used_blocks = 0;
  bool whole = true;  // every header marked 'M' or 'Z'
};

MemoryChain walk_memory_chain() {
  uint16_t list_segment;
  uint16_t list_offset;
  uint16_t ax = 0x5200;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%cx\n\tpopw %%es"
               : "+a"(ax), "=b"(list_offset), "=c"(list_segment)
               :
               : "cc", "memory");
  MemoryChain chain;
  uint16_t mcb = far_read16(list_segment, static_cast<uint16_t>(list_offset - 2));
  for (uint16_t n = 0; n < 4096; ++n) {
    uint8_t mark = far_read8(mcb, 0);
    uint16_t owner = far_read16(mcb, 1);
    uint16_t size = far_read16(mcb, 3);
    if (mark != 'M' && mark != 'Z') {
      chain.whole = false;
      break;
    }
    if (owner == 0) {
      chain.free_paragraphs += size;
      ++chain.free_blocks;
    } else {
      ++chain.used_blocks;
    }
    if (mark == 'Z') break;
    mcb = static_cast<uint16_t>(mcb + size + 1);
  }
  return chain;
}

// Keystrokes waiting in the BIOS buffer: the ring from the head to the tail.
uint16_t keys_waiting() {
  uint16_t head = far_read16(BDA_SEGMENT, BDA_KEY_HEAD);
  uint16_t tail = far_read16(BDA_SEGMENT, BDA_KEY_TAIL);
  uint16_t start = far_read16(BDA_SEGMENT, BDA_KEY_START);
  uint16_t end = far_read16(BDA_SEGMENT, BDA_KEY_END);
  uint16_t bytes = tail >= head ? static_cast<uint16_t>(tail - head)
                                : static_cast<uint16_t>(end - start - (head - tail));
  return static_cast<uint16_t>(bytes / 2);
}

}  // namespace

int tallop_main(int, char**) {
  for (uint8_t v : VECTORS) {
    IsrAddr a = vector_get(v);
    con_printf("vector %02X %04X:%04X\n", v, a.segment, a.offset);
  }
  for (const SavedVector& s : SAVED_VECTORS) {
    uint16_t psp = dos_program_segment();
    con_printf("vector %02X %04X:%04X\n", s.vector,
               far_read16(psp, static_cast<uint16_t>(s.psp_offset + 2)),
               far_read16(psp, s.psp_offset));
  }
  con_printf("masks %02X %02X\n", port_in(PIC1_MASK), port_in(PIC2_MASK));
  // At the BIOS rate (divisor 65,536) the count passes 0xFFxx on every
  // period, and the loop reads it every few counts.
  uint16_t highest = pit_highest_count();
  if (highest >= 0xFF00) {
    con_printf("timer bios rate\n");
  } else {
    con_printf("timer reprogrammed, highest count %04X\n", static_cast<unsigned>(highest));
  }
  // The BIOS's: mode 3, low then high byte (access 3), binary.
  PitSetting pit = pit_setting();
  con_printf("timer mode %u, access %u, %s\n", static_cast<unsigned>(pit.mode),
             static_cast<unsigned>(pit.access), pit.bcd ? "bcd" : "binary");
  con_printf("a20 %s\n", a20_on() ? "on" : "off");
  long xms = xms_free_kib();
  if (xms < 0) {
    con_printf("xms none\n");
  } else {
    con_printf("xms free %ld KiB\n", xms);
  }
  con_printf("memory largest %u paragraphs\n", static_cast<unsigned>(largest_free_block()));
  MemoryChain chain = walk_memory_chain();
  con_printf("memory chain %s, %lu paragraphs free in %u blocks, %u blocks used\n",
             chain.whole ? "whole" : "broken", static_cast<unsigned long>(chain.free_paragraphs),
             static_cast<unsigned>(chain.free_blocks), static_cast<unsigned>(chain.used_blocks));
  con_printf("keys waiting %u\n", static_cast<unsigned>(keys_waiting()));
  return 0;
}
