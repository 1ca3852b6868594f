// Where the card is and how to drive it: from the SAAYM environment
// variable, or by probing the eight candidate base ports 0x200-0x270 and
// measuring the IRQ line and the YM2151 clock of a card found there.
#pragma once

#include <cstdint>

constexpr uint8_t MODE_NOT_USED = 255;

struct CardConfig {
  uint8_t ym_mode;     // 255 not driven, 0 3.579545 MHz, 1 4 MHz
  uint8_t saa_mode;    // 255 not driven, 0 7.159 MHz profile, 1 8 MHz profile
  uint16_t base_port;  // 0: no card
  uint8_t irq;         // 0: ticks from the system timer
};

// Fills out as a whole. With measure nonzero, a card found by probing also
// gets its IRQ line and YM2151 clock measured. A base port from SAAYM is
// used unverified, unless its ports would reach the PC's own devices (below
// 0x100): then the card is probed for, as without one.
void discover_card(uint8_t measure, CardConfig& out);

// The steps, for tests.
void parse_saaym(CardConfig& out);
bool card_signature_test(uint16_t port, uint8_t write_offset, uint8_t read_offset);
bool probe_port(uint16_t port);
