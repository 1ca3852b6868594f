#include "card/card_discovery.h"

#include "card/irq_detect.h"
#include "card/ym2151.h"
#include "platform.h"

namespace {

constexpr uint8_t ID_OFFSET = 4;
constexpr uint8_t ID_BYTE = 0x7F;
constexpr uint8_t ECHO_WRITE_OFFSET = 8;
constexpr uint8_t ECHO_READ_OFFSET = 12;
constexpr uint8_t ECHO_BYTE = 0xAC;
constexpr uint8_t YM_OFFSET = 14;
constexpr uint16_t FIRST_PORT = 0x200;
constexpr uint16_t LAST_PORT = 0x270;
constexpr uint16_t PORT_STEP = 0x10;
// The PC's own devices (interrupt controllers, timer, keyboard, DMA) answer
// below 0x100; a card's sixteen ports that end past 0xFFFF wrap round to them.
constexpr uint16_t SYSTEM_BOARD_PORTS_END = 0x100;
constexpr uint16_t LAST_WHOLE_CARD_PORT = 0xFFF0;

uint8_t clamp_mode(NativeInt v) {
  return v < 0 ? 0 : (v > 1 ? 1 : static_cast<uint8_t>(v));
}

}  // namespace

void parse_saaym(CardConfig& out) {
  out = CardConfig{MODE_NOT_USED, MODE_NOT_USED, 0, 0};
  const char* text = env_get("SAAYM");
  if (!text) return;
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
        out.saa_mode = clamp_mode(text_to_int(p));
        break;
      case 'y':
        out.ym_mode = clamp_mode(text_to_int(p));
        break;
      default:
        break;
    }
  }
}

bool card_signature_test(uint16_t port, uint8_t write_offset, uint8_t read_offset) {
  if (port_in(static_cast<uint16_t>(port + ID_OFFSET)) != ID_BYTE) return false;
  port_out(static_cast<uint16_t>(port + write_offset), ECHO_BYTE);
  return port_in(static_cast<uint16_t>(port + read_offset)) == ECHO_BYTE;
}

bool probe_port(uint16_t port) {
  if (!card_signature_test(port, ECHO_WRITE_OFFSET, ECHO_READ_OFFSET)) return false;
  ym_attach(static_cast<uint16_t>(port + YM_OFFSET), MODE_NOT_USED);
  return ym_timer_present() != 0;
}

void discover_card(uint8_t measure, CardConfig& out) {
  CardConfig cfg;
  parse_saaym(cfg);
  // No card can sit among the PC's own devices, and driving one there would
  // reprogram them (the interrupt masks, the timer): such a port counts as
  // none given, and the card is probed for.
  if (cfg.base_port < SYSTEM_BOARD_PORTS_END || cfg.base_port > LAST_WHOLE_CARD_PORT) {
    cfg.base_port = 0;
  }
  if (cfg.base_port == 0) {
    for (uint16_t port = FIRST_PORT; port <= LAST_PORT;
         port = static_cast<uint16_t>(port + PORT_STEP)) {
      if (probe_port(port)) {
        cfg.base_port = port;
        cfg.ym_mode = 0;
        cfg.saa_mode = 0;
        break;
      }
    }
    if (cfg.base_port != 0 && measure) {
      detect_irq_and_clock();
      if (found_vector) {
        cfg.irq = static_cast<uint8_t>(found_vector - 8);
        cfg.ym_mode = measured_ym_mode;
      }
    }
  }
  out = cfg;
}
