// Where the card is and how to drive it: from the SAAYM environment
// variable, or by probing the eight candidate base ports 0x200-0x270 and
// measuring the IRQ line and the YM2151 clock of a card found there.
#pragma once

#include <cstdint>

#include "card/saa_psg.h"
#include "card/ym2151.h"

// The card's settings for one run, filled once and copied whole.
struct CardConfig {
  YmClock ym_clock;    // not_used: the YM2151 is not driven
  SaaClock saa_clock;  // not_used: the SAA1099s are not driven
  uint16_t base_port;  // 0: no card
  uint8_t irq;         // 0: ticks from the system timer
  SaaVoices voices;    // how the PSG's voices meet the SAA1099s' channels
};

// With measure, a card found by probing also gets its IRQ line and YM2151
// clock measured. A base port from SAAYM is used unverified, unless its
// ports would reach the PC's own devices (below 0x100): then the card is
// probed for, as without one.
CardConfig discover_card(bool measure);

// The steps, for tests and the report.
CardConfig parse_saaym();
// Whether a base port can be a card's: none sits among the PC's own devices
// (below 0x100), nor has sixteen ports that wrap round to them. discover_card
// takes any other port in SAAYM for none given.
bool card_port_possible(uint16_t port);
bool card_signature_test(uint16_t port, uint8_t write_offset, uint8_t read_offset);
bool probe_port(uint16_t port);
