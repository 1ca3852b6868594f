// DPMITEST.COM: a 32-bit DPMI client on TALLOP32's startup that uses each
// DPMI service the program needs and prints what it got, for the DOSBox
// test (test_dpmi_dosbox.cpp) to judge. Under DOSBox it runs on the
// built-in host; DPMIFH.COM is the same client on that host as another
// host behaves. Lines "check NAME ok" or "check NAME FAILED ..." are its
// own verdicts on exact things; lines "NAME: key=value ..." are
// measurements the test bounds.
//
//   DPMITEST          every check, then exits 0 through INT 21h AH=4Ch,
//                     leaving INT 1Bh, 23h and 60h changed through 0201h and
//                     a 0501h block allocated, for the host to put back
//   DPMITEST GP       a 0501h block and IRQ 0 at 1000 Hz, then a
//                     general-protection fault in the main code
//   DPMITEST IRQGP    a 0501h block, then a fault in the IRQ 0 handler, while
//                     the CPU spins in real mode (the IRQ arrives there)
//   DPMITEST BREAK    a 0501h block and IRQ 0 at 1000 Hz, then INT 23h as
//                     DOS issues it on Ctrl-C (DOSBox's DOS never does: it
//                     returns the key): the host's handler ends the program
//
// A card IRQ comes from DOSBox's Sound Blaster (BLASTER=A.. I..): DSP
// command F2h raises its line once. I2 or I9 is the AT's cascaded line: IRQ
// 9, which the BIOS turns into INT 0Ah, the vector the client hooks.
#include <cstddef>
#include <cstdint>

#include "dpmi.h"
#include "dpmi32_start.h"
#include "dpmihost/host_layout.h"
#include "hw/pc.h"

extern "C" {
void irq_entry_timer();
void irq_entry_card();
void rm_helper();
void rm_slow_clock();
extern uint32_t rm_bios_clock;
uint32_t irq_handler(uint32_t which);
extern uint8_t previous_timer[6];
extern uint8_t previous_card[6];
// The built-in host's stack (host_switch.S), zeroed with .bss at the start.
extern uint8_t host_stack[HOST_STACK_BYTES];
}

asm(R"(
    .text
    .code32
# Protected-mode IRQ entries: the host calls them on a stack of its own
# (SS is not DS), IF = 0. They move to irq_stack (nesting: an IRQ may come
# in while a chained handler runs), call irq_handler(which) and either
# chain to the previous handler (pushfd + far call) or return.
    .globl irq_entry_timer, irq_entry_card
irq_entry_timer:
    pushl $0
    jmp irq_common
irq_entry_card:
    pushl $1
irq_common:
    pushl %eax
    pushl %edx
    pushl %ecx
    pushl %ds
    pushl %es
    movw %cs:dpmi_data_selector, %ax
    movw %ax, %ds
    movl 20(%esp), %ecx             # which
    movl irq_sp, %edx               # our stack, below any entry still on it
    movl %esp, -8(%edx)
    movw %ss, -4(%edx)
    subl $8, %edx
    movl %edx, irq_sp
    movw %ax, %ss
    movl %edx, %esp
    movw %ax, %es
    cld
    pushl %ecx
    call irq_handler
    addl $4, %esp
    addl $8, irq_sp
    lssl (%esp), %esp               # back on the host's stack
    movl %eax, 20(%esp)             # the result over which
    popl %es
    popl %ds
    popl %ecx
    popl %edx
    popl %eax
    cmpl $0, (%esp)
    leal 4(%esp), %esp
    jne 1f
    iretl
1:  pushfl
    lcall *%cs:previous_timer
    pushl %ds
    movw %cs:dpmi_data_selector, %ds
    movl $0, chaining
    popl %ds
    iretl

    .data
    .balign 4
irq_sp: .long irq_stack_top
    .globl previous_timer, previous_card
previous_timer: .long 0, 0
previous_card: .long 0, 0
    .bss
    .balign 16
irq_stack: .skip 4096
irq_stack_top:

# The real-mode routine behind INT 60h (0201h), reached through 0300h.
#   AH = 0: AX, BX = the two words above the IRET frame, CX:DX = SS:SP at
#           entry; returns (RETF 2) with CF = bit 0 of AL.
#   AH = 1: DSP command F2h to port DX, then waits, interrupts on, until
#           the word at CS:BX changes or ECX runs out.
#   AH = 2: spins ECX times, interrupts on: IRQs arrive in real mode, in
#           ordinary code (DOSBox's BIOS waits are its own host code).
    .section .text16, "ax"
    .code16
    .globl rm_helper
rm_helper:
    cmpb $2, %ah
    je 6f
    cmpb $1, %ah
    je 2f
    pushw %bp
    movw %sp, %bp
    movw %ss, %cx
    leaw 2(%bp), %dx
    testb $1, %al
    movw 8(%bp), %ax
    movw 10(%bp), %bx
    popw %bp
    jnz 1f
    clc
    lretw $2
1:  stc
    lretw $2
2:  movw %cs:(%bx), %si
    pushw %ax
3:  inb %dx, %al
    testb $0x80, %al
    jnz 3b
    movb $0xf2, %al
    outb %al, %dx
    popw %ax
    sti
4:  cmpw %cs:(%bx), %si
    jne 5f
    decl %ecx
    jnz 4b
5:  cli
    iret
6:  sti
7:  decl %ecx
    jnz 7b
    cli
    iret

# The real-mode IRQ 0 handler of window F (0201h): the BIOS's, then a spin
# of some 5000 instructions with interrupts off, longer than a tick at
# 20 kHz, so that the next tick is waiting at the controller when this
# returns with the flags the host's frame gives.
    .globl rm_slow_clock
rm_slow_clock:
    pushfw
    lcallw *%cs:rm_bios_clock
    pushw %cx
    movw $5000, %cx
8:  loop 8b
    popw %cx
    iret
    .code32
    .data
    .globl rm_bios_clock
rm_bios_clock: .long 0
    .text
)");

