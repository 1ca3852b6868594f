#include "card.h"

#include <cstdio>

#include "saa1099.h"
#include "ym2151.h"

namespace sim {

namespace {

constexpr uint16_t CARD_PORTS = 16;

struct Card {
  uint16_t port = 0;
  uint8_t irq = 0;
  uint32_t ym_clock_hz = 0;
  uint32_t saa_clock_hz = 0;
  std::string vgm_path;
  bool present = false;

  Ym2151* ym = nullptr;
  Saa1099 saa[2];
  uint8_t echo = 0;
  std::vector<ChipWrite> writes;
  bool logging = false;
  std::vector<PortAccess> port_log;
};

// Never destroyed at program exit: the machine it is attached to may be gone
// by then. card_reset replaces it.
Card* card = nullptr;

void ym_irq(void* ctx, bool high) {
  Card* c = static_cast<Card*>(ctx);
  if (c->irq != 0) irq_level(c->irq, high);
}

void ym_wrote(void* ctx, Picos at, uint8_t reg, uint8_t value) {
  static_cast<Card*>(ctx)->writes.push_back(ChipWrite{at, Chip::ym2151, reg, value});
}

uint8_t card_read(void* ctx, uint16_t port) {
  Card* c = static_cast<Card*>(ctx);
  uint8_t offset = static_cast<uint8_t>(port - c->port);
  uint8_t v = 0xFF;
  switch (offset) {
    case CARD_ID:
      v = CARD_ID_BYTE;
      break;
    case CARD_ECHO_READ:
      v = c->echo;
      break;
    case CARD_YM_DATA:
      v = c->ym->read_status(now());
      break;
    default:
      break;
  }
  if (c->logging) c->port_log.push_back(PortAccess{now(), offset, false, v});
  return v;
}

void card_write(void* ctx, uint16_t port, uint8_t value) {
  Card* c = static_cast<Card*>(ctx);
  uint8_t offset = static_cast<uint8_t>(port - c->port);
  if (c->logging) c->port_log.push_back(PortAccess{now(), offset, true, value});
  switch (offset) {
    case CARD_SAA0_DATA:
    case CARD_SAA1_DATA: {
      int chip = offset / 2;
      uint8_t reg = c->saa[chip].write_data(value);
      c->writes.push_back(ChipWrite{now(), chip == 0 ? Chip::saa0 : Chip::saa1, reg, value});
      break;
    }
    case CARD_SAA0_SELECT:
    case CARD_SAA1_SELECT:
      c->saa[offset / 2].write_address(value);
      break;
    case CARD_ECHO_WRITE:
      c->echo = value;
      break;
    case CARD_YM_ADDRESS:
      c->ym->write_address(value);
      break;
    case CARD_YM_DATA:
      c->ym->write_data(value, now());
      break;
    default:
      break;
  }
}

const Card& current() {
  static const Card none;
  return card ? *card : none;
}

}  // namespace

void card_reset(const Config& cfg) {
  if (card) {
    if (card->present) bus_unmap(card->port, CARD_PORTS);
    delete card->ym;
    delete card;
  }
  card = new Card;
  card->port = cfg.card_port;
  card->irq = cfg.card_irq;
  card->ym_clock_hz = cfg.ym_clock_hz;
  card->saa_clock_hz = cfg.saa_clock_hz;
  card->vgm_path = cfg.vgm_path;
  card->present = cfg.card_present;
  if (!card->present) return;
  Ym2151::Hooks hooks;
  hooks.ctx = card;
  hooks.irq = ym_irq;
  hooks.wrote = ym_wrote;
  card->ym = new Ym2151(cfg.ym_clock_hz, hooks);
  bus_map(card->port, CARD_PORTS, card_read, card_write, card);
}

void card_finish() {
  if (!card || card->vgm_path.empty()) return;
  if (!card_write_vgm(card->vgm_path)) {
    std::fprintf(stderr, "sim: cannot write the capture to %s\n", card->vgm_path.c_str());
  }
}

bool card_installed() {
  return current().present;
}

const std::vector<ChipWrite>& card_writes() {
  return current().writes;
}

uint8_t card_ym_register(uint8_t reg) {
  const Card& c = current();
  return c.ym ? c.ym->reg(reg) : 0;
}

uint8_t card_saa_register(uint8_t chip, uint8_t reg) {
  return current().saa[chip & 1].regs[reg & Saa1099::ADDRESS_MASK];
}

uint8_t card_ym_status() {
  const Card& c = current();
  return c.ym ? c.ym->read_status(now()) : 0xFF;
}

bool card_ym_timer_running(int which) {
  const Card& c = current();
  return c.ym && c.ym->timer_running(which);
}

bool card_irq_high() {
  const Card& c = current();
  return c.ym && c.ym->irq_high();
}

uint8_t card_echo_latch() {
  return current().echo;
}

void card_log_ports(bool on) {
  if (card) card->logging = on;
}

const std::vector<PortAccess>& card_port_log() {
  return current().port_log;
}

std::vector<uint8_t> card_vgm() {
  const Card& c = current();
  return vgm_encode(c.writes, now(), c.ym_clock_hz, c.saa_clock_hz);
}

bool card_write_vgm(const std::string& path) {
  return vgm_save(path, card_vgm());
}

}  // namespace sim
