// GDTR.COM: prints the processor's GDTR as real-mode DOS leaves it
// ("gdtr limit=LLLL base=BBBBBBBB"), for a DOSBox test to compare before and
// after a program that switched to protected mode with a GDT of its own.
// SGDT is not privileged, and real mode keeps the register untouched.
#include <cstdint>

#include "platform.h"

namespace {

struct __attribute__((packed)) Gdtr {
  uint16_t limit;
  uint32_t base;
};

}  // namespace

int tallop_main(int, char**) {
  Gdtr g{};
  asm volatile("sgdtl %0" : "=m"(g));
  con_printf("gdtr limit=%04X base=%08lX\n", g.limit, static_cast<unsigned long>(g.base));
  return 0;
}
