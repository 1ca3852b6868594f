// Put in front of TALLOP32's key check by the linker (--wrap) in T32FH.COM,
// TALLOP32 on the built-in host as another host behaves: with T32FAULT=GP
// in the environment, the first check, made while the file plays (the
// timer fast, the card's line open, INT 1Bh and 23h the program's), loads
// a selector no host gave into ES: a general-protection fault in the
// program's main code, with that selector as its error code.
#include <cstdint>

#include "platform.h"

extern "C" {
bool __real__Z16bios_key_waitingv();
bool __wrap__Z16bios_key_waitingv();
}

namespace {

constexpr uint16_t FAULTING_SELECTOR = 0x1234;

bool fault_asked() {
  const char* v = env_get("T32FAULT");
  return v != nullptr && v[0] == 'G' && v[1] == 'P' && v[2] == '\0';
}

}  // namespace

bool __wrap__Z16bios_key_waitingv() {
  if (fault_asked()) asm volatile("movw %w0, %%es" : : "r"(FAULTING_SELECTOR) : "memory");
  return __real__Z16bios_key_waitingv();
}
