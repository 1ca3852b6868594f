#include "ym2151.h"

namespace sim {

void Ym2151::reset() {
  const bool was_high = irq_high_;
  // Every field from its initialiser, so none added later is left out.
  *this = Ym2151(clock_hz_, hooks_);
  for (int i = 0; i < 2; ++i) set_timer(i, NEVER);
  if (was_high && hooks_.irq) hooks_.irq(hooks_.ctx, false);
}

uint64_t Ym2151::clocks_at(Picos t) const {
  return muldiv(t, clock_hz_, PS_PER_S);
}

Picos Ym2151::time_of_clock(uint64_t clock) const {
  // The first picosecond at which that many clock edges have passed:
  // clocks_at(t) >= clock where t x clock_hz >= clock x PS_PER_S.
  return muldiv_up(clock, PS_PER_S, per_clock_);
}

uint64_t Ym2151::timer_a_period() const {
  uint32_t na = (static_cast<uint32_t>(regs_[YM_REG_TIMER_A_HIGH]) << YM_TIMER_A_LOW_BITS) |
                (regs_[YM_REG_TIMER_A_LOW] & YM_TIMER_A_LOW_MASK);
  return uint64_t{YM_TIMER_A_STEP_CLOCKS} * (YM_TIMER_A_STEPS - na);
}

uint64_t Ym2151::timer_b_period() const {
  return uint64_t{YM_TIMER_B_STEP_CLOCKS} * (YM_TIMER_B_STEPS - regs_[YM_REG_TIMER_B]);
}

void Ym2151::write_data(uint8_t value, Picos now) {
  uint8_t reg = latch_;
  regs_[reg] = value;
  busy_until_ = time_of_clock(clocks_at(now) + YM_BUSY_CLOCKS);
  if (hooks_.wrote) hooks_.wrote(hooks_.ctx, now, reg, value);
  if (reg == YM_REG_TIMER_CONTROL) write_control(value, now);
}

void Ym2151::write_control(uint8_t value, Picos now) {
  const uint8_t load_bit[2] = {YM_TIMER_LOAD_A, YM_TIMER_LOAD_B};
  for (int i = 0; i < 2; ++i) {
    Timer& t = timer_[i];
    if (!(value & load_bit[i])) {
      if (t.running) {
        t.running = false;
        set_timer(i, NEVER);
      }
    } else if (!t.running) {
      // Counting starts at the next clock edge with the full period.
      t.running = true;
      t.origin = clocks_at(now);
      t.period = i == 0 ? timer_a_period() : timer_b_period();
      set_timer(i, time_of_clock(t.origin + t.period));
    }
    // A load bit of 1 on a running timer changes nothing: the host's time
    // for it stands.
  }
  if (value & YM_TIMER_RESET_A) flags_ &= static_cast<uint8_t>(~YM_STATUS_TIMER_A);
  if (value & YM_TIMER_RESET_B) flags_ &= static_cast<uint8_t>(~YM_STATUS_TIMER_B);
  update_irq();
}

void Ym2151::timer_expired(int which) {
  Timer& t = timer_[which];
  if (!t.running) {
    // A call for a stopped timer (the host missed the stop): no overflow,
    // and the host hears again that nothing is due rather than calling on.
    set_timer(which, NEVER);
    return;
  }
  t.origin += t.period;
  t.period = which == 0 ? timer_a_period() : timer_b_period();
  set_timer(which, time_of_clock(t.origin + t.period));
  const uint8_t enable = which == 0 ? YM_TIMER_ENABLE_A : YM_TIMER_ENABLE_B;
  if (regs_[YM_REG_TIMER_CONTROL] & enable)
    flags_ |= which == 0 ? YM_STATUS_TIMER_A : YM_STATUS_TIMER_B;
  update_irq();
}

void Ym2151::set_timer(int which, Picos at) {
  if (hooks_.set_timer) hooks_.set_timer(hooks_.ctx, which, at);
}

void Ym2151::update_irq() {
  bool high = flags_ != 0;
  if (high == irq_high_) return;
  irq_high_ = high;
  if (hooks_.irq) hooks_.irq(hooks_.ctx, high);
}

}  // namespace sim
