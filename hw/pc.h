// The PC's own devices at their AT ports: the 8259A pair, the 8254, the
// keyboard controller, port 92h and the I/O delay port; and the BIOS's data
// area and call-out vectors that this system reads. The program, the
// built-in DPMI host (its assembly too), the simulated PC and the tests all
// take these names. Plain macros, so that a .S file includes this header as
// well as C++ does; the wide figures, which only C++ needs, are constants.
//
// Room for later, beside these: the Sound Blaster (its DSP's ports from the
// base BLASTER gives, the commands of each type) and the 8237 DMA
// controller (its channel, page and mask ports), each with its own picture.
#pragma once

// ---- 8259A pair ----------------------------------------------------------------
// Each a command port (A0 = 0) and a data port (A0 = 1):
//   command  ICW1 (bit 4 set), OCW2 (bits 4-3 = 00), OCW3 (bits 4-3 = 01)
//   data     ICW2-ICW4 after ICW1, else the mask register (OCW1)
#define PIC1_COMMAND 0x20
#define PIC1_MASK 0x21
#define PIC2_COMMAND 0xA0
#define PIC2_MASK 0xA1
// The inputs of one controller.
#define PIC_LINES 8
// A request gone before the CPU's acknowledge is answered as line 7's, with
// nothing set in service: a spurious interrupt.
#define PIC_SPURIOUS_LINE 7
// ICW1 (command port):
//   ---x----  ICW1 (initialisation starts; mask, IRR and ISR are cleared)
//   ----x---  level triggered (else edge)
//   ------x-  single (else cascaded)
//   -------x  ICW4 follows
#define PIC_ICW1_INIT 0x10
#define PIC_ICW1_ICW4 0x01
// ICW2 (data port) is the vector base; its low 3 bits are the line's.
#define PIC_ICW2_BASE_MASK 0xF8
// ICW3 (data port): the master's has a bit per input with a slave on it.
// ICW4 (data port):
//   ---x----  special fully nested
//   ----xx--  buffered mode
//   ------x-  automatic EOI
//   -------x  8086 mode
#define PIC_ICW4_8086 0x01
// OCW2 (command port):
//   xxx-----  001 non-specific EOI, 011 specific EOI, 101 and 111 the same
//             with rotation
//   -----xxx  the line of a specific EOI
#define PIC_OCW2_OP_MASK 0xE0
#define PIC_OCW2_ROTATE 0x80
#define PIC_EOI 0x20
#define PIC_SPECIFIC_EOI 0x60
#define PIC_OCW2_LINE_MASK 0x07
// OCW3 (command port):
//   ---xx---  01: OCW3
//   ------x-  read a register at the next read of the command port ...
//   -------x  ... the in-service register (else the request register)
#define PIC_OCW3_KIND_MASK 0x18
#define PIC_OCW3 0x08
#define PIC_OCW3_READ 0x02
#define PIC_OCW3_IN_SERVICE 0x01

// How an AT wires them: the second controller on the master's input 2; the
// bus's line 2 on the second controller's input 1 (IRQ 9), whose BIOS
// handler passes it on as interrupt 0Ah (a BIOS may leave that input masked,
// since nothing of its own uses it).
#define PIC_CASCADE_LINE 2
#define PIC_ICW3_MASTER_SLAVE_ON_2 (1 << PIC_CASCADE_LINE)
#define PIC2_BUS_LINE2_INPUT 1
#define PIC2_BUS_LINE2_BIT (1 << PIC2_BUS_LINE2_INPUT)
// The vector bases the BIOS programs in real mode: master line n on
// 08h + n, slave line n on 70h + n.
#define PIC1_VECTOR_BASE 0x08
#define PIC2_VECTOR_BASE 0x70

