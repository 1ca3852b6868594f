// What a freestanding build must bring itself: the compiler may call these
// for block copies and clears, in the host and in the client. Weak, so that
// a client platform with faster ones of its own links without a clash.
#include <cstddef>
#include <cstdint>

// The loops must not be turned back into calls of the functions they are.
#define TALLOP_PLAIN_LOOPS __attribute__((weak, optimize("no-tree-loop-distribute-patterns")))

extern "C" {

TALLOP_PLAIN_LOOPS void* memset(void* dest, int c, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(c);
  return dest;
}

TALLOP_PLAIN_LOOPS void* memcpy(void* dest, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}

TALLOP_PLAIN_LOOPS void* memmove(void* dest, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dest;
}

TALLOP_PLAIN_LOOPS int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}
