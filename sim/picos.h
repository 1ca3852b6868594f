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
  // With a = q c + r, a b / c = q b + r b / c: where r b cannot overflow
  // (b c fits 64 bits, as a chip clock and a second in picoseconds do),
  // two 64-bit divisions give it, exactly, without a 128-bit one.
  uint64_t bc;
  if (!__builtin_mul_overflow(b, c, &bc)) return a / c * b + a % c * b / c;
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p / c);
}

// Division by a divisor fixed once (a chip's clock), exact, with two
// multiplications in place of a divide instruction: q = x * m / 2^64 with
// m = (2^64 - 1) / d is never above x / d and at most one below it.
class Divisor {
 public:
  Divisor() = default;
  explicit Divisor(uint64_t d) : d_(d), m_(d ? UINT64_MAX / d : 0) {}
  uint64_t value() const { return d_; }
  // x / d, and x % d in rem.
  uint64_t divide(uint64_t x, uint64_t& rem) const {
    uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(x) * m_) >> 64);
    rem = x - q * d_;
    if (rem >= d_) {
      ++q;
      rem -= d_;
    }
    return q;
  }

 private:
  uint64_t d_ = 1;
  uint64_t m_ = UINT64_MAX;
};

// a * b / d rounded up, for a fixed divisor.
inline uint64_t muldiv_up(uint64_t a, uint64_t b, const Divisor& d) {
  uint64_t bd;
  if (d.value() == 0 || __builtin_mul_overflow(b, d.value(), &bd)) {
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p / d.value() + (p % d.value() != 0));
  }
  // a = q d + r and r b = q2 d + r2: a b = (q b + q2) d + r2, and r b
  // fits 64 bits where b d does.
  uint64_t r;
  uint64_t q = d.divide(a, r);
  uint64_t r2;
  uint64_t q2 = d.divide(r * b, r2);
  return q * b + q2 + (r2 != 0);
}

}  // namespace sim