// ---- 8254 ----------------------------------------------------------------------
// Channel 0 (its output is IRQ 0) and the control port; 41h and 42h are
// channels 1 and 2.
#define PIT_CHANNEL0 0x40
#define PIT_CONTROL 0x43
#define PIT_PORTS 4
// The control word:
//   xx------  counter (11: the read-back command)
//   --xx----  access: 00 latch the count, 01 low byte, 10 high byte,
//             11 low then high byte
//   ----xxx-  mode (6 and 7 are 2 and 3)
//   -------x  BCD (else binary)
#define PIT_CONTROL_COUNTER_SHIFT 6
#define PIT_CONTROL_READ_BACK 3
#define PIT_CONTROL_ACCESS_SHIFT 4
#define PIT_CONTROL_ACCESS_MASK 0x03
#define PIT_ACCESS_LOW 1
#define PIT_ACCESS_HIGH 2
#define PIT_CONTROL_MODE_SHIFT 1
#define PIT_CONTROL_MODE_MASK 0x07
#define PIT_CONTROL_BCD 0x01
#define PIT_LAST_MODE 5
#define PIT_MODE_ALIAS_OFFSET 4
// Channel 0, low then high byte, mode 2 (rate generator), binary.
#define PIT_CHANNEL0_RATE 0x34
// Channel 0, low then high byte, mode 3 (square wave), binary: as the BIOS
// sets it, with a divisor of 0.
#define PIT_CHANNEL0_BIOS 0x36
#define PIT_BIOS_DIVISOR 0
// Counter 0's count latched (counter 0, access 0): the next two reads give
// it, low byte first, in the access the channel was set to.
#define PIT_LATCH_CHANNEL0 0x00
// The read-back command (counter select 3):
//   11------  read-back
//   --x-----  0: latch the selected counters' counts
//   ---x----  0: latch their status
//   ----xxx-  counters 2, 1, 0
#define PIT_READ_BACK (PIT_CONTROL_READ_BACK << PIT_CONTROL_COUNTER_SHIFT)
#define PIT_READ_BACK_NO_COUNT 0x20
#define PIT_READ_BACK_NO_STATUS 0x10
#define PIT_READ_BACK_COUNTER0 0x02
// Counter 0's status alone.
#define PIT_READ_BACK_STATUS0 (PIT_READ_BACK | PIT_READ_BACK_NO_COUNT | PIT_READ_BACK_COUNTER0)
// The status byte read back:
//   x-------  OUT
//   -x------  null count
//   --xx----  access, ----xxx- mode, -------x BCD: as the control word
#define PIT_STATUS_OUT 0x80
#define PIT_STATUS_ACCESS_SHIFT PIT_CONTROL_ACCESS_SHIFT
#define PIT_STATUS_ACCESS_MASK PIT_CONTROL_ACCESS_MASK
#define PIT_STATUS_MODE_SHIFT PIT_CONTROL_MODE_SHIFT
#define PIT_STATUS_MODE_MASK PIT_CONTROL_MODE_MASK
#define PIT_STATUS_BCD PIT_CONTROL_BCD
#define PIT_STATUS_CONTROL_BITS 0x3F

// ---- 8042 keyboard controller -----------------------------------------------------
// A20 is bit 1 of its output port.
//   status   ------x-  input buffer full: it has not taken the last byte yet
#define KBC_DATA 0x60
#define KBC_STATUS 0x64
#define KBC_COMMAND 0x64
#define KBC_STATUS_INPUT_FULL 0x02
#define KBC_WRITE_OUTPUT 0xD1    // the next data byte is the output port
#define KBC_OUTPUT_A20_ON 0xDF   // A20 on, no reset, the rest as an AT has them
#define KBC_OUTPUT_A20_OFF 0xDD  // ... A20 off
// A scan code with this bit set is a key's release.
#define KBC_SCAN_RELEASE 0x80

// ---- The BIOS ----------------------------------------------------------------
// Its data area at segment 40h, the words this system reads:
//   6C-6F  the day's timer ticks (18.2 a second, 1800B0h a day)
//   1A     the keyboard buffer's head, 1C its tail (offsets in the segment)
//   80     the buffer's start, 82 its end (on an AT; else 1Eh and 3Eh)
#define BDA_SEGMENT 0x40
#define BDA_KEY_HEAD 0x1A
#define BDA_KEY_TAIL 0x1C
#define BDA_KEY_START 0x80
#define BDA_KEY_END 0x82
#define BDA_TICK_COUNT 0x6C
// The vectors the BIOS calls out through: Ctrl-Break, and the user's tick
// after each of its own.
#define BIOS_VECTOR_CTRL_BREAK 0x1B
#define BIOS_VECTOR_USER_TICK 0x1C

// ---- System control port A (port 92h, "fast A20") -------------------------------
//   ------x-  A20 enabled
//   -------x  fast reset: writing 1 resets the machine
#define PORT92 0x92
#define PORT92_A20 0x02
#define PORT92_RESET 0x01

// The POST code port: a write there takes an ISA bus cycle and does nothing
// else, the delay an 8259 wants between initialisation words.
#define IO_DELAY_PORT 0x80

#ifndef __ASSEMBLER__
#include <cstdint>

// The 8254's input clock.
constexpr uint32_t PIT_INPUT_HZ = 1193181;
// A count of 0 counts 65,536 input clocks: the BIOS's 18.2 Hz.
constexpr uint32_t PIT_FULL_COUNT = 65536;
// The BIOS's ticks in a day, after which its count starts again from 0.
constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;
#endif