namespace {

// ---- DPMI ------------------------------------------------------------------

struct Regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  bool carry = false;
};

// INT 31h with six registers in and out.
Regs int31(Regs r) {
  uint8_t cf;
  asm volatile("int $0x31\n\tsetc %6"
               : "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx), "+S"(r.esi), "+D"(r.edi),
                 "=m"(cf)
               :
               : "cc", "memory");
  r.carry = cf != 0;
  return r;
}

Regs call31(uint32_t function, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0,
            uint32_t esi = 0, uint32_t edi = 0) {
  Regs r;
  r.eax = function;
  r.ebx = ebx;
  r.ecx = ecx;
  r.edx = edx;
  r.esi = esi;
  r.edi = edi;
  return int31(r);
}

using RmRegs = dpmi::RealModeRegs;

// A real-mode interrupt through 0300h on the host's stack; false when the
// call itself failed.
bool rm_int(uint8_t vector, RmRegs& rm) {
  rm.flags = 0x0202;
  rm.sp = rm.ss = 0;
  return !call31(0x0300, vector, 0, 0, 0, reinterpret_cast<uint32_t>(&rm)).carry;
}

template <typename T>
T* linear(uint32_t address) {
  return reinterpret_cast<T*>(address - dpmi_image_base);
}

inline void outb(uint16_t port, uint8_t v) {
  asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
inline uint8_t inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
uint32_t eflags() {
  uint32_t f;
  asm volatile("pushfl\n\tpopl %0" : "=r"(f));
  return f;
}
// cli/sti where the host leaves IOPL at our privilege or above; elsewhere
// they trap, and 0900h/0901h set the host's virtual flag.
bool iopl_lets_us() {
  return ((eflags() & dpmi::FLAG_IOPL) >> dpmi::FLAG_IOPL_SHIFT) >= dpmi_cpl;
}
void cli() {
  if (iopl_lets_us()) {
    asm volatile("cli" ::: "memory");
  } else {
    call31(0x0900);
  }
}
void sti() {
  if (iopl_lets_us()) {
    asm volatile("sti" ::: "memory");
  } else {
    call31(0x0901);
  }
}

// ---- output through the transfer buffer --------------------------------------

constexpr uint32_t TB_BYTES = 0x8000;
uint16_t tb_segment, tb_selector;
uint8_t* tb;

void copy(void* to, const void* from, uint32_t n) {
  auto* d = static_cast<uint8_t*>(to);
  auto* s = static_cast<const uint8_t*>(from);
  while (n--) *d++ = *s++;
}

void put(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  copy(tb, s, n);
  RmRegs rm{};
  rm.eax = 0x4000;
  rm.ebx = 1;
  rm.ecx = n;
  rm.ds = tb_segment;
  rm_int(0x21, rm);
}

void put_dec(uint32_t v) {
  char buf[12];
  int i = 11;
  buf[i] = 0;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  put(buf + i);
}

void put_hex(uint32_t v, int digits) {
  char buf[9];
  for (int i = 0; i < digits; ++i) buf[i] = "0123456789ABCDEF"[(v >> (4 * (digits - 1 - i))) & 15];
  buf[digits] = 0;
  put(buf);
}

void put_field(const char* key, uint32_t v) {
  put(" ");
  put(key);
  put("=");
  put_dec(v);
}

void check(const char* name, bool good, uint32_t detail = 0) {
  put("check ");
  put(name);
  if (good) {
    put(" ok\r\n");
  } else {
    put(" FAILED ");
    put_hex(detail, 8);
    put("\r\n");
  }
}

[[noreturn]] void dos_exit(uint8_t status) {
  asm volatile("int $0x21" : : "a"(0x4C00 | status));
  __builtin_unreachable();
}

// ---- the PIT, the BIOS clock ---------------------------------------------------

constexpr uint16_t PIT_DIVISOR = 1193;  // 1,193,182 / 1193 = 1000.15 Hz

void pit_set(uint16_t divisor) {
  outb(0x43, 0x34);  // channel 0, low/high, mode 2
  outb(0x40, divisor & 0xFF);
  outb(0x40, divisor >> 8);
}

volatile uint32_t& bios_ticks() {
  return *linear<volatile uint32_t>(uint32_t{BDA_SEGMENT} << 4 | BDA_TICK_COUNT);
}

// ---- the handlers ------------------------------------------------------------------

volatile uint32_t ticks, chained;
uint32_t pit_accumulator;
uint16_t pit_divisor = PIT_DIVISOR;
// Set while a tick is chained (cleared by the entry when the chain
// returns), and the ticks that came in meanwhile.
extern "C" volatile uint32_t chaining;
volatile uint32_t chaining, nested_in_chain;
volatile uint32_t fault_at_tick;
uint16_t card_base;
uint8_t card_irq;  // 0: none; 9 for I2 or I9
volatile uint16_t card_count;

uint32_t timer_tick() {
  ticks = ticks + 1;
  if (chaining) nested_in_chain = nested_in_chain + 1;
  if (fault_at_tick != 0 && ticks == fault_at_tick)
    asm volatile("movw $0x1234, %%ax\n\tmovw %%ax, %%fs" : : : "eax", "memory");
  pit_accumulator += pit_divisor;
  if (pit_accumulator >= 65536) {
    pit_accumulator -= 65536;
    chained = chained + 1;
    chaining = 1;
    return 1;  // the BIOS counts its tick and sends the EOI
  }
  outb(0x20, 0x20);
  return 0;
}

void card_handler() {
  inb(card_base + 0x0E);  // the DSP's 8-bit IRQ acknowledge
  card_count = static_cast<uint16_t>(card_count + 1);
  if (card_irq >= 8) outb(0xA0, 0x20);
  outb(0x20, 0x20);
}

}  // namespace

extern "C" uint32_t irq_handler(uint32_t which) {
  if (which == 0) return timer_tick();
  card_handler();
  return 0;
}

