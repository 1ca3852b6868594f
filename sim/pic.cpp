// The 8259A pair: interrupt mask, request and in-service registers, the
// initialisation and operation command words the program and the BIOS use,
// and the IRQ lines that devices drive into it.
#include "machine_internal.h"

namespace sim {

PicPair pics;

namespace {

// Lowest-numbered line first; a line in service blocks itself and all lines
// below it in priority.
int pending(const Pic& p, uint8_t extra_requests) {
  uint8_t req = static_cast<uint8_t>((p.irr | extra_requests) & ~p.imr);
  for (int i = 0; i < PIC_LINES; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << i);
    if (p.isr & bit) return -1;
    if (req & bit) return i;
  }
  return -1;
}

// A non-specific end of interrupt ends the highest-priority one in service.
void end_of_interrupt(Pic& p) {
  for (int i = 0; i < PIC_LINES; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << i);
    if (p.isr & bit) {
      p.isr = static_cast<uint8_t>(p.isr & ~bit);
      return;
    }
  }
}

// Whether a request on input i of p would get through, whatever else is
// requested.
bool open_and_above_service(const Pic& p, uint8_t i) {
  uint8_t bit = static_cast<uint8_t>(1u << i);
  if (p.imr & bit) return false;
  // In service at the same or a higher priority (a lower number) blocks it.
  return (p.isr & static_cast<uint8_t>((bit << 1) - 1)) == 0;
}

}  // namespace

void Pic::reset(uint8_t base, uint8_t mask) {
  // Every field from its initialiser, so none added later is left out.
  *this = Pic{};
  vector_base = base;
  imr = mask;
}

void PicPair::reset() {
  spurious_from = -1;
  spurious_count = 0;
  chip[0].reset(PIC1_VECTOR_BASE, BIOS_PIC1_MASK);
  chip[1].reset(PIC2_VECTOR_BASE, BIOS_PIC2_MASK);
}

bool PicPair::would_take(uint8_t line) const {
  if (line < PIC_LINES) return open_and_above_service(chip[0], line);
  return open_and_above_service(chip[1], line % PIC_LINES) &&
         open_and_above_service(chip[0], PIC_CASCADE_LINE);
}

int PicPair::acknowledge() {
  Pic& master = chip[0];
  Pic& slave = chip[1];
  if (spurious_from >= 0) {
    // The CPU's acknowledge found the request gone: the controller gives its
    // lowest-priority vector and sets nothing in service. The master still
    // saw its cascade input up, so a spurious one from the second controller
    // leaves input 2 in service there.
    int from = spurious_from;
    spurious_from = -1;
    ++spurious_count;
    if (from == 0) return master.vector_base + PIC_SPURIOUS_LINE;
    master.isr |= static_cast<uint8_t>(1u << PIC_CASCADE_LINE);
    return slave.vector_base + PIC_SPURIOUS_LINE;
  }
  int s = pending(slave, 0);
  uint8_t cascade = s >= 0 ? static_cast<uint8_t>(1u << PIC_CASCADE_LINE) : 0;
  int line = pending(master, cascade);
  if (line < 0) return -1;
  uint8_t bit = static_cast<uint8_t>(1u << line);
  master.isr |= bit;
  if (line == PIC_CASCADE_LINE && !(master.irr & bit) && s >= 0) {
    uint8_t sbit = static_cast<uint8_t>(1u << s);
    slave.irr = static_cast<uint8_t>(slave.irr & ~sbit);
    slave.isr |= sbit;
    return slave.vector_base + s;
  }
  master.irr = static_cast<uint8_t>(master.irr & ~bit);
  return master.vector_base + line;
}

uint8_t pic_port_read(void* ctx, uint16_t port) {
  const Pic& p = static_cast<PicPair*>(ctx)->chip[port >= PIC2_COMMAND ? 1 : 0];
  if (port & 1) return p.imr;
  return p.read_isr ? p.isr : p.irr;
}

void pic_port_write(void* ctx, uint16_t port, uint8_t v) {
  irq_changed();
  Pic& p = static_cast<PicPair*>(ctx)->chip[port >= PIC2_COMMAND ? 1 : 0];
  if ((port & 1) == 0) {
    if (v & PIC_ICW1_INIT) {  // start of an initialisation sequence
      p.init_step = 2;
      p.icw4_needed = v & PIC_ICW1_ICW4;
      p.imr = 0;
      p.isr = 0;
      p.irr = 0;
      p.read_isr = false;
    } else if ((v & PIC_OCW3_KIND_MASK) == PIC_OCW3) {
      if (v & PIC_OCW3_READ) p.read_isr = v & PIC_OCW3_IN_SERVICE;
    } else {  // OCW2; rotation is not modelled
      uint8_t op = v & PIC_OCW2_OP_MASK & ~PIC_OCW2_ROTATE;
      if (op == PIC_EOI) {
        end_of_interrupt(p);
      } else if (op == PIC_SPECIFIC_EOI) {
        p.isr = static_cast<uint8_t>(p.isr & ~(1u << (v & PIC_OCW2_LINE_MASK)));
      }
    }
    return;
  }
  switch (p.init_step) {
    case 2:
      p.vector_base = v & PIC_ICW2_BASE_MASK;
      p.init_step = 3;
      break;
    case 3:
      p.init_step = p.icw4_needed ? 4 : 0;
      break;
    case 4:
      p.init_step = 0;
      break;
    default:
      p.imr = v;
  }
}

void irq_level(uint8_t line, bool high) {
  irq_changed();
  Pic& p = pics.chip[line >= PIC_LINES ? 1 : 0];
  uint8_t i = line % PIC_LINES;
  uint8_t bit = static_cast<uint8_t>(1u << i);
  if (high) {
    if (p.holders[i]++ == 0) p.irr |= bit;
  } else if (p.holders[i] > 0 && --p.holders[i] == 0) {
    p.irr = static_cast<uint8_t>(p.irr & ~bit);
  }
}

void irq_glitch(uint8_t line) {
  if (!machine.iflag || !pics.would_take(line)) return;
  pics.spurious_from = line < PIC_LINES ? 0 : 1;
  irq_changed();
}

uint32_t spurious_interrupts() {
  return pics.spurious_count;
}

uint8_t pic_imr(int chip) {
  return pics.chip[chip].imr;
}
uint8_t pic_irr(int chip) {
  return pics.chip[chip].irr;
}
uint8_t pic_isr(int chip) {
  return pics.chip[chip].isr;
}

}  // namespace sim
