// The platform over DPMI 0.9: a 32-bit protected-mode client that reaches
// DOS and the BIOS through DPMI 0300h and a transfer buffer in DOS memory,
// hooks protected-mode vectors with 0204h/0205h, and takes its large buffers
// from 0501h. The console formatter, the near heap, the command line and the
// environment lookup are the DOS platforms' common code (platform/dos).
//
// Compiled code assumes DS = ES = SS = our data selector, whose base is the
// PSP's linear address; only the interrupt entry stubs see other selectors.
#include "dos_common.h"
#include "dpmi32_internal.h"
#include "dpmihost/x86.h"
#include "exception_report.h"
#include "hw/pc.h"
#include "key_check.h"
#include "pic_in_service.h"
#include "platform.h"

extern "C" {
// End of the program's image, stacks and uninitialised data included: an
// offset, so also its size from the PSP on (tallop32.ld).
extern uint8_t __bss_end[];
}

namespace {

// ---- State -------------------------------------------------------------------

// DOS memory (0100h) that DOS and the BIOS reach from real mode. Paths,
// console pieces and file reads pass through its first part; its top is the
// real-mode stack of our 0300h calls, because the host's own may be as
// small as 30 words, and BIOS handlers and TSRs run on it during a DOS call.
// A read of a 2 MiB file is 256 pieces, each a mode switch and back, which
// costs little beside the disk; a larger buffer would take DOS memory from
// the programs the user runs beside this one.
constexpr uint16_t TRANSFER_DATA_BYTES = 0x2000;
constexpr uint16_t REAL_MODE_STACK_BYTES = 0x400;
constexpr uint16_t TRANSFER_PARAGRAPHS = (TRANSFER_DATA_BYTES + REAL_MODE_STACK_BYTES) / 16;
static_assert(DOS_CONSOLE_PIECE <= TRANSFER_DATA_BYTES, "a console piece passes in one go");

// A real-mode vector: segment:offset.
struct RealModeAddr {
  uint16_t offset;
  uint16_t segment;
};

// The program sets the tick timer's vector and the card's.
constexpr uint8_t MAX_SET_VECTORS = 4;

struct Platform {
  uint16_t transfer_segment;   // 0: none yet
  uint16_t transfer_selector;  // for 0101h
  uint8_t* transfer;           // its data part in our data selector
  // cli/sti work where the host leaves IOPL at our privilege or above;
  // elsewhere they trap, and 0900h/0901h set the host's virtual flag.
  bool use_cli_sti;
  // The vectors the host gives the PIC's lines to (0400h): most hosts keep
  // 08h and 70h, as real mode has them.
  uint8_t master_base;
  uint8_t slave_base;
  // Whether the host locks pages: a host that pages memory to disk must lock
  // what interrupt handlers touch, and one that cannot lock does not page.
  bool locking;
  RealModeAddr saved_break;  // INT 1Bh, which DOS does not put back
  bool break_hooked;
  RealModeAddr saved_ctrl_c;  // INT 23h, which a host's end may leave ours
  bool ctrl_c_hooked;
  // What the modules put back at the normal end, kept here for an end they
  // do not see (an exception), under a host that would leave it changed:
  // both interrupt masks, and each protected-mode vector as it was before
  // the program first set it.
  uint8_t saved_master_mask;
  uint8_t saved_slave_mask;
  struct SetVector {
    uint8_t vector;
    IsrAddr before;
  } set_vectors[MAX_SET_VECTORS];
  uint8_t set_vector_count;
  // Our exception handlers (0203h), where the host takes them, and the
  // host's before them.
  IsrAddr saved_exceptions[EXCEPTION_VECTORS];
  bool exceptions_hooked;
};
Platform platform;

constexpr uint8_t VECTOR_CTRL_BREAK = 0x1B;
constexpr uint8_t VECTOR_CTRL_C = 0x23;

// ---- DPMI helpers --------------------------------------------------------------

bool lock_region(uint32_t linear, uint32_t bytes, bool lock) {
  DpmiRegs r{};
  r.eax = lock ? 0x0600 : 0x0601;
  r.ebx = linear >> 16;
  r.ecx = linear & 0xFFFF;
  r.esi = bytes >> 16;
  r.edi = bytes & 0xFFFF;
  return dpmi_call(r);
}

bool free_memory_handle(uint32_t handle) {
  DpmiRegs r{};
  r.eax = 0x0502;
  r.esi = handle >> 16;
  r.edi = handle & 0xFFFF;
  return dpmi_call(r);
}

// A real-mode vector (0200h) and setting it (0201h).
bool real_mode_vector_get(uint8_t vector, RealModeAddr& handler) {
  DpmiRegs r{};
  r.eax = 0x0200;
  r.ebx = vector;
  if (!dpmi_call(r)) return false;
  handler = RealModeAddr{static_cast<uint16_t>(r.edx), static_cast<uint16_t>(r.ecx)};
  return true;
}

bool real_mode_vector_set(uint8_t vector, RealModeAddr handler) {
  DpmiRegs r{};
  r.eax = 0x0201;
  r.ebx = vector;
  r.ecx = handler.segment;
  r.edx = handler.offset;
  return dpmi_call(r);
}

// A DOS call with the carry flag as its result.
bool dos_call(RealModeRegs& rm) {
  return real_mode_int(0x21, rm) && (rm.flags & FLAG_CARRY) == 0;
}

void copy_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  uint32_t dwords = n >> 2;
  uint32_t rest = n & 3;
  asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
               : "+D"(to), "+S"(from), "+c"(dwords)
               : "r"(rest)
               : "memory");
}

