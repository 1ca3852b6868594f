#include "words.h"

#include <cmath>
#include <cstdio>

namespace report {

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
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
  if (std::fabs(cents(r.lo, r.hi)) < 5) return hz(r.lo);
  return hz(r.lo) + " to " + hz(r.hi);
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string json_number_or_null(bool applies, double v) {
  return applies ? json_number(v) : std::string("null");
}

std::string json_integer_or_null(bool applies, int64_t v) {
  return applies ? std::to_string(v) : std::string("null");
}

}  // namespace report
