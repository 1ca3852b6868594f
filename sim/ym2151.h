// The simulated YM2151 (OPM): the register file behind its address latch, the
// busy flag, timers A and B with their flags and the IRQ output. No sound is
// made here; the capture records what the chip was told.
//
// The chip's registers and status are hw/ym2151.h's; all 256 registers are
// held as written, and the model gives a meaning to the timers' (0x10-0x14;
// CSM mode is not modelled) and to the status byte's busy bit and flags. A
// running timer reloads from the registers as they are at each overflow. All times are counted in
// whole chip clocks from power-on and converted to virtual time by one exact division, so nothing
// drifts.
#pragma once

#include <cstdint>

#include "hw/ym2151.h"
#include "picos.h"  // the chip reaches its host through Hooks only

namespace sim {

class Ym2151 {
 public:
  // The chip calls out through these only: its IRQ output changing level, a
  // register write taking effect, and the time at which a timer overflows
  // next. The chip schedules nothing itself: the host keeps each timer's
  // time and calls timer_expired() when its clock reaches it.
  struct Hooks {
    void* ctx = nullptr;
    void (*irq)(void* ctx, bool high) = nullptr;
    void (*wrote)(void* ctx, Picos at, uint8_t reg, uint8_t value) = nullptr;
    // Timer which (0: A, 1: B) overflows next at virtual time at, or NEVER.
    void (*set_timer)(void* ctx, int which, Picos at) = nullptr;
  };

  static constexpr Picos NEVER = UINT64_MAX;

  Ym2151() = default;
  // A chip on a clock of clock_hz, wired to hooks, in its power-on state.
  // The hooks hear nothing until it is used or reset.
  Ym2151(uint32_t clock_hz, const Hooks& hooks)
      : clock_hz_(clock_hz), per_clock_(clock_hz), hooks_(hooks) {}

  // The power-on state on the same clock and hooks: registers, address
  // latch, flags and busy flag cleared, both timers stopped. The hooks hear
  // that neither timer is due and, if the IRQ output was high, that it fell.
  void reset();

  void write_address(uint8_t reg) { latch_ = reg; }
  void write_data(uint8_t value, Picos now);
  uint8_t read_status(Picos now) const {
    return static_cast<uint8_t>((now < busy_until_ ? YM_STATUS_BUSY : 0) | flags_);
  }
  // Until when the status read at now reads the same, with no write and no
  // timer overflow between: the end of the busy time, or never.
  Picos status_holds_until(Picos now) const { return now < busy_until_ ? busy_until_ : NEVER; }
  // The host's clock reached the time set_timer gave for that timer (or
  // passed it: the overflow keeps its own time). The timer reloads, and its
  // flag rises if enabled.
  void timer_expired(int which);

  uint8_t reg(uint8_t r) const { return regs_[r]; }
  uint8_t address_latch() const { return latch_; }
  bool irq_high() const { return irq_high_; }
  bool timer_running(int which) const { return timer_[which].running; }
  uint32_t clock_hz() const { return clock_hz_; }

  // Chip clocks and virtual time: the clock edge count at a time, and the
  // time of a clock edge.
  uint64_t clocks_at(Picos t) const;
  Picos time_of_clock(uint64_t clock) const;
  // Timer periods in chip clocks from the registers as they are now.
  uint64_t timer_a_period() const;
  uint64_t timer_b_period() const;

 private:
  struct Timer {
    bool running = false;
    uint64_t origin = 0;  // chip clock at which the present period began
    uint64_t period = 0;  // chip clocks in the present period
  };

  void write_control(uint8_t value, Picos now);
  void set_timer(int which, Picos at);
  void update_irq();

  uint32_t clock_hz_ = 0;
  Divisor per_clock_;  // clock_hz_, for the time of a clock edge
  Hooks hooks_;
  uint8_t regs_[YM_REGS] = {};
  uint8_t latch_ = 0;
  uint8_t flags_ = 0;  // status bits 0 and 1
  Picos busy_until_ = 0;
  bool irq_high_ = false;
  Timer timer_[2];
};

}  // namespace sim