// ---- The PSP and the environment -------------------------------------------

uint8_t psp_byte(uint16_t offset) {
  uint32_t psp = static_cast<uint32_t>(dpmi_psp_segment) << 4;
  return *linear_pointer<const volatile uint8_t>(psp + offset);
}

uint8_t environment_byte(uint16_t offset) {
  uint32_t env = static_cast<uint32_t>(dpmi_env_segment) << 4;
  return *linear_pointer<const volatile uint8_t>(env + offset);
}

// The reader of the environment block; none when the PSP named no block.
DosByteReader environment_reader() {
  return dpmi_env_segment != 0 ? environment_byte : nullptr;
}

// ---- Console -------------------------------------------------------------------

// Handle 1, so that the output can be redirected.
void dos_write(const char* text, uint16_t length) {
  copy_bytes(platform.transfer, reinterpret_cast<const uint8_t*>(text), length);
  RealModeRegs rm{};
  rm.eax = 0x4000;
  rm.ebx = 1;
  rm.ecx = length;
  rm.ds = platform.transfer_segment;
  rm.edx = 0;
  dos_call(rm);
}

}  // namespace

bool real_mode_int(uint8_t vector, RealModeRegs& rm) {
  // IF set, as code that issues INT has it; our own real-mode stack once
  // there is one, the host's before.
  rm.flags = 0x0202;
  if (platform.transfer_segment != 0) {
    rm.ss = platform.transfer_segment;
    rm.sp = TRANSFER_DATA_BYTES + REAL_MODE_STACK_BYTES;
  } else {
    rm.ss = 0;
    rm.sp = 0;
  }
  DpmiRegs r{};
  r.eax = 0x0300;
  r.ebx = vector;
  r.ecx = 0;  // no words to copy from our stack
  r.edi = reinterpret_cast<uint32_t>(&rm);
  return dpmi_call(r);
}

// ---- PC hardware -----------------------------------------------------------

void port_out(uint16_t port, uint8_t value) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

uint8_t port_in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void interrupts_off() {
  if (platform.use_cli_sti) {
    asm volatile("cli" : : : "memory");
    return;
  }
  DpmiRegs r{};
  r.eax = 0x0900;
  dpmi_call(r);
}

void interrupts_on() {
  if (platform.use_cli_sti) {
    asm volatile("sti" : : : "memory");
    return;
  }
  DpmiRegs r{};
  r.eax = 0x0901;
  dpmi_call(r);
}

// ---- Interrupt vectors -----------------------------------------------------

namespace {

// The modules name the PIC's lines by their real-mode vectors; the host may
// give them others.
uint8_t protected_mode_vector(uint8_t vector) {
  if (vector >= 0x08 && vector < 0x10)
    return static_cast<uint8_t>(platform.master_base + vector - 0x08);
  if (vector >= 0x70 && vector < 0x78)
    return static_cast<uint8_t>(platform.slave_base + vector - 0x70);
  return vector;
}

}  // namespace

