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
// OCW3 (command port):
//   ----x---  OCW3
//   ------x-  read a register at the next read of the command port ...
//   -------x  ... the in-service register (else the request register)
constexpr uint8_t PIC_OCW3 = 0x08;
constexpr uint8_t PIC_OCW3_READ = 0x02;
constexpr uint8_t PIC_OCW3_IN_SERVICE = 0x01;
// The inputs of one controller.
constexpr uint8_t PIC_LINES = 8;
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
// Channel 0, low then high byte, mode 3 (square wave), binary: as the BIOS
// sets it.
constexpr uint8_t PIT_CHANNEL0_BIOS = 0x36;
// The 8254's read-back command: counter select 3; bit 5 clear latches the
// selected counters' counts, bit 4 clear their status, bit 1 selects
// counter 0. Here: counter 0's status alone.
constexpr uint8_t PIT_READ_BACK_STATUS0 = 0xE2;
// Counter 0's count latched (counter 0, access 0): the next two reads give
// it, low byte first, in the access the channel was set to.
constexpr uint8_t PIT_LATCH_CHANNEL0 = 0x00;
// The status byte read back: OUT (bit 7), null count (6), access (5-4),
// mode (3-1), BCD (0).
constexpr uint8_t PIT_STATUS_MODE_SHIFT = 1;
constexpr uint8_t PIT_STATUS_MODE_MASK = 0x07;
constexpr uint8_t PIT_STATUS_ACCESS_SHIFT = 4;
constexpr uint8_t PIT_STATUS_ACCESS_MASK = 0x03;
constexpr uint8_t PIT_STATUS_BCD = 0x01;
// A count of 0 counts 65,536 input clocks: the BIOS's.
constexpr uint32_t PIT_FULL_COUNT = 65536;

// Hardware interrupt vectors of the master's lines in real mode: line n on
// vector 8 + n.
constexpr uint8_t PIC1_VECTOR_BASE = 8;
