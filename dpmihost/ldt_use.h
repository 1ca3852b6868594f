// Which of the built-in host's LDT entries the client holds (0000h, 0100h):
// a use byte per entry. Plain logic over the bytes alone, so that it builds
// for the host program's tests too; the host writes the descriptors.
//
// Entry 0 is never handed out: a selector of 0004h-0007h looks null. An LDT
// selector is its entry's index above the table bit (x86.h); its RPL bits
// name the same entry.
#pragma once

#include <cstdint>

#include "x86.h"

namespace dpmi_host {

constexpr uint16_t ldt_selector(uint16_t index) {
  return static_cast<uint16_t>(index << SELECTOR_INDEX_SHIFT | SELECTOR_LDT);
}
constexpr uint16_t selector_index(uint16_t selector) {
  return static_cast<uint16_t>(selector >> SELECTOR_INDEX_SHIFT);
}

enum : uint8_t { LDT_FREE = 0, LDT_USED = 1, LDT_DOS_BLOCK = 2 };

template <uint16_t Entries>
struct LdtUse {
  uint8_t use[Entries];

  void clear() {
    for (uint16_t i = 0; i < Entries; ++i) use[i] = LDT_FREE;
  }

  // count entries in a row, the lowest free run, marked used: the first's
  // selector, or 0 when there is no such run.
  uint16_t allocate(uint16_t count) {
    for (uint16_t first = 1; first + count <= Entries; ++first) {
      uint16_t n = 0;
      while (n < count && use[first + n] == LDT_FREE) ++n;
      if (n < count) {
        first = static_cast<uint16_t>(first + n);  // past the used one
        continue;
      }
      for (uint16_t i = first; i < first + count; ++i) use[i] = LDT_USED;
      return ldt_selector(first);
    }
    return 0;
  }

  // The entry of a selector the client holds, or -1 for any other (a GDT
  // one, one beyond the table, a free one).
  int entry(uint16_t selector) const {
    uint16_t index = selector_index(selector);
    if ((selector & SELECTOR_LDT) == 0 || index >= Entries || use[index] == LDT_FREE) return -1;
    return index;
  }
  bool allocated(uint16_t selector) const { return entry(selector) >= 0; }

  bool free(uint16_t selector) {
    int i = entry(selector);
    if (i < 0) return false;
    use[i] = LDT_FREE;
    return true;
  }

  // 0100h's selectors, which only 0101h frees; the selector is allocated.
  void mark_dos_block(uint16_t selector) { use[selector_index(selector)] = LDT_DOS_BLOCK; }
  bool is_dos_block(uint16_t selector) const {
    int i = entry(selector);
    return i >= 0 && use[i] == LDT_DOS_BLOCK;
  }
};

}  // namespace dpmi_host
