// The BIOS: its handlers on the timer vector (the day's tick count), on the
// keyboard vector (scan codes from the keyboard controller into the
// interrupt 16h buffer) and on the other hardware vectors (an end of
// interrupt), interrupt 16h itself, and the keystrokes that TALLOP_SIM
// scripts.
#include <algorithm>

#include "machine_internal.h"

namespace sim {

Bios bios;

namespace {

constexpr size_t KEY_BUFFER_SLOTS = 15;  // the BIOS ring of 16 words holds 15 keys

void bios_int08() {
  ++bios.day_ticks;
  if (bios.day_ticks >= BIOS_TICKS_PER_DAY) bios.day_ticks = 0;  // midnight
  io_out(PIC1_COMMAND, PIC_EOI);
}

uint8_t scan_to_char(uint8_t scan) {
  static const char* const row1 = "1234567890";
  static const char* const qrow = "qwertyuiop";
  static const char* const arow = "asdfghjkl";
  static const char* const zrow = "zxcvbnm";
  if (scan == 0x01) return 0x1B;
  if (scan == 0x1C) return 0x0D;
  if (scan == 0x39) return ' ';
  if (scan >= 0x02 && scan <= 0x0B) return static_cast<uint8_t>(row1[scan - 0x02]);
  if (scan >= 0x10 && scan <= 0x19) return static_cast<uint8_t>(qrow[scan - 0x10]);
  if (scan >= 0x1E && scan <= 0x26) return static_cast<uint8_t>(arow[scan - 0x1E]);
  if (scan >= 0x2C && scan <= 0x32) return static_cast<uint8_t>(zrow[scan - 0x2C]);
  return 0;
}

void bios_int09() {
  uint8_t scan = io_in(KBC_DATA);
  if (!(scan & KBC_SCAN_RELEASE) && bios.keys.size() < KEY_BUFFER_SLOTS) {
    bios.keys.push_back(static_cast<uint16_t>((scan << 8) | scan_to_char(scan)));
    detail::the_clock.key_waiting = true;
  }
  io_out(PIC1_COMMAND, PIC_EOI);
}

void bios_default_master() {
  io_out(PIC1_COMMAND, PIC_EOI);
}

void bios_default_slave() {
  io_out(PIC2_COMMAND, PIC_EOI);
  io_out(PIC1_COMMAND, PIC_EOI);
}

// IRQ 9 carries the bus's line 2: as an AT BIOS does, end it at the second
// controller and pass it on as interrupt 0Ah, whose handler ends it at the
// master.
void bios_int71() {
  io_out(PIC2_COMMAND, PIC_SPECIFIC_EOI | PIC2_BUS_LINE2_INPUT);
  call_as_interrupt(machine.ivt[PIC1_VECTOR_BASE + PIC_CASCADE_LINE]);
}

}  // namespace

void bios_no_op() {}

void Bios::reset(const std::vector<ScriptedKey>& script) {
  // Every field from its initialiser, so none added later is left out.
  *this = Bios{};
  scripted.keys = script;
  std::stable_sort(scripted.keys.begin(), scripted.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; });
}

void bios_fill_vectors(Handler (&ivt)[256]) {
  for (Handler& h : ivt) h = bios_no_op;
  // The timer on line 0, the keyboard on line 1, defaults on the rest.
  ivt[PIC1_VECTOR_BASE] = bios_int08;
  ivt[PIC1_VECTOR_BASE + 1] = bios_int09;
  for (int v = PIC1_VECTOR_BASE + PIC_CASCADE_LINE; v < PIC1_VECTOR_BASE + PIC_LINES; ++v)
    ivt[v] = bios_default_master;
  for (int v = PIC2_VECTOR_BASE; v < PIC2_VECTOR_BASE + PIC_LINES; ++v) ivt[v] = bios_default_slave;
  ivt[PIC2_VECTOR_BASE + PIC2_BUS_LINE2_INPUT] = bios_int71;
}

void ScriptedKeys::fire(Picos) {
  key_press(keys[next++].scan);
}

// Reading the output buffer lets the keyboard controller drop IRQ 1.
uint8_t kbd_port_read(void* ctx, uint16_t) {
  Bios& b = *static_cast<Bios*>(ctx);
  if (b.kbd_irq_high) {
    b.kbd_irq_high = false;
    irq_level(1, false);
  }
  return b.kbd_data;
}

void key_press(uint8_t scan) {
  bios.kbd_data = scan;
  if (!bios.kbd_irq_high) {
    bios.kbd_irq_high = true;
    irq_level(1, true);
  }
}

uint32_t bios_day_ticks() {
  return bios.day_ticks;
}

uint16_t bios_key_read() {
  note_effect();
  // The BIOS waits with interrupts enabled until a key arrives.
  bool saved = machine.iflag;
  set_iflag(true);
  while (bios.keys.empty()) advance(KEY_CHECK_COST);
  set_iflag(saved);
  uint16_t k = bios.keys.front();
  bios.keys.pop_front();
  detail::the_clock.key_waiting = !bios.keys.empty();
  advance(KEY_CHECK_COST);
  return k;
}

}  // namespace sim