namespace {

// ---- vectors ---------------------------------------------------------------------

struct PmVector {
  uint16_t selector;
  uint32_t offset;
};

PmVector pm_vector_get(uint8_t v) {
  Regs r = call31(0x0204, v);
  return PmVector{static_cast<uint16_t>(r.ecx), r.edx};
}

bool pm_vector_set(uint8_t v, PmVector h) {
  return !call31(0x0205, v, h.selector, h.offset).carry;
}

void save_previous(uint8_t* to, PmVector h) {
  copy(to, &h.offset, 4);
  copy(to + 4, &h.selector, 2);
}

PmVector timer_previous;

void timer_hook() {
  timer_previous = pm_vector_get(0x08);
  save_previous(previous_timer, timer_previous);
  cli();
  pm_vector_set(0x08, PmVector{dpmi_code_selector, reinterpret_cast<uint32_t>(&irq_entry_timer)});
  pit_set(PIT_DIVISOR);
  sti();
}

void timer_unhook() {
  cli();
  outb(0x43, 0x36);  // mode 3, divisor 65536: the BIOS's rate
  outb(0x40, 0);
  outb(0x40, 0);
  pm_vector_set(0x08, timer_previous);
  sti();
}

// ---- checks -----------------------------------------------------------------------

uint8_t dpl_bits() {
  return static_cast<uint8_t>(dpmi_cpl << dpmi::ACCESS_DPL_SHIFT);
}
// Access bytes for 0009h: present read/write data, and an LDT descriptor
// (a system one, which the host must refuse).
constexpr uint32_t DATA =
    dpmi::ACCESS_PRESENT | dpmi::ACCESS_CODE_OR_DATA | dpmi::ACCESS_DATA_WRITABLE;
constexpr uint32_t LDT = dpmi::ACCESS_PRESENT | dpmi::ACCESS_SYSTEM_LDT;

void check_host() {
  uint16_t cs, ds, ss;
  asm("movw %%cs, %0\n\tmovw %%ds, %1\n\tmovw %%ss, %2" : "=r"(cs), "=r"(ds), "=r"(ss));
  put("start:");
  put_field("builtin", dpmi_builtin_host);
  put_field("cpl", dpmi_cpl);
  put(" image=");
  put_hex(dpmi_image_base, 8);
  put("\r\n");
  check("selectors",
        (cs & 3) == dpmi_cpl && cs == dpmi_code_selector && ds == dpmi_data_selector && ss == ds &&
            dpmi_image_base == static_cast<uint32_t>(dpmi_psp_segment) << 4,
        cs);
  // The PSP selector reads the PSP: INT 20h at its start.
  uint16_t first;
  asm volatile("pushl %%es\n\tmovw %1, %%es\n\tmovw %%es:0, %0\n\tpopl %%es"
               : "=r"(first)
               : "r"(dpmi_psp_selector));
  check("psp-selector", first == 0x20CD, first);
  // PSP:2Ch holds the environment's selector now; it reads what the segment
  // held.
  uint16_t env_selector;
  asm("movw 0x2C, %0" : "=r"(env_selector));  // offset 2Ch: the PSP's start is offset 0
  Regs r = call31(0x0006, env_selector);
  uint32_t base = (r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF);
  check("environment",
        dpmi_env_segment != 0 && !r.carry && base == static_cast<uint32_t>(dpmi_env_segment) << 4,
        base);

  r = call31(0x0400);
  put("version:");
  put(" ax=");
  put_hex(r.eax & 0xFFFF, 4);
  put(" bx=");
  put_hex(r.ebx & 0xFFFF, 4);
  put_field("cpu", r.ecx & 0xFF);
  put(" pic=");
  put_hex(r.edx & 0xFFFF, 4);
  put("\r\n");
  check("0400h",
        !r.carry && (r.eax & 0xFFFF) == 0x005A && (r.ebx & 1) && (r.ecx & 0xFF) >= 3 &&
            (r.edx & 0xFFFF) == 0x0870,
        r.eax);
}

// A selector's 8 descriptor bytes (000Bh).
bool read_descriptor(uint16_t sel, uint8_t d[8]) {
  return !call31(0x000B, sel, 0, 0, 0, reinterpret_cast<uint32_t>(d)).carry;
}

uint32_t descriptor_limit(const uint8_t d[8]) {
  uint32_t limit = d[0] | d[1] << 8 | (d[6] & 15) << 16;
  return (d[6] & 0x80) ? limit << 12 | 0xFFF : limit;
}

uint8_t probe_bytes[64];

// Services of DPMI 0.9 the program does not use. The built-in host refuses
// them (8001h); another host may give them, so each is asked as a client
// that wants it would, with arguments that do no harm: there a refusal
// passes, and an answer passes when it is what the service gives.
constexpr uint32_t PROBE_MARK = 0x5A17C3E1;

void check_unused_services() {
  RmRegs call{};  // 0302h: the startup's IRET, on the host's stack
  call.cs = dpmi_psp_segment;
  call.ip = dpmi_rm_iret_offset;
  call.eax = PROBE_MARK;
  call.flags = dpmi::FLAG_INTERRUPT;
  static const char vendor[] = "TALLOP32 NO SUCH VENDOR";
  struct Probe {
    const char* name;
    uint32_t eax, ebx, ecx, edx, esi, edi;
  };
  const Probe probes[] = {
      {"0002h-probe", 0x0002, dpmi_psp_segment, 0, 0, 0, 0},
      {"0102h-probe", 0x0102, TB_BYTES / 16, 0, tb_selector, 0, 0},
      {"0202h-probe", 0x0202, 0x0D, 0, 0, 0, 0},
      {"0302h-probe", 0x0302, 0, 0, 0, 0, reinterpret_cast<uint32_t>(&call)},
      {"0A00h-probe", 0x0A00, 0, 0, 0, reinterpret_cast<uint32_t>(vendor), 0},
  };
  bool given[sizeof probes / sizeof probes[0]];
  int k = 0;
  for (const Probe& p : probes) {
    Regs r = call31(p.eax, p.ebx, p.ecx, p.edx, p.esi, p.edi);
    given[k++] = !r.carry;
    bool answer_right = true;
    if (!r.carry) {
      if (p.eax == 0x0002) {
        Regs base = call31(0x0006, r.eax & 0xFFFF);
        answer_right = !base.carry && ((base.ecx & 0xFFFF) << 16 | (base.edx & 0xFFFF)) ==
                                          static_cast<uint32_t>(dpmi_psp_segment) << 4;
      } else if (p.eax == 0x0202) {
        answer_right = (r.ecx & 0xFFFF) != 0;
      } else if (p.eax == 0x0302) {
        answer_right = call.eax == PROBE_MARK && call.cs == dpmi_psp_segment;
      }
    }
    // Which host gives what, the DOSBox test judges from the "probes:" line.
    bool good = r.carry ? (r.eax & 0xFFFF) == dpmi::ERROR_UNSUPPORTED : answer_right;
    check(p.name, good, r.eax);
  }
  put("probes:");
  k = 0;
  for (const Probe& p : probes) {
    put(" ");
    put(p.name);
    put(given[k++] ? "=given" : "=refused");
  }
  put("\r\n");
}

void check_descriptors() {
  Regs r = call31(0x0000, 0, 3);
  uint16_t first = static_cast<uint16_t>(r.eax);
  Regs inc = call31(0x0003);
  check("0000h", !r.carry && (first & 7) == (4u | dpmi_cpl) && !inc.carry && inc.eax == 8, r.eax);
  uint16_t sel = first, second = static_cast<uint16_t>(first + 8);

  // 0007h/0006h: a base comes back as set.
  r = call31(0x0007, sel, 0x1234, 0x5678);
  Regs g = call31(0x0006, sel);
  check("0007h-0006h",
        !r.carry && !g.carry && (g.ecx & 0xFFFF) == 0x1234 && (g.edx & 0xFFFF) == 0x5678,
        g.ecx << 16 | (g.edx & 0xFFFF));

  // 0008h: byte and page granular limits, as 000Bh shows them.
  uint8_t d[8];
  bool small = !call31(0x0008, sel, 0x000F, 0xFFFF).carry && read_descriptor(sel, d) &&
               !(d[6] & dpmi::EXTENDED_PAGES) && descriptor_limit(d) == 0xFFFFF;
  bool large = !call31(0x0008, sel, 0xFFFF, 0xFFFF).carry && read_descriptor(sel, d) &&
               (d[6] & dpmi::EXTENDED_PAGES) && descriptor_limit(d) == 0xFFFFFFFF;
  check("0008h", small && large, d[6]);

  // 0009h: 32-bit data, then used: a selector over probe_bytes + 16 reads
  // them through FS.
  for (int i = 0; i < 64; ++i) probe_bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  uint32_t probe_linear = dpmi_image_base + reinterpret_cast<uint32_t>(probe_bytes) + 16;
  bool set = !call31(0x0009, second, dpmi::EXTENDED_32BIT << 8 | DATA | dpl_bits()).carry &&
             !call31(0x0007, second, probe_linear >> 16, probe_linear & 0xFFFF).carry &&
             !call31(0x0008, second, 0, 15).carry && read_descriptor(second, d) &&
             d[5] == (DATA | dpl_bits()) && (d[6] & dpmi::EXTENDED_32BIT);
  uint32_t through = 0;
  if (set)
    asm volatile("movw %1, %%fs\n\tmovl %%fs:4, %0\n\tmovw %2, %%fs"
                 : "=r"(through)
                 : "r"(second), "r"(static_cast<uint16_t>(0))
                 : "memory");
  uint32_t expected;
  copy(&expected, probe_bytes + 20, 4);
  check("0009h-load", set && through == expected, through);

  // Refusals, each with its error code.
  struct Refusal {
    const char* name;
    uint32_t eax, ebx, ecx, edx;
    uint16_t error;
  };
  const Refusal refusals[] = {
      {"0009h-system", 0x0009, sel, LDT | dpl_bits(), 0, dpmi::ERROR_VALUE},
      {"0009h-dpl", 0x0009, sel,
       static_cast<uint32_t>(DATA | ((dpmi_cpl ^ 3) << dpmi::ACCESS_DPL_SHIFT)), 0,
       dpmi::ERROR_VALUE},
      {"0009h-reserved", 0x0009, sel, dpmi::EXTENDED_RESERVED << 8 | DATA | dpl_bits(), 0,
       dpmi::ERROR_VALUE},
      {"0008h-granularity", 0x0008, sel, 0x0010, 0x0000, dpmi::ERROR_VALUE},
      {"0006h-gdt", 0x0006, 0x0008, 0, 0, dpmi::ERROR_SELECTOR},
      {"0006h-beyond", 0x0006, 0x0FFC | 4, 0, 0, dpmi::ERROR_SELECTOR},
      {"0205h-data-selector", 0x0205, 0x0B, dpmi_data_selector, 0, dpmi::ERROR_SELECTOR},
      {"0101h-not-dos", 0x0101, 0, 0, sel, dpmi::ERROR_SELECTOR},
      {"0502h-handle", 0x0502, 0, 0, 0, dpmi::ERROR_HANDLE},
      {"0501h-too-large", 0x0501, 0x4000, 0, 0, dpmi::ERROR_NO_MEMORY},
      {"0000h-none", 0x0000, 0, 0, 0, dpmi::ERROR_VALUE},
  };
  for (const Refusal& f : refusals) {
    r = call31(f.eax, f.ebx, f.ecx, f.edx);
    check(f.name, r.carry && (r.eax & 0xFFFF) == f.error, r.eax);
  }
  check_unused_services();

  // 0001h frees; a freed selector is refused.
  bool freed = !call31(0x0001, sel).carry && !call31(0x0001, second).carry &&
               !call31(0x0001, static_cast<uint16_t>(second + 8)).carry;
  r = call31(0x0006, sel);
  check("0001h", freed && r.carry && (r.eax & 0xFFFF) == dpmi::ERROR_SELECTOR, r.eax);
}

uint32_t crc_table[256];

uint32_t crc32(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  uint32_t c = 0xFFFFFFFFu;
  while (n--) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t pattern(uint32_t i) {
  return i * 2654435761u ^ 0x5A5AA5A5u;
}

void check_dos_memory() {
  // The transfer buffer: its selector covers the block DOS gave.
  uint8_t d[8];
  bool described = read_descriptor(tb_selector, d) && descriptor_limit(d) == TB_BYTES - 1 &&
                   (d[2] | d[3] << 8 | d[4] << 16 | static_cast<uint32_t>(d[7]) << 24) ==
                       static_cast<uint32_t>(tb_segment) << 4;
  uint32_t through = 0;
  tb[100] = 0x5A;
  tb[101] = 0xA5;
  asm volatile("movw %1, %%fs\n\tmovzwl %%fs:100, %0\n\tmovw %2, %%fs"
               : "=r"(through)
               : "r"(tb_selector), "r"(static_cast<uint16_t>(0))
               : "memory");
  check("0100h-selector", described && through == 0xA55A, through);

  // Too much: DOS's error and the largest block; after a 64 KiB block is
  // allocated and freed, the largest is as before.
  Regs big = call31(0x0100, 0xFFFF);
  Regs block = call31(0x0100, 0x1000);
  Regs freed = call31(0x0101, 0, 0, block.edx);
  Regs again = call31(0x0100, 0xFFFF);
  put("dos-memory:");
  put_field("largest-paragraphs", big.ebx & 0xFFFF);
  put("\r\n");
  check("0100h-too-large", big.carry && (big.eax & 0xFFFF) == 8, big.eax);
  check("0100h-0101h",
        !block.carry && !freed.carry && again.carry && (again.ebx & 0xFFFF) == (big.ebx & 0xFFFF),
        again.ebx);
}

void check_extended_memory() {
  uint32_t info[12];
  Regs r = call31(0x0500, 0, 0, 0, 0, reinterpret_cast<uint32_t>(info));
  uint32_t largest_before = info[0];
  put("memory:");
  put_field("largest", largest_before);
  put_field("free-pages", info[5]);
  put("\r\n");
  check("0500h", !r.carry && largest_before >= (2u << 20) && info[1] == largest_before / 4096,
        r.eax);

  constexpr uint32_t BYTES = 2u << 20;
  r = call31(0x0501, BYTES >> 16, BYTES & 0xFFFF);
  uint32_t at = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
  uint32_t handle = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
  bool allocated = !r.carry;
  uint32_t bad = 0;
  if (allocated) {
    auto* block = linear<volatile uint32_t>(at);
    for (uint32_t i = 0; i < BYTES / 4; ++i) block[i] = pattern(i);
    for (uint32_t i = 0; i < BYTES / 4; ++i)
      if (block[i] != pattern(i)) ++bad;
  }
  // Not conventional memory seen through an A20 that wrapped.
  bool aliased = *linear<volatile uint32_t>(at & 0xFFFFF) == pattern(0) &&
                 *linear<volatile uint32_t>((at & 0xFFFFF) + 4) == pattern(1);
  put("block:");
  put(" at=");
  put_hex(at, 8);
  put_field("bytes", BYTES);
  put_field("mismatches", bad);
  put("\r\n");
  check("0501h-2MiB", allocated && at >= 0x100000 && bad == 0 && !aliased, bad);

  // DATA.BIN, bigger than the transfer buffer, read through it into the
  // block with INT 21h through 0300h.
  const char name[] = "DATA.BIN";
  copy(tb, name, sizeof name);
  RmRegs rm{};
  rm.eax = 0x3D00;
  rm.ds = tb_segment;
  bool opened = rm_int(0x21, rm) && !(rm.flags & 1);
  uint16_t file = static_cast<uint16_t>(rm.eax);
  uint32_t total = 0, reads = 0;
  auto* dest = linear<uint8_t>(at);
  while (opened && allocated) {
    rm = RmRegs{};
    rm.eax = 0x3F00;
    rm.ebx = file;
    rm.ecx = TB_BYTES;
    rm.ds = tb_segment;
    if (!rm_int(0x21, rm) || (rm.flags & 1)) break;
    uint32_t got = rm.eax & 0xFFFF;
    if (got == 0 || total + got > BYTES) break;
    copy(dest + total, tb, got);
    total += got;
    ++reads;
  }
  if (opened) {
    rm = RmRegs{};
    rm.eax = 0x3E00;
    rm.ebx = file;
    rm_int(0x21, rm);
  }
  put("file:");
  put_field("bytes", total);
  put_field("reads", reads);
  put(" crc32=");
  put_hex(allocated ? crc32(dest, total) : 0, 8);
  put("\r\n");

  // 0503h: grown to 3 MiB, what was there stays (the file's bytes and the
  // pattern behind them).
  constexpr uint32_t GROWN = 3u << 20;
  uint32_t last = pattern(BYTES / 4 - 1);
  r = call31(0x0503, GROWN >> 16, GROWN & 0xFFFF, 0, handle >> 16, handle & 0xFFFF);
  uint32_t grown_at = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
  handle = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
  bool kept = !r.carry && *linear<volatile uint32_t>(grown_at + BYTES - 4) == last;
  if (kept) *linear<volatile uint32_t>(grown_at + GROWN - 4) = 0x12345678;
  put("resized:");
  put(" at=");
  put_hex(grown_at, 8);
  put(" crc32=");
  put_hex(kept ? crc32(linear<uint8_t>(grown_at), total) : 0, 8);
  put("\r\n");
  check("0503h", kept, r.eax);

  // Lock and unlock succeed; 0502h gives it all back.
  bool locked = !call31(0x0600, grown_at >> 16, grown_at & 0xFFFF, 0, GROWN >> 16, 0).carry &&
                !call31(0x0601, grown_at >> 16, grown_at & 0xFFFF, 0, GROWN >> 16, 0).carry;
  check("0600h-0601h", locked);
  r = call31(0x0502, 0, 0, 0, handle >> 16, handle & 0xFFFF);
  Regs again = call31(0x0502, 0, 0, 0, handle >> 16, handle & 0xFFFF);
  call31(0x0500, 0, 0, 0, 0, reinterpret_cast<uint32_t>(info));
  check("0502h", !r.carry && again.carry && info[0] == largest_before, info[0]);
}

void check_real_mode_calls() {
  // INT 60h to the helper (0201h, read back by 0200h); left set for the
  // host to put back at the end.
  uint16_t helper = static_cast<uint16_t>(reinterpret_cast<uint32_t>(&rm_helper));
  Regs set = call31(0x0201, 0x60, dpmi_psp_segment, helper);
  Regs got = call31(0x0200, 0x60);
  check("0201h-0200h",
        !set.carry && (got.ecx & 0xFFFF) == dpmi_psp_segment && (got.edx & 0xFFFF) == helper,
        got.edx);

  // Two words from the protected-mode stack, on the host's stack, CF back.
  RmRegs rm{};
  rm.eax = 0x0001;  // AH 0, CF set on return
  rm.flags = 0x0202;
  uint8_t cf;
  asm volatile(
      "pushl $0x9ABC5678\n\t"
      "int $0x31\n\t"
      "setc %0\n\t"
      "addl $4, %%esp"
      : "=m"(cf)
      : "a"(0x0300), "b"(0x60), "c"(2), "D"(&rm)
      : "cc", "memory");
  check("0300h-words",
        !cf && (rm.eax & 0xFFFF) == 0x5678 && (rm.ebx & 0xFFFF) == 0x9ABC && (rm.flags & 1),
        rm.eax);
  // On a stack the caller gives (the top of the transfer buffer), CF clear.
  rm = RmRegs{};
  rm.eax = 0x0000;
  rm.flags = 0x0203;
  rm.ss = tb_segment;
  rm.sp = 0x7FF0;
  cf = call31(0x0300, 0x60, 0, 0, 0, reinterpret_cast<uint32_t>(&rm)).carry;
  check(
      "0300h-stack",
      !cf && (rm.ecx & 0xFFFF) == tb_segment && (rm.edx & 0xFFFF) == 0x7FF0 - 6 && !(rm.flags & 1),
      rm.edx);

  // A software interrupt from protected mode goes to real mode: DOS's version.
  uint32_t eax = 0x3000;
  asm volatile("int $0x21" : "+a"(eax) : : "ebx", "ecx", "cc", "memory");
  put("dos:");
  put_field("version", eax & 0xFF);
  put_field("minor", (eax >> 8) & 0xFF);
  put("\r\n");
  check("int21h-reflected", (eax & 0xFF) >= 3, eax);

  // The hardware vectors' real-mode handlers are the BIOS's, not the
  // host's stubs; their default protected-mode handlers are the host's.
  Regs timer = call31(0x0200, 0x08);
  put("vector08:");
  put(" real-mode=");
  put_hex(timer.ecx & 0xFFFF, 4);
  put(":");
  put_hex(timer.edx & 0xFFFF, 4);
  put("\r\n");
  PmVector card = pm_vector_get(0x0D);
  PmVector cascade = pm_vector_get(0x0A);
  PmVector tick = pm_vector_get(0x08);
  check("0204h-defaults",
        card.selector != dpmi_code_selector && card.offset != tick.offset &&
            cascade.offset != tick.offset,
        card.selector);
}

// Counts PIT channel 0 wraps (its count runs down and reloads): about one a
// millisecond at PIT_DIVISOR, whatever IF says.
void pit_wraps(uint32_t n) {
  uint16_t previous = 0xFFFF;
  for (uint32_t seen = 0; seen < n;) {
    outb(0x43, 0x00);
    uint16_t now = inb(0x40);
    now = static_cast<uint16_t>(now | inb(0x40) << 8);
    if (now > previous) ++seen;
    previous = now;
  }
}

// Window B, before IRQ 0 is hooked: INT 15h AH=83h starts the RTC's
// periodic IRQ 8 and returns; the BIOS's INT 70h counts 250 ms down and sets
// bit 7 of the flag. Polled in protected mode, so IRQ 8 and IRQ 0, which
// have no handler of ours, arrive there and must reach the BIOS.
volatile uint8_t event_flag;

void check_unhooked_irqs() {
  event_flag = 0;
  RmRegs rm{};
  rm.eax = 0x8300;
  rm.ecx = 250000 >> 16;
  rm.edx = 250000 & 0xFFFF;
  rm.es = dpmi_psp_segment;
  rm.ebx = reinterpret_cast<uint32_t>(&event_flag);
  uint32_t bios = bios_ticks();
  bool started = rm_int(0x15, rm) && !(rm.flags & 1);
  uint32_t polls = 0;
  while (started && !(event_flag & 0x80) && polls < 50000000) ++polls;
  bios = bios_ticks() - bios;
  if (!(event_flag & 0x80)) {
    rm = RmRegs{};
    rm.eax = 0x8301;  // cancel
    rm_int(0x15, rm);
  }
  put("window-b:");
  put_field("started", started);
  put_field("ended", (event_flag & 0x80) != 0);
  put_field("bios", bios);
  put("\r\n");
}

void check_timer() {
  timer_hook();
  uint32_t guard = bios_ticks() + 10 * 19;
  bool late = false;
  auto over = [&] { return late = late || static_cast<int32_t>(bios_ticks() - guard) > 0; };

  // Window A: 36 BIOS ticks from a tick edge, in protected mode: the BIOS
  // counts them because every 55th tick is chained to it.
  uint32_t b = bios_ticks();
  while (bios_ticks() == b && !over()) {
  }
  uint32_t a_ticks = ticks, a_chained = chained, a_bios = bios_ticks();
  while (bios_ticks() - a_bios < 36 && !over()) {
  }
  a_ticks = ticks - a_ticks;
  a_chained = chained - a_chained;
  a_bios = bios_ticks() - a_bios;
  put("window-a:");
  put_field("bios", a_bios);
  put_field("ticks", a_ticks);
  put_field("chained", a_chained);
  put_field("late", late);
  put("\r\n");

  // Window D: one second inside a BIOS call (INT 15h AH=86h): the CPU is in
  // real mode nearly all the time, the ticks must reach us from there.
  RmRegs rm{};
  rm.eax = 0x8600;
  rm.ecx = 1000000 >> 16;
  rm.edx = 1000000 & 0xFFFF;
  uint32_t d_ticks = ticks, d_bios = bios_ticks();
  bool waited = rm_int(0x15, rm) && !(rm.flags & 1);
  d_ticks = ticks - d_ticks;
  d_bios = bios_ticks() - d_bios;
  put("window-d:");
  put_field("waited", waited);
  put_field("ticks", d_ticks);
  put_field("bios", d_bios);
  put("\r\n");

  // Window E: half a second in the same BIOS call on a real-mode stack of
  // the caller's (the top of the transfer buffer), not the host's: the
  // host's real-mode stubs must move off it.
  rm = RmRegs{};
  rm.eax = 0x8600;
  rm.ecx = 500000 >> 16;
  rm.edx = 500000 & 0xFFFF;
  rm.flags = 0x0202;
  rm.ss = tb_segment;
  rm.sp = TB_BYTES - 16;
  uint32_t e_ticks = ticks;
  waited = !call31(0x0300, 0x15, 0, 0, 0, reinterpret_cast<uint32_t>(&rm)).carry && !(rm.flags & 1);
  e_ticks = ticks - e_ticks;
  put("window-e:");
  put_field("waited", waited);
  put_field("ticks", e_ticks);
  put("\r\n");

  // The virtual interrupt flag: off, no ticks over about 5 ms of PIT wraps;
  // on, they come again.
  Regs off = call31(0x0900);
  bool if_off = !(eflags() & 0x200);
  Regs state_off = call31(0x0902);
  uint32_t before = ticks;
  pit_wraps(5);
  uint32_t while_off = ticks - before;
  Regs on = call31(0x0901);
  bool if_on = (eflags() & 0x200) != 0;
  Regs state_on = call31(0x0902);
  before = ticks;
  pit_wraps(5);
  uint32_t while_on = ticks - before;
  put("virtual-if:");
  put_field("ticks-off", while_off);
  put_field("ticks-on", while_on);
  put("\r\n");
  check("0900h-0902h",
        !off.carry && (off.eax & 0xFF) == 1 && if_off && (state_off.eax & 0xFF) == 0 &&
            (on.eax & 0xFF) == 0 && if_on && (state_on.eax & 0xFF) == 1 && while_off == 0 &&
            while_on >= 3,
        while_off << 16 | while_on);

  // Window F: IRQ 0 at 20 kHz (divisor 60) for 10 BIOS ticks, each chained
  // one going through a real-mode handler that returns after the next tick
  // is due. The handler chained with interrupts off, so that tick must wait
  // for its IRETD; a host that turned them on for the real-mode handler let
  // it in inside the chain.
  Regs bios_clock = call31(0x0200, 0x08);
  rm_bios_clock = (bios_clock.ecx & 0xFFFF) << 16 | (bios_clock.edx & 0xFFFF);
  call31(0x0201, 0x08, dpmi_psp_segment,
         static_cast<uint16_t>(reinterpret_cast<uint32_t>(&rm_slow_clock)));
  cli();
  pit_divisor = 60;
  pit_set(pit_divisor);
  nested_in_chain = 0;
  sti();
  uint32_t f_chained = chained, f_ticks = ticks;
  while (chained - f_chained < 10 && !over()) {
  }
  f_chained = chained - f_chained;
  f_ticks = ticks - f_ticks;
  cli();
  pit_divisor = PIT_DIVISOR;
  pit_set(pit_divisor);
  sti();
  call31(0x0201, 0x08, rm_bios_clock >> 16, rm_bios_clock & 0xFFFF);
  put("window-f:");
  put_field("chained", f_chained);
  put_field("ticks", f_ticks);
  put_field("nested", nested_in_chain);
  put_field("late", late);
  put("\r\n");
  timer_unhook();
}

bool dsp_write(uint8_t v) {
  for (uint32_t i = 0; i < 100000; ++i)
    if (!(inb(card_base + 0x0C) & 0x80)) {
      outb(card_base + 0x0C, v);
      return true;
    }
  return false;
}

bool dsp_reset() {
  outb(card_base + 0x06, 1);
  for (int i = 0; i < 8; ++i) inb(card_base + 0x06);
  outb(card_base + 0x06, 0);
  for (uint32_t i = 0; i < 100000; ++i)
    if ((inb(card_base + 0x0E) & 0x80) && inb(card_base + 0x0A) == 0xAA) return true;
  return false;
}

// BLASTER=A220 I5 ... from the environment.
void find_card() {
  const char* e = linear<const char>(static_cast<uint32_t>(dpmi_env_segment) << 4);
  while (*e) {
    const char* k = "BLASTER=";
    const char* p = e;
    while (*k && *p == *k) ++p, ++k;
    if (!*k) {
      while (*p) {
        char c = *p++;
        if (c == 'A' || c == 'a') {
          uint16_t v = 0;
          for (; (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F'); ++p)
            v = static_cast<uint16_t>(v * 16 + (*p <= '9' ? *p - '0' : *p - 'A' + 10));
          card_base = v;
        } else if (c == 'I' || c == 'i') {
          uint8_t v = 0;
          for (; *p >= '0' && *p <= '9'; ++p) v = static_cast<uint8_t>(v * 10 + (*p - '0'));
          card_irq = v == 2 ? 9 : v;
        }
      }
      return;
    }
    while (*e) ++e;
    ++e;
  }
}

void check_card() {
  find_card();
  bool usable =
      card_base != 0 && (card_irq == 3 || card_irq == 5 || card_irq == 7 || card_irq == 9);
  if (!usable || !dsp_reset()) {
    put("card: none\r\n");
    return;
  }
  // IRQ 9 is seen as INT 0Ah: the BIOS's INT 71h handler passes it on.
  uint8_t vector = static_cast<uint8_t>(card_irq == 9 ? 0x0A : 0x08 + card_irq);
  PmVector previous = pm_vector_get(vector);
  save_previous(previous_card, previous);
  uint16_t mask_port = card_irq >= 8 ? 0xA1 : 0x21;
  uint8_t bit = static_cast<uint8_t>(1u << (card_irq & 7));
  uint8_t master_before = inb(0x21);
  cli();
  pm_vector_set(vector, PmVector{dpmi_code_selector, reinterpret_cast<uint32_t>(&irq_entry_card)});
  if (card_irq >= 8) outb(0x21, inb(0x21) & ~4u);  // the cascade
  outb(mask_port, inb(mask_port) & static_cast<uint8_t>(~bit));
  sti();

  uint32_t pm_seen = 0, rm_seen = 0;
  for (int i = 0; i < 20; ++i) {
    uint16_t n = card_count;
    if (!dsp_write(0xF2)) break;
    for (uint32_t w = 0; w < 1000000 && card_count == n; ++w) {
    }
    if (card_count != n) ++pm_seen;
  }
  // Raised in real mode: the helper writes the command and waits there.
  for (int i = 0; i < 20; ++i) {
    uint16_t n = card_count;
    RmRegs rm{};
    rm.eax = 0x0100;
    rm.edx = card_base + 0x0Cu;
    rm.ecx = 0x100000;
    rm.ebx = reinterpret_cast<uint32_t>(&card_count);
    rm_int(0x60, rm);
    if (card_count != n) ++rm_seen;
  }
  cli();
  outb(mask_port, inb(mask_port) | bit);
  if (card_irq >= 8) outb(0x21, (inb(0x21) & ~4u) | (master_before & 4u));
  pm_vector_set(vector, previous);
  sti();
  put("card:");
  put_field("irq", card_irq);
  put_field("vector", vector);
  put_field("raised-in-pm", pm_seen);
  put_field("raised-in-rm", rm_seen);
  put_field("handled", card_count);
  put("\r\n");
}

enum class Mode { Full, Fault, IrqFault, Break };

// 64 KiB the client does not free: the host gives it back when the program
// ends, however it ends (with XMS, SYSSTATE's free XMS after the run shows
// it).
bool hold_block() {
  return !call31(0x0501, 0x0001, 0x0000).carry;
}

Mode mode_of_command_line() {
  const char* tail = linear<const char>(dpmi_image_base + 0x81);
  while (*tail == ' ') ++tail;
  if (tail[0] == 'G' && tail[1] == 'P') return Mode::Fault;
  if (tail[0] == 'I' && tail[1] == 'R' && tail[2] == 'Q') return Mode::IrqFault;
  if (tail[0] == 'B' && tail[1] == 'R') return Mode::Break;
  return Mode::Full;
}

}  // namespace

extern "C" [[noreturn]] void dpmi32_main() {
  Regs r = call31(0x0100, TB_BYTES / 16);
  if (r.carry) dos_exit(2);
  tb_segment = static_cast<uint16_t>(r.eax);
  tb_selector = static_cast<uint16_t>(r.edx);
  tb = linear<uint8_t>(static_cast<uint32_t>(tb_segment) << 4);

  Mode mode = mode_of_command_line();
  if (mode != Mode::Full && !hold_block()) dos_exit(2);
  if (mode == Mode::Fault) {
    timer_hook();
    put("fault: loading FS with selector 1234h\r\n");
    asm volatile("movw $0x1234, %%ax\n\tmovw %%ax, %%fs" : : : "eax", "memory");
    put("fault: still running\r\n");
    dos_exit(3);
  }
  if (mode == Mode::IrqFault) {
    timer_hook();
    fault_at_tick = ticks + 100;
    put("fault: in the IRQ 0 handler, arriving in real mode\r\n");
    uint16_t helper = static_cast<uint16_t>(reinterpret_cast<uint32_t>(&rm_helper));
    call31(0x0201, 0x60, dpmi_psp_segment, helper);
    RmRegs rm{};
    rm.eax = 0x0200;
    rm.ecx = 0x7FFFFFFF;
    rm_int(0x60, rm);
    put("fault: still running\r\n");
    dos_exit(3);
  }
  if (mode == Mode::Break) {
    timer_hook();
    put("break: INT 23h\r\n");
    RmRegs rm{};
    rm_int(0x23, rm);
    put("break: still running\r\n");
    dos_exit(3);
  }

  check_host();
  check_descriptors();
  check_dos_memory();
  check_extended_memory();
  check_real_mode_calls();
  check_unhooked_irqs();
  check_timer();
  check_card();

  // Ctrl-C and Ctrl-Break ignored, as the player sets them; the host puts
  // these back, and INT 60h, when the program ends.
  uint32_t iret = static_cast<uint32_t>(dpmi_psp_segment) << 16 | dpmi_rm_iret_offset;
  call31(0x0201, 0x23, iret >> 16, iret & 0xFFFF);
  call31(0x0201, 0x1B, iret >> 16, iret & 0xFFFF);
  // How deep the host's stack went, from the bottom up to the first byte
  // written.
  uint32_t untouched = 0;
  while (untouched < HOST_STACK_BYTES && host_stack[untouched] == 0) ++untouched;
  put("host-stack:");
  put_field("used", HOST_STACK_BYTES - untouched);
  put_field("of", HOST_STACK_BYTES);
  put("\r\n");
  check("0501h-kept", hold_block());
  put("end\r\n");
  call31(0x0101, 0, 0, tb_selector);
  dos_exit(0);
}