IsrAddr isr_address(IsrFunction handler) {
  if (handler == nullptr) return IsrAddr{0, 0};
  uint8_t free_slot = ISR_STUBS;
  for (uint8_t k = 0; k < ISR_STUBS; ++k) {
    if (isr_handlers[k] == handler) return IsrAddr{isr_stub_offset(k), dpmi_code_selector};
    if (isr_handlers[k] == nullptr && free_slot == ISR_STUBS) free_slot = k;
  }
  // More handlers than stubs is a build mistake; the program has eight.
  if (free_slot == ISR_STUBS) return IsrAddr{0, 0};
  isr_handlers[free_slot] = handler;
  return IsrAddr{isr_stub_offset(free_slot), dpmi_code_selector};
}

namespace {

// A protected-mode handler and setting it: interrupt vectors (0204h, 0205h)
// and exception handlers (0202h, 0203h) are asked alike.
constexpr uint16_t DPMI_EXCEPTION_HANDLER_GET = 0x0202;
constexpr uint16_t DPMI_EXCEPTION_HANDLER_SET = 0x0203;
constexpr uint16_t DPMI_VECTOR_GET = 0x0204;
constexpr uint16_t DPMI_VECTOR_SET = 0x0205;

bool handler_get(uint16_t function, uint8_t vector, IsrAddr& handler) {
  DpmiRegs r{};
  r.eax = function;
  r.ebx = vector;
  if (!dpmi_call(r)) return false;
  handler = IsrAddr{r.edx, static_cast<uint16_t>(r.ecx)};
  return true;
}

bool handler_set(uint16_t function, uint8_t vector, IsrAddr handler) {
  DpmiRegs r{};
  r.eax = function;
  r.ebx = vector;
  r.ecx = handler.selector;
  r.edx = handler.offset;
  return dpmi_call(r);
}

}  // namespace

IsrAddr vector_get(uint8_t vector) {
  IsrAddr handler{0, 0};
  handler_get(DPMI_VECTOR_GET, protected_mode_vector(vector), handler);
  return handler;
}

namespace {

void pm_vector_set(uint8_t vector, IsrAddr handler) {
  handler_set(DPMI_VECTOR_SET, protected_mode_vector(vector), handler);
}

bool exception_handler_get(uint8_t vector, IsrAddr& handler) {
  return handler_get(DPMI_EXCEPTION_HANDLER_GET, vector, handler);
}

bool exception_handler_set(uint8_t vector, IsrAddr handler) {
  return handler_set(DPMI_EXCEPTION_HANDLER_SET, vector, handler);
}

// The exceptions that end the program; NMI is the BIOS's.
bool ending_exception(uint8_t vector) {
  return vector != VECTOR_NMI;
}

}  // namespace

void vector_set(uint8_t vector, IsrAddr handler) {
  bool known = false;
  for (uint8_t i = 0; i < platform.set_vector_count; ++i)
    known = known || platform.set_vectors[i].vector == vector;
  if (!known && platform.set_vector_count < MAX_SET_VECTORS)
    platform.set_vectors[platform.set_vector_count++] = {vector, vector_get(vector)};
  pm_vector_set(vector, handler);
}

namespace {

// What a chained handler may use of our stack below the frame it is called
// with: the host's default handler only passes the interrupt on to real mode.
constexpr int32_t CHAIN_STACK_BYTES = 512;

}  // namespace

void isr_chain(IsrAddr handler) {
  if (isr_is_null(handler)) return;
  // The handler ends with iretd, which takes the flags pushed here. Should
  // it let an interrupt in (a chained BIOS handler may), a stub that comes
  // in on the host's stack puts its frame below what the handler uses of
  // ours, not over it.
  uint32_t saved = isr_stack_next;
  asm volatile("leal %c2(%%esp), %%eax\n\tmovl %%eax, %0\n\tpushfl\n\tlcalll *(%1)"
               : "=m"(isr_stack_next)
               : "r"(&handler), "i"(-CHAIN_STACK_BYTES), "m"(handler)
               : "eax", "cc", "memory");
  isr_stack_next = saved;
}

// ---- BIOS ------------------------------------------------------------------

