// The built-in host's INT 31h: the DPMI 0.9 services TALLOP32 uses, with
// the standard registers of a 32-bit client (CF clear on success; CF set and
// AX = the error code on failure). Everything else is 8001h.
//
// Extended memory (0500h-0503h) is a list of blocks of whole pages, sorted
// by address, the block's linear address as its handle (block_list.h). With
// XMS each block is an XMS block, allocated and locked when asked and freed
// when the client frees it or ends, so that the program holds what it uses
// and no more; it starts where the driver put it (HIMEM's blocks on 1 KiB
// boundaries, DOSBox's on pages). Without XMS the blocks lie in the region
// the host took at its entry [ext_lo, ext_hi), first fit. Without paging
// nothing needs locking (0600h/0601h succeed) and a block's linear address
// is its physical one.
#include "block_list.h"
#include "host.h"

namespace host {

namespace {

using namespace dpmi;

constexpr uint32_t PAGE = PAGE_BYTES;
constexpr uint32_t KIB = 1024;
constexpr uint16_t MAX_STACK_WORDS = 64;

uint16_t low16(uint32_t r) {
  return static_cast<uint16_t>(r);
}
void set16(uint32_t& r, uint32_t v) {
  r = (r & 0xFFFF0000u) | (v & 0xFFFF);
}
uint32_t pair(uint32_t high, uint32_t low) {
  return (high & 0xFFFF) << 16 | (low & 0xFFFF);
}
void set_pair(uint32_t& high, uint32_t& low, uint32_t v) {
  set16(high, v >> 16);
  set16(low, v);
}

void succeed(Frame* f) {
  f->eflags &= ~FLAG_CF;
}
void fail(Frame* f, uint16_t code) {
  f->eflags |= FLAG_CF;
  set16(f->eax, code);
}

// A selector freed while a segment register of the caller holds it would
// fault when the entry reloads it: such registers become null.
void forget_selector(Frame* f, uint16_t selector) {
  constexpr uint32_t SAME_ENTRY = 0xFFFF & ~SELECTOR_RPL;
  uint32_t* registers[] = {&f->gs, &f->fs, &f->es, &f->ds};
  for (uint32_t* r : registers)
    if ((*r & SAME_ENTRY) == (selector & SAME_ENTRY)) *r = 0;
}

// ---- extended memory ---------------------------------------------------------------

constexpr int MAX_BLOCKS = 16;
using dpmi_host::Block;
Block blocks[MAX_BLOCKS];
int block_count;

bool xms_present() {
  return (xms_entry >> 16) != 0;  // its segment
}

struct XmsAnswer {
  uint16_t ax, bx, dx;
};

// One call of the XMS driver in real mode, with the client's interrupt
// flag (an allocation may take a while) or, at the end, with none.
XmsAnswer xms(uint16_t ax, uint16_t bx, uint16_t dx, bool interrupts) {
  RmCall c{};
  c.r.eax = ax;
  c.r.ebx = bx;
  c.r.edx = dx;
  c.r.ds = c.r.es = host_seg;
  c.target = static_cast<uint32_t>(host_seg) << 16 |
             image_offset(reinterpret_cast<void*>(&xms_trampoline));
  c.frame_flags = static_cast<uint16_t>((interrupts ? FLAG_IF : 0) | FLAGS_ALWAYS_ONE);
  rm_call(&c);
  return XmsAnswer{low16(c.r.eax), low16(c.r.ebx), low16(c.r.edx)};
}

// Its physical address, which is also the block's linear one; 0 when the
// driver cannot lock it.
uint32_t xms_lock(uint16_t handle, bool interrupts) {
  XmsAnswer a = xms(XMS_LOCK << 8, 0, handle, interrupts);
  if (a.ax != XMS_OK) return 0;
  return static_cast<uint32_t>(a.dx) << 16 | a.bx;
}

void xms_free(uint16_t handle, bool interrupts) {
  xms(XMS_UNLOCK << 8, 0, handle, interrupts);
  xms(XMS_FREE << 8, 0, handle, interrupts);
}

// A new XMS block of bytes (whole KiB), locked: its handle, 0 with the
// error code in error.
uint16_t xms_allocate(uint32_t bytes, uint32_t& at, uint16_t& error, bool interrupts) {
  error = ERROR_NO_MEMORY;
  // XMS 2.0 counts KiB in 16 bits.
  if (bytes / KIB > 0xFFFF) return 0;
  XmsAnswer a = xms(XMS_ALLOCATE << 8, 0, static_cast<uint16_t>(bytes / KIB), interrupts);
  if (a.ax != XMS_OK) return 0;
  at = xms_lock(a.dx, interrupts);
  if (at == 0) {
    xms(XMS_FREE << 8, 0, a.dx, interrupts);
    return 0;
  }
  return a.dx;
}

// The linear address of a new block of size bytes (a multiple of PAGE), or
// 0 with the error code in error.
uint32_t block_allocate(uint32_t size, uint16_t& error, bool interrupts) {
  if (dpmi_host::blocks_full(blocks, block_count)) {
    error = ERROR_NO_HANDLE;
    return 0;
  }
  if (!xms_present()) {
    uint32_t at = dpmi_host::block_place(blocks, block_count, ext_lo, ext_hi, size);
    if (at == 0) error = ERROR_NO_MEMORY;
    return at;
  }
  uint32_t at = 0;
  uint16_t handle = xms_allocate(size, at, error, interrupts);
  if (handle == 0) return 0;
  dpmi_host::block_insert(blocks, block_count, at, size, handle);
  return at;
}

// Whole pages, forwards or backwards as overlap needs.
void move_pages(uint32_t to, uint32_t from, uint32_t bytes) {
  auto* d = linear<uint32_t>(to);
  auto* s = linear<const uint32_t>(from);
  uint32_t n = bytes / 4;
  if (to < from) {
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
  } else if (to > from) {
    for (uint32_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

bool page_size(uint32_t bytes, uint32_t& pages_bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFu - (PAGE - 1)) return false;
  pages_bytes = (bytes + PAGE - 1) & ~(PAGE - 1);
  return true;
}

bool client_interrupts(const Frame* f) {
  return (f->eflags & FLAG_IF) != 0;
}

void memory_info(Frame* f) {
  uint32_t* info = client_pointer<uint32_t>(low16(f->es), f->edi);
  uint32_t largest;
  uint32_t free;
  if (xms_present()) {
    // What XMS has free: its largest block and all of it, in KiB.
    XmsAnswer a = xms(XMS_QUERY_FREE << 8, 0, 0, client_interrupts(f));
    largest = (static_cast<uint32_t>(a.ax) * KIB) & ~(PAGE - 1);
    free = static_cast<uint32_t>(a.dx) * KIB;
  } else {
    largest = dpmi_host::block_largest_gap(blocks, block_count, ext_lo, ext_hi);
    free = ext_hi - ext_lo - dpmi_host::blocks_used(blocks, block_count);
  }
  uint32_t total_pages = (free + dpmi_host::blocks_used(blocks, block_count)) / PAGE;
  uint32_t free_pages = free / PAGE;
  info[0] = largest;
  info[1] = largest / PAGE;                            // the largest unlocked allocation, in pages
  info[2] = largest / PAGE;                            // ... locked
  info[3] = total_pages;                               // linear address space
  info[4] = free_pages;                                // unlocked pages
  info[5] = free_pages;                                // free pages
  info[6] = total_pages;                               // physical pages
  info[7] = free_pages;                                // free linear address space
  for (int i = 8; i < 12; ++i) info[i] = 0xFFFFFFFFu;  // no paging file
  succeed(f);
}

void memory_allocate(Frame* f) {
  uint32_t size;
  if (!page_size(pair(f->ebx, f->ecx), size)) return fail(f, ERROR_VALUE);
  uint16_t error = 0;
  uint32_t at = block_allocate(size, error, client_interrupts(f));
  if (at == 0) return fail(f, error);
  set_pair(f->ebx, f->ecx, at);
  set_pair(f->esi, f->edi, at);
  succeed(f);
}

void memory_free(Frame* f) {
  int i = dpmi_host::block_find(blocks, block_count, pair(f->esi, f->edi));
  if (i < 0) return fail(f, ERROR_HANDLE);
  uint16_t handle = blocks[i].xms_handle;
  dpmi_host::block_remove(blocks, block_count, i);
  if (handle != 0) xms_free(handle, client_interrupts(f));
  succeed(f);
}

// An XMS block resized by the driver, which may move it (it must be
// unlocked for that); 0 with the block as it was when the driver cannot.
uint32_t xms_resize(int i, uint32_t size, bool interrupts) {
  Block old = blocks[i];
  if (size / KIB > 0xFFFF) return 0;
  xms(XMS_UNLOCK << 8, 0, old.xms_handle, interrupts);
  bool resized =
      xms(XMS_REALLOCATE << 8, static_cast<uint16_t>(size / KIB), old.xms_handle, interrupts).ax ==
      XMS_OK;
  uint32_t at = xms_lock(old.xms_handle, interrupts);
  dpmi_host::block_remove(blocks, block_count, i);
  if (at == 0) {  // lost to the client whatever happened: given back
    xms(XMS_FREE << 8, 0, old.xms_handle, interrupts);
    return 0;
  }
  dpmi_host::block_insert(blocks, block_count, at, resized ? size : old.size, old.xms_handle);
  return resized ? at : 0;
}

void memory_resize(Frame* f) {
  uint32_t size;
  if (!page_size(pair(f->ebx, f->ecx), size)) return fail(f, ERROR_VALUE);
  int i = dpmi_host::block_find(blocks, block_count, pair(f->esi, f->edi));
  if (i < 0) return fail(f, ERROR_HANDLE);
  uint32_t at;
  if (xms_present()) {
    at = xms_resize(i, size, client_interrupts(f));
    if (at == 0) return fail(f, ERROR_NO_MEMORY);
  } else {
    Block old = blocks[i];
    at = dpmi_host::block_resize(blocks, block_count, i, ext_lo, ext_hi, size);
    if (at == 0) return fail(f, ERROR_NO_MEMORY);
    // Elsewhere, perhaps overlapping the old place: the contents move.
    if (at != old.base) move_pages(at, old.base, old.size);
  }
  set_pair(f->ebx, f->ecx, at);
  set_pair(f->esi, f->edi, at);
  succeed(f);
}

// ---- DOS memory ------------------------------------------------------------------------

void dos_allocate(Frame* f) {
  uint16_t paragraphs = low16(f->ebx);
  RmCall c{};
  c.r.eax = DOS_ALLOCATE << 8;
  c.r.ebx = paragraphs;
  rm_interrupt(INT_DOS, c);
  if (c.r.flags & FLAG_CF) {
    set16(f->ebx, c.r.ebx);  // the largest block there is
    return fail(f, low16(c.r.eax));
  }
  uint16_t segment = low16(c.r.eax);
  uint16_t selector = ldt_allocate(1);
  if (selector == 0) {
    c = RmCall{};
    c.r.eax = DOS_FREE << 8;
    c.r.es = segment;
    rm_interrupt(INT_DOS, c);
    return fail(f, ERROR_NO_DESCRIPTOR);
  }
  uint8_t* d = descriptor(selector);
  descriptor_set_base(d, static_cast<uint32_t>(segment) << PARAGRAPH_SHIFT);
  descriptor_set_limit(d, paragraphs ? static_cast<uint32_t>(paragraphs) * PARAGRAPH_BYTES - 1 : 0);
  ldt_mark_dos_block(selector);
  set16(f->eax, segment);
  set16(f->edx, selector);
  succeed(f);
}

void dos_free(Frame* f) {
  uint16_t selector = low16(f->edx);
  if (!ldt_is_dos_block(selector)) return fail(f, ERROR_SELECTOR);
  RmCall c{};
  c.r.eax = DOS_FREE << 8;
  c.r.es = static_cast<uint16_t>(selector_base(selector) >> PARAGRAPH_SHIFT);
  rm_interrupt(INT_DOS, c);
  if (c.r.flags & FLAG_CF) return fail(f, low16(c.r.eax));
  ldt_free(selector);
  forget_selector(f, selector);
  succeed(f);
}

// ---- the real-mode call -------------------------------------------------------------

void simulate_interrupt(Frame* f) {
  uint16_t words = low16(f->ecx);
  if (words > MAX_STACK_WORDS) return fail(f, ERROR_VALUE);
  auto* user = client_pointer<RmRegs>(low16(f->es), f->edi);
  // The words the caller pushed before INT 31h lie above the entry's frame.
  uint16_t copied[MAX_STACK_WORDS];
  const uint16_t* stack = client_pointer<const uint16_t>(interrupted_ss(f), interrupted_esp(f));
  for (uint16_t i = 0; i < words; ++i) copied[i] = stack[i];
  RmCall c{};
  c.r = *user;
  // The handler's IRET frame: the structure's flags, the caller's IF.
  c.frame_flags = static_cast<uint16_t>((c.r.flags & ~(FLAG_TF | FLAG_IF)) | (f->eflags & FLAG_IF) |
                                        FLAGS_ALWAYS_ONE);
  c.words = words;
  c.words_at = reinterpret_cast<uint32_t>(copied);
  c.ss = user->ss;
  c.sp = user->sp;
  rm_interrupt(static_cast<uint8_t>(f->ebx), c);
  auto* out = reinterpret_cast<uint8_t*>(user);
  const auto* in = reinterpret_cast<const uint8_t*>(&c.r);
  for (uint32_t i = 0; i < RM_REGS_OUT; ++i) out[i] = in[i];
  succeed(f);
}

// ---- descriptors -------------------------------------------------------------------

void descriptor_function(Frame* f, uint16_t function) {
  uint16_t selector = low16(f->ebx);
  if (function == 0x0000) {
    uint16_t count = low16(f->ecx);
    if (count == 0) return fail(f, ERROR_VALUE);
    uint16_t first = ldt_allocate(count);
    if (first == 0) return fail(f, ERROR_NO_DESCRIPTOR);
    set16(f->eax, first);
    return succeed(f);
  }
  if (function == 0x0003) {
    set16(f->eax, 1u << SELECTOR_INDEX_SHIFT);  // the selector increment
    return succeed(f);
  }
  uint8_t* d = descriptor(selector);
  if (d == nullptr) return fail(f, ERROR_SELECTOR);
  switch (function) {
    case 0x0001:
      if (ldt_is_dos_block(selector)) return fail(f, ERROR_SELECTOR);  // 0101h's to free
      ldt_free(selector);
      forget_selector(f, selector);
      break;
    case 0x0006:
      set_pair(f->ecx, f->edx, descriptor_base(d));
      break;
    case 0x0007:
      descriptor_set_base(d, pair(f->ecx, f->edx));
      break;
    case 0x0008: {
      uint32_t limit = pair(f->ecx, f->edx);
      // Above 1 MiB a limit counts pages: its low 12 bits must be set.
      if (limit > DESC_BYTE_LIMIT_MAX && (limit & (PAGE - 1)) != PAGE - 1)
        return fail(f, ERROR_VALUE);
      descriptor_set_limit(d, limit);
      break;
    }
    case 0x0009: {
      uint8_t access = static_cast<uint8_t>(f->ecx);
      uint8_t extended = static_cast<uint8_t>(f->ecx >> 8);
      // Code or data only (no system descriptors or gates), DPL = the
      // client's CPL, the reserved bit clear.
      if ((access & ACCESS_CODE_OR_DATA) == 0 || (access & ACCESS_DPL) != CLIENT_DPL ||
          (extended & EXTENDED_RESERVED) != 0)
        return fail(f, ERROR_VALUE);
      d[DESC_ACCESS] = access;
      d[DESC_EXTENDED] =
          static_cast<uint8_t>((extended & (EXTENDED_PAGES | EXTENDED_32BIT | EXTENDED_AVAILABLE)) |
                               (d[DESC_EXTENDED] & EXTENDED_LIMIT_HIGH));
      break;
    }
    case 0x000B: {
      uint8_t* to = client_pointer<uint8_t>(low16(f->es), f->edi);
      for (int k = 0; k < DESCRIPTOR_BYTES; ++k) to[k] = d[k];
      break;
    }
    default:
      return fail(f, ERROR_UNSUPPORTED);
  }
  succeed(f);
}

bool code_selector(uint16_t selector) {
  if ((selector & ~SELECTOR_RPL) == SEL_CODE32 || (selector & ~SELECTOR_RPL) == SEL_REFLECT)
    return true;
#ifdef TALLOP32_HOST_AS_FOREIGN
  if ((selector & ~SELECTOR_RPL) == SEL_RING3_CODE) return true;
#endif
  constexpr uint8_t CODE = ACCESS_CODE_OR_DATA | ACCESS_EXECUTABLE;
  const uint8_t* d = descriptor(selector);
  return d != nullptr && (d[DESC_ACCESS] & CODE) == CODE;
}

}  // namespace

void memory_start() {
  block_count = 0;
}

void memory_end() {
  // Forgotten first: a fault in the driver ends the program through here
  // once more, which must not free them twice.
  int count = block_count;
  block_count = 0;
  for (int i = 0; i < count; ++i)
    if (blocks[i].xms_handle != 0) xms_free(blocks[i].xms_handle, false);
}

void int31(Frame* f) {
  uint16_t function = low16(f->eax);
  uint8_t vector = static_cast<uint8_t>(f->ebx);
  switch (function) {
    case 0x0000:
    case 0x0001:
    case 0x0003:
    case 0x0006:
    case 0x0007:
    case 0x0008:
    case 0x0009:
    case 0x000B:
      return descriptor_function(f, function);
    case 0x0100:
      return dos_allocate(f);
    case 0x0101:
      return dos_free(f);
    case 0x0200: {
      uint32_t v = rm_vector_get(vector);
      set_pair(f->ecx, f->edx, v);
      return succeed(f);
    }
    case 0x0201:
      rm_vector_set(vector, pair(f->ecx, f->edx));
      return succeed(f);
#ifdef TALLOP32_HOST_AS_FOREIGN
    case 0x0202: {
      if (vector >= EXCEPTION_VECTORS) return fail(f, ERROR_VALUE);
      uint16_t selector;
      uint32_t offset;
      exception_handler_get(vector, selector, offset);
      set16(f->ecx, selector);
      f->edx = offset;
      return succeed(f);
    }
    case 0x0203:
      if (vector >= EXCEPTION_VECTORS) return fail(f, ERROR_VALUE);
      if (!code_selector(low16(f->ecx))) return fail(f, ERROR_SELECTOR);
      exception_handler_set(vector, low16(f->ecx), f->edx);
      return succeed(f);
#endif
    case 0x0204: {
      uint16_t selector;
      uint32_t offset;
      pm_vector_get(vector, selector, offset);
      set16(f->ecx, selector);
      f->edx = offset;
      return succeed(f);
    }
    case 0x0205:
      if (!code_selector(low16(f->ecx))) return fail(f, ERROR_SELECTOR);
      pm_vector_set(vector, low16(f->ecx), f->edx);
      return succeed(f);
    case 0x0300:
      return simulate_interrupt(f);
    case 0x0400:
      set16(f->eax, DPMI_VERSION_090);
      set16(f->ebx, DPMI_0400_32BIT | DPMI_0400_NO_V86);
      f->ecx = (f->ecx & 0xFFFFFF00u) | host_cpu;
      set16(f->edx, PIC1_VECTOR_BASE << 8 | PIC2_VECTOR_BASE);  // the PIC bases the client sees
      return succeed(f);
    case 0x0500:
      return memory_info(f);
    case 0x0501:
      return memory_allocate(f);
    case 0x0502:
      return memory_free(f);
    case 0x0503:
      return memory_resize(f);
    case 0x0600:
    case 0x0601:
      return succeed(f);
    case 0x0900:
    case 0x0901:
    case 0x0902: {
      bool was_on = (f->eflags & FLAG_IF) != 0;
      if (function == 0x0900) f->eflags &= ~FLAG_IF;
      if (function == 0x0901) f->eflags |= FLAG_IF;
      f->eax = (f->eax & 0xFFFFFF00u) | (was_on ? 1 : 0);
      return succeed(f);
    }
    default:
      return fail(f, ERROR_UNSUPPORTED);
  }
}

}  // namespace host
