// IRQWATCH.COM: counts the interrupts that come on the master 8259's lines
// for about a second, and on each entry whether the master holds the line in
// service, for the DOSBox tests of the card device's other devices on the
// lines (its noise and glitch settings).
//
// Run as: IRQWATCH [LINE ...], lines 3 to 7: each is unmasked and its vector
// hooked for the second; IRQ 7's vector is hooked in any case (unmasked only
// when named), for a spurious IRQ 7 comes on it whatever its mask. Prints,
// for each line watched, "line L: N entries, M in service". Masks and
// vectors are given back after.
#include "hw/pc.h"
#include "platform.h"

namespace {

// About a second: 18 ticks of 54.9 ms.
constexpr uint16_t WINDOW_TICKS = 18;
constexpr uint8_t FIRST_LINE = 3;

volatile uint16_t entries[PIC_LINES];
volatile uint16_t in_service[PIC_LINES];

uint16_t bios_ticks() {
  return far_read16(BDA_SEGMENT, BDA_TICK_COUNT);
}

template <uint8_t LINE>
void on_line() {
  port_out(PIC1_COMMAND, PIC_OCW3 | PIC_OCW3_READ | PIC_OCW3_IN_SERVICE);
  uint8_t isr = port_in(PIC1_COMMAND);
  port_out(PIC1_COMMAND,
           PIC_OCW3 | PIC_OCW3_READ);  // the request register again, as the BIOS has it
  entries[LINE] = static_cast<uint16_t>(entries[LINE] + 1);
  // A spurious IRQ 7 has nothing in service to end.
  if (isr & (1u << LINE)) {
    in_service[LINE] = static_cast<uint16_t>(in_service[LINE] + 1);
    port_out(PIC1_COMMAND, PIC_EOI);
  }
}

const IsrFunction HANDLERS[PIC_LINES] = {nullptr,    nullptr,    nullptr,    on_line<3>,
                                         on_line<4>, on_line<5>, on_line<6>, on_line<7>};

}  // namespace

int tallop_main(int argc, char** argv) {
  uint8_t unmasked = 0;
  for (int i = 1; i < argc; ++i) {
    char c = argv[i][0];
    if (c < '0' + FIRST_LINE || c >= '0' + PIC_LINES || argv[i][1]) {
      con_printf("usage: IRQWATCH [LINE ...], lines 3-7\n");
      return 1;
    }
    unmasked = static_cast<uint8_t>(unmasked | 1u << (c - '0'));
  }
  uint8_t watched = static_cast<uint8_t>(unmasked | 1u << PIC_SPURIOUS_LINE);
  uint8_t mask = port_in(PIC1_MASK);
  IsrAddr saved[PIC_LINES];
  // From a tick's edge, so that the window is whole ticks; nothing is
  // counted outside it.
  uint16_t edge = bios_ticks();
  while (bios_ticks() == edge) spin_hint();
  interrupts_off();
  for (uint8_t line = FIRST_LINE; line < PIC_LINES; ++line) {
    if (!(watched & 1u << line)) continue;
    saved[line] = vector_get(static_cast<uint8_t>(PIC1_VECTOR_BASE + line));
    vector_set(static_cast<uint8_t>(PIC1_VECTOR_BASE + line), isr_address(HANDLERS[line]));
  }
  port_out(PIC1_MASK, static_cast<uint8_t>(mask & ~unmasked));
  uint16_t start = bios_ticks();
  interrupts_on();
  while (static_cast<uint16_t>(bios_ticks() - start) < WINDOW_TICKS) spin_hint();

  interrupts_off();
  port_out(PIC1_MASK, mask);
  for (uint8_t line = FIRST_LINE; line < PIC_LINES; ++line) {
    if (watched & 1u << line)
      vector_set(static_cast<uint8_t>(PIC1_VECTOR_BASE + line), saved[line]);
  }
  interrupts_on();
  for (uint8_t line = FIRST_LINE; line < PIC_LINES; ++line) {
    if (watched & 1u << line) {
      con_printf("line %u: %u entries, %u in service\n", static_cast<unsigned>(line),
                 static_cast<unsigned>(entries[line]), static_cast<unsigned>(in_service[line]));
    }
  }
  return 0;
}