bool bios_key_waiting() {
  return key_check();
}

uint16_t bios_key_read() {
  RealModeRegs rm{};
  rm.eax = 0x0000;
  real_mode_int(0x16, rm);
  return static_cast<uint16_t>(rm.eax);
}

// ---- Time ------------------------------------------------------------------

namespace {

// The BIOS's day tick count, at its real-mode segment:offset's linear address.
constexpr uint32_t BIOS_TICK_COUNT = uint32_t{BDA_SEGMENT} << 4 | BDA_TICK_COUNT;

uint16_t bios_ticks() {
  return *linear_pointer<const volatile uint16_t>(BIOS_TICK_COUNT);
}

}  // namespace

void delay_ms(uint16_t ms) {
  if (ms == 0) return;
  // The AT BIOS wait (15h, 86h) counts microseconds on the RTC's interrupt
  // and serves interrupts meanwhile.
  uint32_t us = static_cast<uint32_t>(ms) * 1000u;
  RealModeRegs rm{};
  rm.eax = 0x8600;
  rm.ecx = us >> 16;
  rm.edx = us & 0xFFFF;
  if (real_mode_int(0x15, rm) && (rm.flags & FLAG_CARRY) == 0) return;
  // Without it: the BIOS tick count, 18.2 a second, in whole ticks (at
  // least one), each up to 55 ms.
  uint16_t ticks = static_cast<uint16_t>((static_cast<uint32_t>(ms) * 91u + 4999u) / 5000u);
  uint16_t start = bios_ticks();
  while (static_cast<uint16_t>(bios_ticks() - start) < ticks) spin_hint();
}

void spin_hint() {
  asm volatile("rep; nop" : : : "memory");
}

// ---- Environment -----------------------------------------------------------

// The value is copied into our data; it stays valid until the next call.
const char* env_get(const char* name) {
  return dos_env_get(environment_reader(), name);
}

char** dpmi_command_line(int& argc) {
  return dos_command_line(psp_byte, environment_reader(), "TALLOP32", argc);
}

// ---- Files -----------------------------------------------------------------

namespace {

constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;

// The path and its 0 into the transfer buffer; false when it does not fit.
bool transfer_path(const char* path) {
  for (uint16_t i = 0; i < TRANSFER_DATA_BYTES; ++i) {
    platform.transfer[i] = static_cast<uint8_t>(path[i]);
    if (path[i] == '\0') return true;
  }
  return false;
}

void dos_close(uint16_t handle) {
  RealModeRegs rm{};
  rm.eax = 0x3E00;
  rm.ebx = handle;
  dos_call(rm);
}

}  // namespace

bool dos_seek(uint16_t handle, uint8_t mode, uint32_t& position) {
  RealModeRegs rm{};
  rm.eax = 0x4200u | mode;
  rm.ebx = handle;
  rm.ecx = 0;
  rm.edx = 0;
  if (!dos_call(rm)) return false;
  position = ((rm.edx & 0xFFFF) << 16) | (rm.eax & 0xFFFF);
  return true;
}

FileHandle file_open_read(const char* path) {
  if (!transfer_path(path)) return nullptr;
  // DOS opens some directories as files; they are not files to us.
  RealModeRegs rm{};
  rm.eax = 0x4300;
  rm.ds = platform.transfer_segment;
  rm.edx = 0;
  if (dos_call(rm) && (rm.ecx & ATTRIBUTE_DIRECTORY) != 0) return nullptr;
  rm = RealModeRegs{};
  rm.eax = 0x3D00;  // open, read only
  rm.ds = platform.transfer_segment;
  rm.edx = 0;
  if (!dos_call(rm)) return nullptr;
  uint16_t handle = static_cast<uint16_t>(rm.eax);
  // A device name (NUL, CON, AUX, PRN.ZSM, in any folder) opens a device,
  // which reads as an empty file or waits for input: no file to us either.
  rm = RealModeRegs{};
  rm.eax = 0x4400;
  rm.ebx = handle;
  if (!dos_call(rm) || (rm.edx & DEVICE_INFO_IS_DEVICE) != 0) {
    dos_close(handle);
    return nullptr;
  }
  PlatformFile* f = static_cast<PlatformFile*>(mem_alloc(sizeof(PlatformFile), false));
  if (f == nullptr) {
    dos_close(handle);
    return nullptr;
  }
  f->handle = handle;
  return f;
}

