// The simulated TexElec SAAYM card: YM2151, two SAA1099s, the identification
// byte and echo latch, its IRQ line, and the VGM capture of what its chips
// received. Its I/O map is hw/saaym.h.
#pragma once

#include <string>
#include <vector>

#include "hw/saaym.h"
#include "pc.h"
#include "vgm.h"

namespace sim {

// Removes any card from the bus, then installs a fresh one as cfg says.
void card_reset(const Config& cfg);
// Takes the card off the bus and out of the machine's schedule, leaving no
// card installed. sim::reset() calls it before it rebuilds the machine, so
// that an earlier card's ports never reach the next machine's bus.
void card_remove();
// Writes the capture to cfg.vgm_path, when one was asked for. Called once at
// program end.
void card_finish();

// ---- Inspection, for tests -------------------------------------------------

// False when the machine has no card.
bool card_installed();

// Every register write that reached a chip since power-on, in order.
const std::vector<ChipWrite>& card_writes();

// Registers as the chips hold them.
uint8_t card_ym_register(uint8_t reg);
uint8_t card_saa_register(uint8_t chip, uint8_t reg);
// The YM2151 status byte a read would give now, without making the access.
uint8_t card_ym_status();
// 0: timer A, 1: timer B.
bool card_ym_timer_running(int which);
// The level the card drives on its IRQ line (also when the line is not wired).
bool card_irq_high();
uint8_t card_echo_latch();

// A record of every access to the card's sixteen ports, kept while switched
// on (off at reset).
struct PortAccess {
  Picos at = 0;
  uint8_t offset = 0;
  bool write = false;
  uint8_t value = 0;  // written, or read back
};
void card_log_ports(bool on);
bool card_port_log_on();
const std::vector<PortAccess>& card_port_log();

// The capture up to now, as bytes or into a file of the caller's choice.
std::vector<uint8_t> card_vgm();
bool card_write_vgm(const std::string& path);

}  // namespace sim
