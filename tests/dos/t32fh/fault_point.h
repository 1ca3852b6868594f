// The faults that T32FH.COM (TALLOP32 on the built-in host as another host
// behaves) takes where T32FAULT names them: a selector no host gave loaded
// into ES, a general-protection fault with that selector as its error code.
#pragma once

#include <cstdint>

#include "platform.h"

namespace t32fh {

constexpr uint16_t FAULTING_SELECTOR = 0x1234;

// Whether T32FAULT is set to point, whole.
inline bool fault_asked(const char* point) {
  const char* v = env_get("T32FAULT");
  if (v == nullptr) return false;
  for (; *point != '\0'; ++point, ++v)
    if (*v != *point) return false;
  return *v == '\0';
}

inline void fault() {
  asm volatile("movw %w0, %%es" : : "r"(FAULTING_SELECTOR) : "memory");
}

}  // namespace t32fh