// DOS reads into the transfer buffer, piece by piece, and each piece is
// copied on into the block, which DOS cannot reach.
uint32_t file_read_block(FileHandle f, MemBlock block, uint32_t offset, uint32_t count) {
  uint32_t total = 0;
  while (total < count) {
    uint32_t piece = count - total < TRANSFER_DATA_BYTES ? count - total : TRANSFER_DATA_BYTES;
    RealModeRegs rm{};
    rm.eax = 0x3F00;
    rm.ebx = f->handle;
    rm.ecx = piece;
    rm.ds = platform.transfer_segment;
    rm.edx = 0;
    if (!dos_call(rm)) break;
    uint32_t got = rm.eax & 0xFFFF;
    if (got > piece) break;
    copy_bytes(block.base + offset + total, platform.transfer, got);
    total += got;
    if (got < piece) break;
  }
  return total;
}

void file_close(FileHandle f) {
  if (f == nullptr) return;
  dos_close(f->handle);
  mem_free(f);
}

// ---- Memory ----------------------------------------------------------------

void* mem_alloc(size_t bytes, bool zero_fill) {
  return dos_heap_alloc(bytes, zero_fill);
}

void mem_free(void* p) {
  dos_heap_free(p);
}

// The file image and the frequency table, which the tick handler reads, are
// locked where the host pages: a page fault inside a hardware interrupt is
// one a paging host may not be able to serve.
MemBlock block_alloc(uint32_t bytes) {
  if (bytes == 0) return block_null();
  DpmiRegs r{};
  r.eax = 0x0501;
  r.ebx = bytes >> 16;
  r.ecx = bytes & 0xFFFF;
  if (!dpmi_call(r)) return block_null();
  uint32_t linear = ((r.ebx & 0xFFFF) << 16) | (r.ecx & 0xFFFF);
  uint32_t handle = ((r.esi & 0xFFFF) << 16) | (r.edi & 0xFFFF);
  if (platform.locking && !lock_region(linear, bytes, true)) {
    free_memory_handle(handle);
    return block_null();
  }
  return MemBlock{linear_pointer<uint8_t>(linear), handle, bytes};
}

void block_free(MemBlock block) {
  if (block_is_null(block)) return;
  if (platform.locking) lock_region(linear_address(block.base), block.bytes, false);
  free_memory_handle(block.handle);
}

// ---- Console ---------------------------------------------------------------

void con_printf(const char* format, ...) {
  __builtin_va_list ap;
  __builtin_va_start(ap, format);
  dos_console_vprintf(format, ap);
  __builtin_va_end(ap);
}

// ---- Start and stop --------------------------------------------------------

bool dpmi_platform_start() {
  platform = Platform{};
  dos_heap_start();
  dos_console_start(dos_write);
  isr_start();

  uint32_t eflags;
  asm volatile("pushfl\n\tpopl %0" : "=r"(eflags));
  platform.use_cli_sti = ((eflags & dpmi::FLAG_IOPL) >> dpmi::FLAG_IOPL_SHIFT) >= dpmi_cpl;

  DpmiRegs r{};
  r.eax = 0x0400;
  if (dpmi_call(r)) {
    platform.master_base = static_cast<uint8_t>(r.edx >> 8);
    platform.slave_base = static_cast<uint8_t>(r.edx);
  } else {
    platform.master_base = 0x08;
    platform.slave_base = 0x70;
  }

  r = DpmiRegs{};
  r.eax = 0x0100;
  r.ebx = TRANSFER_PARAGRAPHS;
  if (!dpmi_call(r)) return false;
  platform.transfer_segment = static_cast<uint16_t>(r.eax);
  platform.transfer_selector = static_cast<uint16_t>(r.edx);
  platform.transfer =
      linear_pointer<uint8_t>(static_cast<uint32_t>(platform.transfer_segment) << 4);

  // Code, data and the interrupt stack: everything a handler touches in our
  // image.
  platform.locking = lock_region(dpmi_image_base, reinterpret_cast<uint32_t>(__bss_end), true);

  // Ctrl-C and Ctrl-Break: ignored. DOS would otherwise end the program at
  // its next DOS call, which may come while the tick vector is still ours.
  // DOS puts INT 23h back from the PSP when the program ends; INT 1Bh is
  // ours to put back.
  RealModeAddr ignore{dpmi_rm_iret_offset, dpmi_psp_segment};
  platform.break_hooked = real_mode_vector_get(VECTOR_CTRL_BREAK, platform.saved_break) &&
                          real_mode_vector_set(VECTOR_CTRL_BREAK, ignore);
  platform.ctrl_c_hooked = real_mode_vector_get(VECTOR_CTRL_C, platform.saved_ctrl_c) &&
                           real_mode_vector_set(VECTOR_CTRL_C, ignore);

  platform.saved_master_mask = port_in(PIC1_MASK);
  platform.saved_slave_mask = port_in(PIC2_MASK);
  // A host without 0202h ends the program itself on an exception (the
  // built-in one, which also puts the machine back).
  platform.exceptions_hooked = exception_handler_get(0, platform.saved_exceptions[0]);
  for (uint8_t v = 0; platform.exceptions_hooked && v < EXCEPTION_VECTORS; ++v) {
    if (!ending_exception(v)) continue;
    exception_handler_get(v, platform.saved_exceptions[v]);
    exception_handler_set(v, IsrAddr{exception_stub_offset(v), dpmi_code_selector});
  }
  return true;
}

