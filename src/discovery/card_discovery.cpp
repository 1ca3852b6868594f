#include "discovery/card_discovery.h"

#include "discovery/irq_detect.h"
#include "hw/pc.h"
#include "hw/saaym.h"
#include "platform.h"
#include "text/text.h"

namespace {

constexpr uint8_t ECHO_BYTE = 0xAC;
// The PC's own devices (interrupt controllers, timer, keyboard, DMA) answer
// below 0x100; a card's sixteen ports that end past 0xFFFF wrap round to them.
constexpr uint16_t SYSTEM_BOARD_PORTS_END = 0x100;
constexpr uint16_t LAST_WHOLE_CARD_PORT = 0xFFF0;

// 0 or 1: the two clocks each chip can have, the two voice mappings.
uint8_t clamp_01(NativeInt v) {
  return v < 0 ? 0 : (v > 1 ? 1 : static_cast<uint8_t>(v));
}

}  // namespace

CardConfig parse_saaym() {
  CardConfig out = {YmClock::not_used, SaaClock::not_used, 0, 0, SaaVoices::fixed};
  const char* text = env_get("SAAYM");
  if (!text) return out;
  // Every character is looked at, the digits of the numbers too: the last
  // occurrence of a letter wins, and an A among the hex digits of a port
  // starts the port afresh.
  for (const char* p = text; *p;) {
    char c = static_cast<char>(*p++ | 0x20);
    switch (c) {
      case 'a':
        out.base_port = static_cast<uint16_t>(text_to_hex32(p));
        break;
      case 'i':
        out.irq = static_cast<uint8_t>(text_to_int(p));
        break;
      case 's':
        out.saa_clock = static_cast<SaaClock>(clamp_01(text_to_int(p)));
        break;
      case 'y':
        out.ym_clock = static_cast<YmClock>(clamp_01(text_to_int(p)));
        break;
      case 'v':
        out.voices = static_cast<SaaVoices>(clamp_01(text_to_int(p)));
        break;
      default:
        break;
    }
  }
  return out;
}

bool card_port_possible(uint16_t port) {
  return port >= SYSTEM_BOARD_PORTS_END && port <= LAST_WHOLE_CARD_PORT;
}

bool card_signature_test(uint16_t port, uint8_t write_offset, uint8_t read_offset) {
  if (port_in(static_cast<uint16_t>(port + CARD_ID)) != CARD_ID_BYTE) return false;
  port_out(static_cast<uint16_t>(port + write_offset), ECHO_BYTE);
  return port_in(static_cast<uint16_t>(port + read_offset)) == ECHO_BYTE;
}

bool probe_port(uint16_t port) {
  if (!card_signature_test(port, CARD_ECHO_WRITE, CARD_ECHO_READ)) return false;
  ym_attach(static_cast<uint16_t>(port + CARD_YM_ADDRESS), YmClock::not_used);
  return ym_timer_present();
}

CardConfig discover_card(bool measure) {
  CardConfig cfg = parse_saaym();
  // No card can sit among the PC's own devices, and driving one there would
  // reprogram them (the interrupt masks, the timer): such a port counts as
  // none given, and the card is probed for.
  if (!card_port_possible(cfg.base_port)) cfg.base_port = 0;
  if (cfg.base_port == 0) {
    for (uint16_t port = CARD_BASE_FIRST; port <= CARD_BASE_LAST;
         port = static_cast<uint16_t>(port + CARD_BASE_STEP)) {
      if (probe_port(port)) {
        cfg.base_port = port;
        cfg.ym_clock = YmClock::mhz3_58;
        cfg.saa_clock = SaaClock::mhz7_16;
        break;
      }
    }
    if (cfg.base_port != 0 && measure) {
      IrqClockDetection found = detect_irq_and_clock();
      if (found.vector) {
        cfg.irq = static_cast<uint8_t>(found.vector - PIC1_VECTOR_BASE);
        cfg.ym_clock = found.ym_clock;
      }
    }
  }
  return cfg;
}
