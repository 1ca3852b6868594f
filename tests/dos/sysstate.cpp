// SYSSTATE.COM: prints the machine state that TALLOP16 and TALLOP32 must
// give back when they end (the vectors they or TALLOP32's DPMI host may
// take, both interrupt masks, the system timer's divisor, the A20 line, free
// XMS and DOS memory), so that a DOSBox test can compare the state before
// and after a run. A real-mode program on the DOS platform of TALLOP16, so
// that it sees the machine as DOS does.
#include "pc_ports.h"
#include "platform.h"

namespace {

// The hardware vectors of both controllers, where TALLOP32's host moves the
// master (50h-57h), Ctrl-Break, Ctrl-C, critical error, and 60h, which a
// test sets.
const uint8_t VECTORS[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x1B, 0x1C,
                           0x23, 0x24, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
                           0x60, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};

uint16_t bios_ticks() {
  return far_read16(0x40, 0x6C);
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

// DOS's largest free block, in paragraphs (48h with too much asked).
uint16_t dos_largest_paragraphs() {
  uint16_t ax = 0x4800;
  uint16_t bx = 0xFFFF;
  asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
  return bx;
}

}  // namespace

int tallop_main(int, char**) {
  for (uint8_t v : VECTORS) {
    IsrAddr a = vector_get(v);
    con_printf("vector %02X %04X:%04X\n", v, a.segment, a.offset);
  }
  con_printf("masks %02X %02X\n", port_in(PIC1_MASK), port_in(PIC2_MASK));
  con_printf("timer %s\n", pit_highest_count() >= 0xF000 ? "bios rate" : "reprogrammed");
  con_printf("a20 %s\n", a20_on() ? "on" : "off");
  long xms = xms_free_kib();
  if (xms < 0) {
    con_printf("xms none\n");
  } else {
    con_printf("xms free %ld KiB\n", xms);
  }
  con_printf("dos largest %u paragraphs\n", dos_largest_paragraphs());
  return 0;
}
