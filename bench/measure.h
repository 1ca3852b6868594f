// The benchmark's measurements, each one whole program run on a fresh
// simulated PC. Module state lives at file scope and is set up once per
// program, as on DOS, so every run goes into a process of its own and comes
// back as a plain record. Each returns false when the run failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/pc.h"

namespace bench {

// ---- Speed: a whole speed=max run, discovery included ----------------------

struct SpeedResult {
  double wall_s;             // reset of the machine to the capture written
  sim::Picos virtual_ps;     // the run's length on the simulated PC
  uint32_t capture_samples;  // total samples in the capture
  bool played;               // "Playing" was printed and the machine was left clean
};
bool measure_speed(const std::string& zsm, const std::string& vgm_out, SpeedResult& r);

// ---- Time in interrupt context per tick, in virtual time -------------------

// What a tick must do on the bus, laid out as fast as the bus allows: per
// YM2151 write a status read that finds the chip ready (not before 64 chip
// clocks after the previous data write), the address write, a status read
// and the data write; per SAA1099 write its two port writes; per tick the
// card's status read, the end of interrupt and the timer-B restart (card
// line), or the end of interrupt alone, by us or by the BIOS (system timer:
// the chaining decision itself costs no bus cycle).
struct TickStats {
  uint32_t ticks;
  double period_us;       // mean time between ticks
  double mean_us;         // mean time in the tick's interrupt
  double mean_floor_us;   // mean floor
  double worst_us;        // the longest tick
  double worst_floor_us;  // that tick's floor
  double max_ratio;       // the largest time / floor of any tick
  double max_ratio_us;    // that tick's time
  uint32_t ym_writes;     // chip writes made in the ticks
  uint32_t saa_writes;
  uint8_t irq_found;  // the line discovery gave (0: system timer)
  bool ok;
};
bool measure_ticks(const std::string& zsm, uint8_t irq, uint32_t ym_hz, TickStats& r);

// ---- Tick rate and the BIOS clock during playback --------------------------

struct AccuracyResult {
  uint32_t ticks;
  double tick_hz;     // from the tick interrupts' entry times
  double capture_hz;  // from the capture: the sample of each tick's mark write
  uint32_t marks;     // mark writes found in the capture
  double bios_hz;     // day-count interrupts during playback
  uint32_t bios_ticks;
  uint8_t irq_found;
  uint8_t ym_mode_found;  // 0: 3.579545 MHz, 1: 4 MHz
  bool ok;
};
// The mark: the register every tick of the accuracy files writes, with a
// nonzero value that nothing else writes there.
constexpr uint8_t MARK_REGISTER = 0x18;  // LFO frequency
bool measure_accuracy(const std::string& zsm, uint8_t irq, uint32_t ym_hz, AccuracyResult& r);

// ---- Memory ----------------------------------------------------------------

struct MemoryResult {
  size_t peak_bytes;  // sim::dos_peak_bytes at the end of the run
  bool played;        // "Playing" was printed
  bool refused;       // "Insufficient memory to load file!" was printed
  bool clean;         // every block released
};
bool measure_memory(const std::string& zsm, MemoryResult& r);

}  // namespace bench
