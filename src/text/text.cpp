/*
 * Both number parsers share one scan: skip white space, take at most one sign, then accumulate
 * digits in an unsigned value and apply the sign last.
 */
#include "text/text.h"

static bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds case: 'A' (0x41) becomes 'a' (0x61).
  char l = static_cast<char>(c | 0x20);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

NativeInt text_to_int(const char* text) {
  const char* s = text;
  while (is_space(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // Unsigned arithmetic wraps where the C library's int would overflow.
  NativeUint v = 0;
  while (*s >= '0' && *s <= '9')
    v = static_cast<NativeUint>(v * 10u + static_cast<NativeUint>(*s++ - '0'));
  if (negative) v = static_cast<NativeUint>(0u - v);
  return static_cast<NativeInt>(v);
}

int32_t text_to_hex32(const char* text) {
  const char* s = text;
  while (is_space(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // Skipped only when a hex digit follows, so "0xg" stops at the x and gives 0.
  if (s[0] == '0' && (s[1] | 0x20) == 'x' && hex_digit(s[2]) >= 0) s += 2;
  uint32_t v = 0;
  bool saturated = false;
  for (int d; (d = hex_digit(*s)) >= 0; ++s) {
    // Checked before the shift, which would push a non-zero top nibble out.
    if (v > 0x0FFFFFFFu) saturated = true;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  if (negative) {
    // Exactly 0x80000000 passes, since negating it gives INT32_MIN anyway.
    if (saturated || v > 0x80000000u) return INT32_MIN;
    return static_cast<int32_t>(0u - v);
  }
  if (saturated || v > 0x7FFFFFFFu) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int text_compare(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so 0x80 and above sort after ASCII even where char is signed.
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}
