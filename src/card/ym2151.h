// YM2151 port driver: the only code that touches the card's YM2151.
//
// Of the chip's registers (hw/ym2151.h) the driver itself writes all 256 at
// ym_attach (to 0), key on/off (0x08) and the timers' (0x10-0x14); the
// stream writes any register.
//
// Callers attach before any other operation. Only one writer at a time: a
// register write is two port writes that must not be split.
#pragma once

#include <cstdint>

#include "hw/ym2151.h"

// The chip's clock, as SAAYM's Y and the detection give it; the values are
// those of the card's configuration (255: the chip is not driven).
enum class YmClock : uint8_t { mhz3_58 = 0, mhz4 = 1, not_used = 255 };

// Points the driver at address_port and address_port + 1 (the card's base
// port + CARD_YM_ADDRESS and + CARD_YM_DATA), keeps clock (which only the
// timer-B rate depends on; not_used counts as 3.579545 MHz) and writes 0 to
// all 256 registers. Sets the driver's whole state.
void ym_attach(uint16_t address_port, YmClock clock);
// Reads the status until the busy bit is clear, at most YM_READY_MAX_READS
// times; returns the last status byte read.
uint8_t ym_wait_ready();
// One register write, with a ready wait before each of its two port writes.
void ym_write(uint8_t reg, uint8_t value);
// The YM register write handler for the stream player: like ym_write, but
// drops writes to the timer registers 0x10-0x14, which belong to the tick
// source and not to the music.
void ym_stream_write(uint8_t reg, uint8_t value);
// Keys every operator of channels 0-7 off.
void ym_keys_off();
// Sets the timer B value (register 0x12).
void ym_timer_b_load(uint8_t value);
// Sets timer B to overflow about rate times a second, within the 1 to 256
// steps its period has, and returns the steps set; rate 0 writes nothing and
// gives 0.
uint16_t ym_timer_b_set_rate(uint16_t rate);
// Sets timer B's period to steps (1 to 256, others clamped) of
// YM_TIMER_B_STEP_CLOCKS chip clocks each.
void ym_timer_b_set_steps(uint16_t steps);
// The attached chip's clock in Hz: 3,579,545 unless it was attached at 4 MHz.
uint32_t ym_clock_hz();
// Resets the timer B flag, enables its interrupt and runs it (timer A
// stopped).
void ym_timer_b_start();
// Resets the timer B flag and stops both timers.
void ym_timer_b_stop();
// One read of the status byte, without waiting for the busy bit.
uint8_t ym_read_status();
// Whether a YM2151 timer A answers at the attached ports. Leaves both timers
// stopped, both flags reset and register 0x14 at 0x0C.
bool ym_timer_present();

// Where no chip answers the busy bit never clears; a write goes ahead after
// this many status reads. A chip clears it within 64 of its clocks (under
// 20 us), a small part of this bound at ISA speed.
constexpr uint16_t YM_READY_MAX_READS = 256;

// Whether status says timer B has overflowed on a chip that answers. A status
// with the busy bit set is no chip at all (a port where nothing answers reads
// 0xFF): a chip that has overflowed has long finished its last write.
inline bool ym_timer_b_overflowed(uint8_t status) {
  return (status & (YM_STATUS_BUSY | YM_STATUS_TIMER_B)) == YM_STATUS_TIMER_B;
}
