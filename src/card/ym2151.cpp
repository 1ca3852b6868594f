#include "card/ym2151.h"

#include "flavour.h"
#include "hw/saaym.h"
#include "platform.h"

namespace {

// Timer B steps per second: the chip clock / its step, truncated.
constexpr uint16_t TIMER_B_STEPS_4MHZ = CARD_YM_CLOCK_4MHZ_HZ / YM_TIMER_B_STEP_CLOCKS;
constexpr uint16_t TIMER_B_STEPS_3_58MHZ = CARD_YM_CLOCK_3_58MHZ_HZ / YM_TIMER_B_STEP_CLOCKS;
// Timer B's period: 256 - value steps, so 1 (value 255) to 256 (value 0).
constexpr uint16_t TIMER_B_MIN_STEPS = 1;
constexpr uint16_t TIMER_B_MAX_STEPS = YM_TIMER_B_STEPS;

// Values of register 0x14 (both stopped where the load bit is not named).
constexpr uint8_t CONTROL_B_START = YM_TIMER_RESET_B | YM_TIMER_ENABLE_B | YM_TIMER_LOAD_B;
constexpr uint8_t CONTROL_B_STOP = YM_TIMER_RESET_B;
constexpr uint8_t CONTROL_CLEAR = YM_TIMER_RESET_A | YM_TIMER_RESET_B;
constexpr uint8_t CONTROL_ENABLES = YM_TIMER_ENABLE_A | YM_TIMER_ENABLE_B;
constexpr uint8_t CONTROL_A_START = YM_TIMER_RESET_A | YM_TIMER_ENABLE_A | YM_TIMER_LOAD_A;
// Timer A's shortest period: NA at its highest.
constexpr uint8_t TIMER_A_SHORTEST_HIGH = 0xFF;
constexpr uint8_t TIMER_A_SHORTEST_LOW = YM_TIMER_A_LOW_MASK;

// Status reads that make the presence test's wait for timer A's shortest
// period (64 chip clocks).
constexpr uint16_t PRESENCE_WAIT_READS = 200;

struct YmState {
  uint16_t address_port;
  uint16_t data_port;
  YmClock clock;
};

YmState ym = {};

}  // namespace

void ym_attach(uint16_t address_port, YmClock clock) {
  ym = YmState{address_port, static_cast<uint16_t>(address_port + 1), clock};
  for (uint16_t reg = 0; reg < YM_REGS; ++reg) ym_write(static_cast<uint8_t>(reg), 0);
}

uint8_t ym_wait_ready() {
  uint8_t status = port_in(ym.data_port);
  for (uint16_t reads = 1; (status & YM_STATUS_BUSY) != 0 && reads < YM_READY_MAX_READS; ++reads) {
    status = port_in(ym.data_port);
  }
  return status;
}

void ym_write(uint8_t reg, uint8_t value) {
  ym_wait_ready();
  port_out(ym.address_port, reg);
  ym_wait_ready();
  port_out(ym.data_port, value);
}

void ym_stream_write(uint8_t reg, uint8_t value) {
  if (reg >= YM_REG_TIMER_A_HIGH && reg <= YM_REG_TIMER_CONTROL) return;
  ym_write(reg, value);
}

void ym_keys_off() {
  for (uint8_t channel = 0; channel < YM_CHANNELS; ++channel) ym_write(YM_REG_KEY_ON, channel);
}

void ym_timer_b_load(uint8_t value) {
  ym_write(YM_REG_TIMER_B, value);
}

uint16_t ym_timer_b_set_rate(uint16_t rate) {
  if (rate == 0) return 0;
  NativeUint steps = ym.clock == YmClock::mhz4 ? TIMER_B_STEPS_4MHZ : TIMER_B_STEPS_3_58MHZ;
  NativeUint q = static_cast<NativeUint>(steps / static_cast<NativeUint>(rate));
  // Timer B's period is 1 to 256 steps. A rate above the step rate gets the
  // shortest, one below a 256th of it (13.7 Hz) the longest, rather than a
  // period cut to its low 8 bits (rate 1 would tick 21 times a second).
  if (q < TIMER_B_MIN_STEPS) q = TIMER_B_MIN_STEPS;
  if (q > TIMER_B_MAX_STEPS) q = TIMER_B_MAX_STEPS;
  ym_write(YM_REG_TIMER_B, static_cast<uint8_t>(TIMER_B_MAX_STEPS - q));
  return static_cast<uint16_t>(q);
}

void ym_timer_b_set_steps(uint16_t steps) {
  if (steps < TIMER_B_MIN_STEPS) steps = TIMER_B_MIN_STEPS;
  if (steps > TIMER_B_MAX_STEPS) steps = TIMER_B_MAX_STEPS;
  ym_write(YM_REG_TIMER_B, static_cast<uint8_t>(TIMER_B_MAX_STEPS - steps));
}

uint32_t ym_clock_hz() {
  return ym.clock == YmClock::mhz4 ? CARD_YM_CLOCK_4MHZ_HZ : CARD_YM_CLOCK_3_58MHZ_HZ;
}

void ym_timer_b_start() {
  ym_write(YM_REG_TIMER_CONTROL, CONTROL_B_START);
}

void ym_timer_b_stop() {
  ym_write(YM_REG_TIMER_CONTROL, CONTROL_B_STOP);
}

uint8_t ym_read_status() {
  return port_in(ym.data_port);
}

bool ym_timer_present() {
  ym_write(YM_REG_TIMER_CONTROL, CONTROL_CLEAR);
  ym_write(YM_REG_TIMER_CONTROL, CONTROL_ENABLES);
  uint8_t first = ym_read_status();
  ym_write(YM_REG_TIMER_A_HIGH, TIMER_A_SHORTEST_HIGH);
  ym_write(YM_REG_TIMER_A_LOW, TIMER_A_SHORTEST_LOW);
  ym_write(YM_REG_TIMER_CONTROL, CONTROL_A_START);
  for (uint16_t i = 0; i < PRESENCE_WAIT_READS; ++i) ym_read_status();
  uint8_t second = ym_read_status();
  ym_write(YM_REG_TIMER_CONTROL, CONTROL_CLEAR);
  ym_write(YM_REG_TIMER_CONTROL, CONTROL_ENABLES);
  const uint8_t flags = YM_STATUS_TIMER_A | YM_STATUS_TIMER_B;
  return (first & flags) == 0 && (second & flags) == YM_STATUS_TIMER_A;
}
