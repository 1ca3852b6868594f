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
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

void bios_int08() {
  ++bios.day_ticks;
  if (bios.day_ticks >= TICKS_PER_DAY) bios.day_ticks = 0;  // midnight
  io_out(0x20, 0x20);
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
  uint8_t scan = io_in(0x60);
  if (scan < 0x80 && bios.keys.size() < KEY_BUFFER_SLOTS) {
    bios.keys.push_back(static_cast<uint16_t>((scan << 8) | scan_to_char(scan)));
    detail::the_clock.key_waiting = true;
  }
  io_out(0x20, 0x20);
}

void bios_default_master() {
  io_out(0x20, 0x20);
}

void bios_default_slave() {
  io_out(0xA0, 0x20);
  io_out(0x20, 0x20);
}

// IRQ 9 carries the bus's line 2: as an AT BIOS does, end it at the second
// controller and pass it on as interrupt 0Ah, whose handler ends it at the
// master.
constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;
void bios_int71() {
  io_out(0xA0, static_cast<uint8_t>(PIC_SPECIFIC_EOI | (BUS_LINE2_IRQ - 8)));
  call_as_interrupt(machine.ivt[0x0A]);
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
  ivt[0x08] = bios_int08;
  ivt[0x09] = bios_int09;
  for (int v = 0x0A; v <= 0x0F; ++v) ivt[v] = bios_default_master;
  for (int v = 0x70; v <= 0x77; ++v) ivt[v] = bios_default_slave;
  ivt[0x70 + BUS_LINE2_IRQ - 8] = bios_int71;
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
  machine.iflag = true;
  while (bios.keys.empty()) advance(KEY_CHECK_COST);
  machine.iflag = saved;
  uint16_t k = bios.keys.front();
  bios.keys.pop_front();
  detail::the_clock.key_waiting = !bios.keys.empty();
  advance(KEY_CHECK_COST);
  return k;
}

}  // namespace sim
