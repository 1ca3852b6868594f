// The PC's devices the built-in host programs itself: the 8259A pair, the
// 8254's channel 0, the A20 gate (port 92h, the keyboard controller) and the
// port whose write is the usual I/O delay. Macros, so that host_switch.S
// includes this file as well as the C++; host.cpp checks those the modules
// name too (pc_ports.h) against them.
#pragma once

// 8259A pair: a command port and a data port each.
//   command  ICW1 (bit 4 set), OCW2 (bits 4-3 = 00), OCW3 (bits 4-3 = 01)
//   data     ICW2-ICW4 after ICW1, else the mask (OCW1)
#define I8259_MASTER_COMMAND 0x20
#define I8259_MASTER_DATA 0x21
#define I8259_SLAVE_COMMAND 0xA0
#define I8259_SLAVE_DATA 0xA1
#define I8259_LINES 8
// ICW1:
//   ---x----  ICW1 (initialisation starts; the mask is cleared)
//   ----x---  level triggered (else edge)
//   ------x-  single (else cascaded)
//   -------x  ICW4 follows
#define ICW1_INIT 0x10
#define ICW1_ICW4 0x01
// ICW2 is the vector base (its low 3 bits 0). ICW3 of the master: a bit per
// input with a slave on it; the slave is on input 2.
#define ICW3_MASTER_SLAVE_ON_2 0x04
// ICW4:
//   ---x----  special fully nested
//   ----xx--  buffered mode
//   ------x-  automatic EOI
//   -------x  8086 mode
#define ICW4_8086 0x01
// OCW2 (command port):
//   xxx-----  001: non-specific end of interrupt
#define OCW2_EOI 0x20
// OCW3 (command port):
//   ----x---  OCW3
//   ------x-  read a register at the next read of the command port ...
//   -------x  ... the in-service register (else the request register)
#define OCW3 0x08
#define OCW3_READ 0x02
#define OCW3_IN_SERVICE 0x01
// The vector bases the BIOS programs, which the client sees: master line n
// on 08h + n, slave line n on 70h + n.
#define BIOS_MASTER_BASE 0x08
#define BIOS_SLAVE_BASE 0x70

// 8254: channel 0 (the timer interrupt) and the control port.
//   control  xx------  channel
//            --xx----  access: 11 low then high byte
//            ----xxx-  mode: 011 square wave
//            -------x  BCD (else binary)
#define I8254_CHANNEL0 0x40
#define I8254_CONTROL 0x43
#define I8254_CHANNEL0_SQUARE_WAVE 0x36
// Divisor 0 counts 65536: the BIOS's 18.2 Hz.
#define I8254_BIOS_DIVISOR 0

// System control port A (port 92h, "fast A20"):
//   ------x-  A20 enabled
//   -------x  fast reset: writing 1 resets the machine
#define PORT92 0x92
#define PORT92_A20 0x02
#define PORT92_RESET 0x01

// The keyboard controller (8042): A20 is bit 1 of its output port.
//   status   ------x-  input buffer full: it has not taken the last byte yet
#define KBC_DATA 0x60
#define KBC_STATUS 0x64
#define KBC_COMMAND 0x64
#define KBC_STATUS_INPUT_FULL 0x02
#define KBC_WRITE_OUTPUT 0xD1    // the next data byte is the output port
#define KBC_OUTPUT_A20_ON 0xDF   // A20 on, no reset, the rest as an AT has them
#define KBC_OUTPUT_A20_OFF 0xDD  // ... A20 off

// The POST code port: a write there takes an ISA bus cycle and does nothing
// else, the delay an 8259 wants between initialisation words.
#define IO_DELAY_PORT 0x80