namespace {

// The exception handlers back to the host's.
void exceptions_unhook() {
  for (uint8_t v = 0; platform.exceptions_hooked && v < EXCEPTION_VECTORS; ++v)
    if (ending_exception(v)) exception_handler_set(v, platform.saved_exceptions[v]);
  platform.exceptions_hooked = false;
}

}  // namespace

extern "C" void dpmi_fault_end() {
  // A second exception from here on is the host's to end.
  exceptions_unhook();
  interrupts_off();
  port_out(PIT_CONTROL, PIT_CHANNEL0_BIOS);
  port_out(PIT_CHANNEL0, static_cast<uint8_t>(PIT_BIOS_DIVISOR));
  port_out(PIT_CHANNEL0, static_cast<uint8_t>(PIT_BIOS_DIVISOR >> 8));
  port_out(PIC1_MASK, platform.saved_master_mask);
  port_out(PIC2_MASK, platform.saved_slave_mask);
  for (uint8_t i = 0; i < platform.set_vector_count; ++i)
    pm_vector_set(platform.set_vectors[i].vector, platform.set_vectors[i].before);
  end_in_service(PIC2_COMMAND, port_out, port_in);
  end_in_service(PIC1_COMMAND, port_out, port_in);
  interrupts_on();
  dpmi::ExceptionLine line = dpmi::exception_line(fault_vector, fault_error, fault_cs, fault_eip);
  if (platform.transfer != nullptr) dos_write(line.text, line.length());
  dpmi_platform_stop();
  dpmi_exit(dpmi::EXIT_EXCEPTION);
}

void dpmi_platform_stop() {
  exceptions_unhook();
  if (platform.break_hooked) real_mode_vector_set(VECTOR_CTRL_BREAK, platform.saved_break);
  platform.break_hooked = false;
  if (platform.ctrl_c_hooked) real_mode_vector_set(VECTOR_CTRL_C, platform.saved_ctrl_c);
  platform.ctrl_c_hooked = false;
  if (platform.locking) lock_region(dpmi_image_base, reinterpret_cast<uint32_t>(__bss_end), false);
  platform.locking = false;
  if (platform.transfer_segment != 0) {
    DpmiRegs r{};
    r.eax = 0x0101;
    r.edx = platform.transfer_selector;
    dpmi_call(r);
  }
  platform.transfer_segment = 0;
  platform.transfer = nullptr;
}

void dpmi_early_message(const char* text) {
  uint32_t offset = reinterpret_cast<uint32_t>(text);
  if (offset > 0xFFFF) return;
  RealModeRegs rm{};
  rm.eax = 0x0900;
  rm.ds = dpmi_psp_segment;
  rm.edx = offset;
  real_mode_int(0x21, rm);
}

void dpmi_exit(uint8_t status) {
  asm volatile("int $0x21" : : "a"(0x4C00u | status) : "memory");
  __builtin_unreachable();
}
