// Virtual time, in picoseconds from power-on, and the exact scaling between
// it and a device's own clock. Apart from the rest of the simulated PC, so
// that a chip model (the YM2151) and the capture can run under another host.
#pragma once

#include <cstdint>

namespace sim {

using Picos = uint64_t;
constexpr Picos PS_PER_US = 1000000ULL;
constexpr Picos PS_PER_MS = 1000000000ULL;
constexpr Picos PS_PER_S = 1000000000000ULL;

// a * b / c without overflow, truncating.
inline uint64_t muldiv(uint64_t a, uint64_t b, uint64_t c) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p / c);
}

}  // namespace sim
