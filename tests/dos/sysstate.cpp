// SYSSTATE.COM: prints the machine state that TALLOP16 must give back when
// it ends (the vectors it may hook, both interrupt masks, the system timer's
// divisor), so that a DOSBox test can compare the state before and after a
// run. Built on the DOS platform like TALLOP16 itself.
#include "pc_ports.h"
#include "platform.h"

namespace {

const uint8_t VECTORS[] = {0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0F, 0x1C, 0x23};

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

}  // namespace

int tallop_main(int, char**) {
  for (uint8_t v : VECTORS) {
    IsrAddr a = vector_get(v);
    con_printf("vector %02X %04X:%04X\n", v, a.segment, a.offset);
  }
  con_printf("masks %02X %02X\n", port_in(PIC1_MASK), port_in(PIC2_MASK));
  con_printf("timer %s\n", pit_highest_count() >= 0xF000 ? "bios rate" : "reprogrammed");
  return 0;
}
