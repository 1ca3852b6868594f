#include "card.h"

#include <cstdio>

#include "memory.h"
#include "saa1099.h"
#include "ym2151.h"

namespace sim {

namespace {

// One of the YM2151's timers on the machine's side: the chip says when it
// overflows next, the machine calls back into the chip at that time.
class YmTimer : public Device {
 public:
  Ym2151* chip = nullptr;
  int which = 0;  // 0: A, 1: B
  Picos due = Ym2151::NEVER;

  Picos next_event() const override { return due; }
  // The machine may call late (never early); the overflow keeps its own time.
  void fire(Picos) override { chip->timer_expired(which); }
};

// The card as configured, its chips with the machine's side of the YM2151's
// timers, the echo latch, and what it recorded.
struct Card {
  uint16_t port = 0;
  uint8_t irq = 0;
  uint32_t ym_clock_hz = 0;
  uint32_t saa_clock_hz = 0;
  std::string vgm_path;
  bool present = false;

  Ym2151 ym;
  YmTimer ym_timer[2];
  Saa1099 saa[2];
  uint8_t echo = 0;
  std::vector<ChipWrite> writes;
  bool logging = false;
  std::vector<PortAccess> port_log;

  void reset(const Config& cfg);
  void remove();
};

constexpr size_t WRITES_RESERVED = size_t{1} << 20;

// The one card, reset in place by card_reset(); its timers are on the
// machine's device list only while it is installed.
Card card;

void ym_irq(void* ctx, bool high) {
  Card* c = static_cast<Card*>(ctx);
  if (c->irq != 0) irq_level(irq_of_bus_line(c->irq), high);
}

void ym_wrote(void* ctx, Picos at, uint8_t reg, uint8_t value) {
  static_cast<Card*>(ctx)->writes.push_back(ChipWrite{at, Chip::ym2151, reg, value});
}

void ym_set_timer(void* ctx, int which, Picos at) {
  static_cast<Card*>(ctx)->ym_timer[which].due = at;
  reschedule();
}

__attribute__((noinline)) void log_access(Card* c, uint8_t offset, bool write, uint8_t v) {
  c->port_log.push_back(PortAccess{now(), offset, write, v});
}

uint8_t card_read(void* ctx, uint16_t port) {
  Card* c = static_cast<Card*>(ctx);
  uint8_t offset = static_cast<uint8_t>(port - c->port);
  uint8_t v = ISA_EMPTY_BUS;
  switch (offset) {
    case CARD_ID:
      v = CARD_ID_BYTE;
      break;
    case CARD_ECHO_READ:
      v = c->echo;
      break;
    case CARD_YM_DATA:
      v = c->ym.read_status(now());
      // The driver polls it until the busy flag falls: a write or a timer
      // changes it, otherwise only the end of the busy time.
      if (!c->logging) bus_answer_holds(port, v, c->ym.status_holds_until(now()));
      break;
    default:
      break;
  }
  if (c->logging) log_access(c, offset, false, v);
  return v;
}

void card_write(void* ctx, uint16_t port, uint8_t value) {
  Card* c = static_cast<Card*>(ctx);
  uint8_t offset = static_cast<uint8_t>(port - c->port);
  if (c->logging) log_access(c, offset, true, value);
  switch (offset) {
    case CARD_SAA0_DATA:
    case CARD_SAA1_DATA: {
      int chip = offset / CARD_SAA_CHIP_STRIDE;
      uint8_t reg = c->saa[chip].write_data(value);
      c->writes.push_back(ChipWrite{now(), chip == 0 ? Chip::saa0 : Chip::saa1, reg, value});
      break;
    }
    case CARD_SAA0_SELECT:
    case CARD_SAA1_SELECT:
      c->saa[offset / CARD_SAA_CHIP_STRIDE].write_address(value);
      break;
    case CARD_ECHO_WRITE:
      c->echo = value;
      break;
    case CARD_YM_ADDRESS:
      c->ym.write_address(value);
      break;
    case CARD_YM_DATA:
      c->ym.write_data(value, now());
      break;
    default:
      break;
  }
  // What the driver reads next is the YM2151's status, after this write as
  // after any other: said here, the first of its polls needs no asking.
  if (!c->logging)
    bus_answer_holds(static_cast<uint16_t>(c->port + CARD_YM_DATA), c->ym.read_status(now()),
                     c->ym.status_holds_until(now()));
}

void Card::remove() {
  if (!present) return;
  bus_unmap(port, CARD_PORTS);
  for (YmTimer& t : ym_timer) remove_device(&t);
  present = false;
}

void Card::reset(const Config& cfg) {
  remove();
  port = cfg.card_port;
  irq = cfg.card_irq;
  ym_clock_hz = cfg.ym_clock_hz;
  saa_clock_hz = cfg.saa_clock_hz;
  vgm_path = cfg.vgm_path;
  present = cfg.card_present;
  echo = 0;
  writes.clear();
  // Room for the densest songs' writes from the start, so that the capture
  // is not copied as it grows: pages not written to are never touched.
  if (writes.capacity() < WRITES_RESERVED) {
    writes.reserve(WRITES_RESERVED);
    prefer_huge_pages(writes.data(), WRITES_RESERVED * sizeof(ChipWrite));
  }
  logging = false;
  port_log.clear();

  // The YM2151 on this card's crystal, wired to it, then the reset line.
  Ym2151::Hooks hooks;
  hooks.ctx = this;
  hooks.irq = ym_irq;
  hooks.wrote = ym_wrote;
  hooks.set_timer = ym_set_timer;
  ym = Ym2151(ym_clock_hz, hooks);
  for (int i = 0; i < 2; ++i) {
    ym_timer[i] = YmTimer{};
    ym_timer[i].chip = &ym;
    ym_timer[i].which = i;
  }
  ym.reset();
  for (Saa1099& s : saa) s.reset();
  if (!present) return;
  // After every device of the PC's own, A then B: a tie between events goes
  // to the device added last, so to timer B, then A, then the PC's.
  for (YmTimer& t : ym_timer) add_device(&t);
  // Its reads change nothing in it (the status, the ID, the echo latch).
  bus_map(port, CARD_PORTS, card_read, card_write, this, true);
}

}  // namespace

void card_reset(const Config& cfg) {
  card.reset(cfg);
}

void card_remove() {
  card.remove();
}

void card_finish() {
  if (card.vgm_path.empty()) return;
  if (!card_write_vgm(card.vgm_path)) {
    std::fprintf(stderr, "sim: cannot write the capture to %s\n", card.vgm_path.c_str());
  }
}

bool card_installed() {
  return card.present;
}

const std::vector<ChipWrite>& card_writes() {
  return card.writes;
}

uint8_t card_ym_register(uint8_t reg) {
  return card.present ? card.ym.reg(reg) : 0;
}

uint8_t card_saa_register(uint8_t chip, uint8_t reg) {
  return card.saa[chip & 1].regs[reg & SAA_ADDRESS_MASK];
}

uint8_t card_ym_status() {
  return card.present ? card.ym.read_status(now()) : 0xFF;
}

bool card_ym_timer_running(int which) {
  return card.present && card.ym.timer_running(which);
}

bool card_irq_high() {
  return card.present && card.ym.irq_high();
}

uint8_t card_echo_latch() {
  return card.echo;
}

bool card_port_log_on() {
  return card.logging;
}

void card_log_ports(bool on) {
  card.logging = on;
  // Every read is to be seen from now.
  bus_answer_changes();
}

const std::vector<PortAccess>& card_port_log() {
  return card.port_log;
}

std::vector<uint8_t> card_vgm() {
  return vgm_encode(card.writes, now(), card.ym_clock_hz, card.saa_clock_hz);
}

bool card_write_vgm(const std::string& path) {
  return vgm_write(path, card.writes, now(), card.ym_clock_hz, card.saa_clock_hz);
}

}  // namespace sim
