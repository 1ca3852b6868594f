// The PC's own devices that the program programs through port_out/port_in:
// the 8259A pair and the 8254's channel 0. The same on every target.
#pragma once

#include <cstdint>

constexpr uint16_t PIC1_COMMAND = 0x20;
constexpr uint16_t PIC1_MASK = 0x21;
constexpr uint16_t PIC2_COMMAND = 0xA0;
constexpr uint16_t PIC2_MASK = 0xA1;
// OCW2 non-specific end of interrupt.
constexpr uint8_t PIC_EOI = 0x20;
// The master's input that the second controller is cascaded on.
constexpr uint8_t PIC_CASCADE_LINE = 2;
// On an AT the bus's line 2 is wired to the second controller's input 1
// (IRQ 9), whose BIOS handler passes it on as interrupt 0Ah; a BIOS may leave
// that input masked, since nothing of its own uses it.
constexpr uint8_t PIC2_BUS_LINE2_INPUT = 1;
constexpr uint8_t PIC2_BUS_LINE2_BIT = 1u << PIC2_BUS_LINE2_INPUT;

constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint32_t PIT_INPUT_HZ = 1193181;
// Channel 0, low then high byte, mode 2 (rate generator), binary.
constexpr uint8_t PIT_CHANNEL0_RATE = 0x34;

// Hardware interrupt vectors of the master's lines in real mode: line n on
// vector 8 + n.
constexpr uint8_t PIC1_VECTOR_BASE = 8;
