#include "words.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace report {

namespace {

// v as printf's %.<precision>f or %.<precision>g gives it, through
// std::to_chars, which gives the same text (both round the exact binary
// value correctly) without printf's parsing and locale: a long song's
// report formats millions of numbers. out has room for 64 characters.
// Not for numbers that are not finite (the callers leave them to printf);
// nullptr for a text too long for the room (printf cuts it short there).
char* put_number(char* out, double v, bool plus, bool general, int precision) {
  if (plus && !std::signbit(v)) *out++ = '+';
  std::to_chars_result r = std::to_chars(
      out, out + 60, v, general ? std::chars_format::general : std::chars_format::fixed, precision);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

// %.6g, the JSON's numbers, from the shortest digits that give v back
// (std::to_chars without a precision, which is several times faster than
// with one): rounded to six they are the six printf gives, but where they
// end in a 5 just past the sixth (the exact value may lie on either side
// of that half), and numbers too small to be normal: nullptr for those,
// which go to put_number.
char* put_general6(char* out, double v) {
  // Below the normal range a double has fewer digits than six can show.
  if (v != 0 && std::fabs(v) < DBL_MIN) return nullptr;
  char sci[40];
  std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  if (r.ec != std::errc()) return nullptr;
  const char* c = sci;
  bool negative = *c == '-';
  if (negative) ++c;
  char digits[24];
  int n = 0;
  for (; *c != 'e'; ++c) {
    if (*c != '.') digits[n++] = *c;
  }
  // The exponent: e, its sign, its digits, up to r.ptr.
  bool below = c[1] == '-';
  int exponent = 0;
  for (const char* d = c + 2; d < r.ptr; ++d) exponent = exponent * 10 + (*d - '0');
  if (below) exponent = -exponent;
  constexpr int P = 6;
  if (n > P) {
    if (n == P + 1 && digits[P] == '5') return nullptr;
    bool up = digits[P] >= '5';
    n = P;
    for (int i = P - 1; up && i >= 0; --i) {
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        up = false;
      }
    }
    if (up) {
      // 999999.5 -> 1000000: one digit more in front.
      digits[0] = '1';
      for (int i = 1; i < P; ++i) digits[i] = '0';
      ++exponent;
    }
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  if (negative) *out++ = '-';
  if (exponent < -4 || exponent >= P) {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      for (int i = 1; i < n; ++i) *out++ = digits[i];
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
    *out++ = static_cast<char>('0' + e / 10 % 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
    for (int i = 0; i < n; ++i) *out++ = digits[i];
    return out;
  }
  for (int i = 0; i <= exponent; ++i) *out++ = i < n ? digits[i] : '0';
  if (n > exponent + 1) {
    *out++ = '.';
    for (int i = exponent + 1; i < n; ++i) *out++ = digits[i];
  }
  return out;
}

}  // namespace

std::string format(const char* fmt, double v) {
  // The formats the report uses, one conversion among plain text:
  // [text]%[+][.N](f|g)[text], %% for a percent sign in the text after it.
  const char* pc = std::strchr(fmt, '%');
  if (pc && std::isfinite(v)) {
    const char* c = pc + 1;
    bool plus = *c == '+';
    if (plus) ++c;
    int precision = 6;
    if (*c == '.') {
      ++c;
      precision = 0;
      while (*c >= '0' && *c <= '9' && precision < 40) precision = precision * 10 + (*c++ - '0');
    }
    if ((*c == 'f' || *c == 'g') && c[-1] != '%') {
      std::string out(fmt, pc);
      char buf[64];
      char* end = put_number(buf, v, plus, *c == 'g', precision);
      if (!end) return printf_format(fmt, v);
      out.append(buf, end);
      // The text after it, whole where it has no percent sign.
      if (!std::strchr(c + 1, '%')) {
        out += c + 1;
        return out;
      }
      for (const char* t = c + 1; *t; ++t) {
        if (*t == '%') {
          if (t[1] != '%') return printf_format(fmt, v);
          ++t;
        }
        out += *t;
      }
      return out;
    }
  }
  return printf_format(fmt, v);
}

std::string printf_format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains: 14129 gets it at i = 2, giving
    // "14,129".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string notes(uint32_t n) {
  return count(n) + (n == 1 ? " note" : " notes");
}

std::string secs(double s) {
  if (s > 0 && s < 0.05) return format("%.2f s", s);
  return format("%.1f s", s);
}

std::string hz(double v) {
  if (v < 100) return format("%.1f Hz", v);
  if (v < 10000) return count(static_cast<uint64_t>(std::lround(v))) + " Hz";
  return format("%.1f kHz", v / 1000);
}

std::string hz_range(const Range& r) {
  if (r.empty()) return "";
  // Ends under 5 cents apart, such as 440 and 441 Hz, are written as one pitch, the lower.
  if (std::fabs(cents(r.lo, r.hi)) < 5) return hz(r.lo);
  return hz(r.lo) + " to " + hz(r.hi);
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

std::string json_string(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_json_string(out, s);
  return out;
}

namespace {

// Whether any of the 8 bytes in x is a quote, a backslash or below 0x20
// (the bytes a JSON string escapes): the classic tests for a zero byte
// and for a byte below n, a word at a time.
bool needs_escape(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
  uint64_t below_space = (x - ones * 0x20) & ~x & highs;
  return below_space || has_zero(x ^ (ones * '"')) || has_zero(x ^ (ones * '\\'));
}

}  // namespace

void append_json_string(std::string& out, const std::string& s) {
  out += '"';
  // The runs of characters that need no escape go in whole; a sentence has
  // none, and is passed over 8 bytes at a time.
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (!needs_escape(word)) {
        i += 7;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(s, from, i - from);
    from = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
  out.append(s, from, std::string::npos);
  out += '"';
}

std::string json_number(double v) {
  std::string out;
  append_json_number(out, v);
  return out;
}

void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  char* end = put_general6(buf, v);
  // %.6g is at most 13 characters: always room.
  if (!end) end = put_number(buf, v, false, true, 6);
  out.append(buf, end);
}

std::string json_number_or_null(bool applies, double v) {
  return applies ? json_number(v) : std::string("null");
}

std::string json_integer_or_null(bool applies, int64_t v) {
  return applies ? std::to_string(v) : std::string("null");
}

}  // namespace report
