// The simulated PC's own large buffers (the capture, its VGM bytes) in huge
// pages where the kernel gives them on request: a dense song's capture is
// thousands of small pages, each a fault when first written.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uintptr_t HUGE_PAGE_BYTES = uintptr_t{2} << 20;

// Asks for huge pages over the whole ones that bytes from p cover; a hint
// only, which changes nothing but the faults.
inline void prefer_huge_pages(const void* p, size_t bytes) {
  uintptr_t first = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HUGE_PAGE_BYTES - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace sim
