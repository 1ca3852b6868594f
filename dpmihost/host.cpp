// The built-in DPMI host: what TALLOP32 runs on when DOS has no DPMI host.
// It is entered like any host, through the mode-switch entry that
// host_probe hands out as INT 2Fh AX=1687h would, and gives the DPMI 0.9
// services the client uses through INT 31h (host_int31.cpp). Its assembly
// is host_switch.S; host_layout.h has the numbers both share, x86.h,
// hw/pc.h and dos_services.h those of the processor, the PC and the
// real-mode services.
//
// Memory model. One 64 KiB segment holds the whole program: PSP, startup,
// host, client, data, .bss, stacks and the host's tables. All the host's
// selectors have base = the PSP's linear address (host_base), so offset X is
// the same byte in real mode (segment = PSP) and in protected mode: the
// stack pointer survives a mode switch unchanged, and the host's records are
// valid real-mode addresses for DOS and BIOS calls. With 4 GiB limits,
// linear address L is offset L - host_base (it wraps). Each 0501h block is
// an XMS block of its own, locked, or without XMS a piece of the memory
// INT 15h reports above the HMA, taken raw; A20 is enabled through XMS,
// port 92h or the keyboard controller. No paging, no TSS: host and client
// both run at ring 0 (the client works out its DPL from CPL), so no
// interrupt switches stacks by itself.
//
// As another host (as_foreign/host_role.h, built into test programs
// only) the client runs at ring 3 with IOPL 0, as under most hosts: its
// descriptors have DPL 3, an interrupt from ring 3 comes in on the ring-0
// stack a TSS names (host_floor), a port instruction traps and the host
// carries it out, CLI and STI trap (so the client must use 0900h/0901h),
// exceptions go to the client's 0203h handlers, and the client's handlers
// are entered with an IRETD and come back through ring-3 stubs
// (SEL_RING3_CODE) that call the host with INT VECTOR_HOST_UPCALL; those
// stubs are also the default handlers 0204h and 0202h give. Its end puts
// back nothing the client changed.
//
// Tables. GDT: code and data of the host (32-bit, 4 GiB), their 16-bit
// twins (64 KiB, the way back to real mode), the LDT, SEL_HSTACK: the host
// stack from its own base, which client handlers run on, and SEL_REFLECT, a
// twin of the host's code selector: an entry stub called through it is the
// default handler of its vector (it reflects to real mode). LDT: the
// client's descriptors (0000h), first those the entry returns: its CS, DS,
// SS, the PSP, and the environment, whose selector replaces PSP:2Ch while
// the host runs. IDT: 256 interrupt gates to four-byte stubs.
//
// Interrupt controllers. The master 8259 is moved to MASTER_BASE (50h), off
// the exception vectors, in both modes; the slave stays at 70h. The client
// sees the BIOS's bases (0400h: 08h/70h): its vector 08h+n is IRQ n.
//
// Real-mode interrupts (an IRQ inside a DOS or BIOS call). The IVT entries
// of the 16 hardware vectors (08h-0Fh, and 70h-77h) and of MASTER_BASE+n hold
// the host's stubs (rm_hw<n>); what was there, or what the client sets with
// 0201h, is in rm_vectors. Without a protected-mode handler a stub jumps to
// that handler, as if nothing had moved; with one it goes to protected mode
// and calls the client's handler. Since the BIOS turns IRQ 9 into a software
// INT 0Ah, a card on "IRQ 2" reaches the client's handler for 0Ah that way,
// from either mode.
//
// Protected-mode interrupts. An IRQ reaches the client's handler for its
// vector; with none, or when the handler chains to the previous one (the
// default handler 0204h gave), it is sent to the real-mode handler, with an
// IRET frame whose IF is the interrupted code's (set: interrupts pending
// behind it come in at once, in real mode) or, for a chain, the flags the
// handler pushed (clear in a handler: nothing comes in before its IRETD,
// as a real-mode chain would have it). Client handlers are called on the host stack seen
// through SEL_HSTACK, interrupts off, and return with IRETD. Software
// interrupts go to the client's handler when it set one (the CPU's frame
// left as it was), else to real mode with the general registers, DS = ES =
// the PSP, and the status flags back; INT 21h AH=4Ch ends the program.
// Exceptions (vectors 00h-0Fh but NMI) end it with a one-line report.
//
// Stacks. Host code runs on the host stack with interrupts off. Every entry
// copies its frame there: below the interrupted ESP when that is the host
// stack, else at host_floor, below everything in use. Whenever the host
// lets other code run on its stack (a real-mode call, a client handler) it
// lowers host_floor by HOST_STACK_RESERVE below the point, for what that
// code pushes before it moves to a stack of its own.
//
// The end. However the program ends (INT 21h AH=4Ch, DOS's Ctrl-C exit
// through INT 23h, an exception), host_exit puts back the master's base and
// both masks, every IVT entry the host or the client changed through it,
// PSP:2Ch, on an abnormal end also the timer's BIOS rate, and frees the
// client's XMS blocks; then in real mode A20, and exits through DOS.
#include "host.h"

#include "exception_report.h"
#include "hw/pc.h"
#include "ldt_use.h"
#include "pic_in_service.h"

static_assert(EXIT_FAULT == dpmi::EXIT_EXCEPTION, "host_layout.h");

namespace host {

namespace {

using namespace dpmi;

constexpr uint32_t STUB_BLOCK_BYTES = STUBS_PER_BLOCK * STUB_BYTES + STUB_JUMP_BYTES;
constexpr uint8_t ICW1 = PIC_ICW1_INIT | PIC_ICW1_ICW4;  // edge, cascaded
// The limits of the segments the entry returns: real mode's, and the PSP's.
constexpr uint32_t REAL_MODE_LIMIT = 0xFFFF;
constexpr uint32_t PSP_LIMIT = 0xFF;
// An environment without a size in its arena header: 32 KiB, DOS's largest.
constexpr uint32_t ENVIRONMENT_LIMIT = 0x7FFF;

// Protected-mode vectors set by 0205h; selector 0: the default.
uint32_t pm_offset[VECTORS];
uint16_t pm_selector[VECTORS];
dpmi_host::LdtUse<LDT_ENTRIES> ldt_use;
uint32_t ivt_saved[VECTORS];
uint8_t ivt_changed[VECTORS / 8];
#ifdef TALLOP32_HOST_AS_FOREIGN
// As another host would, the end leaves what the client changed through
// 0201h, the timer and the masks as the client left them; and exceptions
// go to the client's handlers.
uint8_t ivt_client_set[VECTORS / 8];
uint32_t exception_offset[EXCEPTION_VECTORS];
uint16_t exception_selector[EXCEPTION_VECTORS];
#endif
uint16_t environment_segment;
bool hardware_taken;
bool ending;

volatile uint32_t* ivt() {
  return linear<volatile uint32_t>(0);
}

uint32_t stub(uint8_t vector) {
  return reinterpret_cast<uint32_t>(idt_stubs) + (vector / STUBS_PER_BLOCK) * STUB_BLOCK_BYTES +
         (vector % STUBS_PER_BLOCK) * STUB_BYTES;
}

#ifdef TALLOP32_HOST_AS_FOREIGN
// The default handlers 0204h and 0202h give: ring-3 stubs, the exceptions'
// after the vectors', since IRQ 0-7 and exceptions 08h-0Fh share vectors.
constexpr uint16_t DEFAULT_SELECTOR = SEL_RING3_CODE | CLIENT_RPL;
uint32_t default_handler(uint32_t stub_number) {
  return reinterpret_cast<uint32_t>(ring3_stubs) + stub_number * RING3_STUB_BYTES;
}
#else
// The default handler 0204h gives: the vector's entry stub through SEL_REFLECT.
constexpr uint16_t DEFAULT_SELECTOR = SEL_REFLECT;
uint32_t default_handler(uint8_t vector) {
  return stub(vector);
}
#endif

// The CPU's SS:ESP above its frame on an entry from an outer ring.
struct OuterStack {
  uint32_t esp, ss;
};
bool from_outer_ring(const Frame* f) {
  return CLIENT_RPL != 0 && (f->cs & SELECTOR_RPL) != 0;
}
OuterStack* outer_stack(const Frame* f) {
  return client_pointer<OuterStack>(static_cast<uint16_t>(f->stack_ss),
                                    f->stack_offset + FRAME_DWORDS * 4);
}

uint8_t hardware_vector(int index) {
  return static_cast<uint8_t>(index < PIC_LINES ? PIC1_VECTOR_BASE + index
                                                : PIC2_VECTOR_BASE + index - PIC_LINES);
}

void io_delay() {
  outb(IO_DELAY_PORT, 0);
}

void pic_master_init(uint8_t base, uint8_t mask) {
  outb(PIC1_COMMAND, ICW1);
  io_delay();
  outb(PIC1_MASK, base);
  io_delay();
  outb(PIC1_MASK, PIC_ICW3_MASTER_SLAVE_ON_2);
  io_delay();
  outb(PIC1_MASK, PIC_ICW4_8086);  // normal EOI
  io_delay();
  outb(PIC1_MASK, mask);  // ICW1 cleared it
}

void ivt_set(uint8_t vector, uint32_t seg_off) {
  ivt()[vector] = seg_off;
  ivt_changed[vector / 8] = static_cast<uint8_t>(ivt_changed[vector / 8] | (1u << (vector % 8)));
}

uint32_t far_address(uint16_t segment, uint16_t offset) {
  return static_cast<uint32_t>(segment) << 16 | offset;
}

uint16_t new_descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  uint16_t selector = ldt_allocate(1);
  uint8_t* d = descriptor(selector);
  descriptor_set_base(d, base);
  d[DESC_ACCESS] = static_cast<uint8_t>(access | CLIENT_DPL);
  d[DESC_EXTENDED] = flags;
  descriptor_set_limit(d, limit);
  return selector;
}

// ---- reflection ----------------------------------------------------------------

// The real-mode handler returns with IF as the caller had it.
void reflect_hardware(int index, bool interrupts) {
  RmCall c{};
  c.target = rm_vectors[index];
  c.frame_flags = static_cast<uint16_t>((interrupts ? FLAG_IF : 0) | FLAGS_ALWAYS_ONE);
  c.r.ds = c.r.es = host_seg;
  rm_call(&c);
}

void hardware(int index) {
  uint8_t v = hardware_vector(index);
  if (pm_selector[v] != 0) {
    call_client(pm_offset[v], pm_selector[v]);
  } else {
    reflect_hardware(index, true);  // the IRQ came in: interrupts were on
  }
}

void reflect_software(Frame* f, uint8_t vector) {
  RmCall c{};
  c.r.edi = f->edi;
  c.r.esi = f->esi;
  c.r.ebp = f->ebp;
  c.r.ebx = f->ebx;
  c.r.edx = f->edx;
  c.r.ecx = f->ecx;
  c.r.eax = f->eax;
  c.r.ds = c.r.es = c.r.fs = c.r.gs = host_seg;
  c.frame_flags = static_cast<uint16_t>(f->eflags & ~FLAG_TF);
  rm_interrupt(vector, c);
  f->edi = c.r.edi;
  f->esi = c.r.esi;
  f->ebp = c.r.ebp;
  f->ebx = c.r.ebx;
  f->edx = c.r.edx;
  f->ecx = c.r.ecx;
  f->eax = c.r.eax;
  f->eflags = (f->eflags & ~FLAGS_STATUS) | (c.r.flags & FLAGS_STATUS);
}

// ---- the exception report ------------------------------------------------------

[[noreturn]] void fault(const Frame* f) {
  if (!ending) {
    ending = true;
    ExceptionLine line = exception_line(f->vector, f->error, f->cs, f->eip);
    RmCall c{};
    c.r.eax = DOS_WRITE << 8;
    c.r.ebx = DOS_STDOUT;
    c.r.ecx = line.length();
    c.r.edx = image_offset(line.text);
    c.r.ds = c.r.es = host_seg;
    c.target = ivt()[INT_DOS];
    rm_call(&c);
  }
  host_exit(EXIT_FAULT, 1);
}

#ifdef TALLOP32_HOST_AS_FOREIGN
// FLAGS as code of the client's may have them: no IOPL, nested task or V86.
uint32_t client_flags(uint32_t eflags) {
  return (eflags & ~(FLAGS_IOPL | FLAGS_NESTED_TASK | FLAGS_VM)) | FLAGS_ALWAYS_ONE;
}

// Where the interrupted code goes on from; before its CS changes, which
// says which ring it came from.
void set_interrupted_stack(Frame* f, uint16_t ss, uint32_t esp) {
  if (from_outer_ring(f)) {
    outer_stack(f)->ss = ss;
    outer_stack(f)->esp = esp;
    return;
  }
  f->stack_ss = ss;
  f->stack_esp = f->stack_offset = esp - FRAME_DWORDS * 4;
}

// The client's handler of an exception in its own code, called as DPMI 0.9
// has it; the program goes on where the handler's frame says, on a 32-bit
// stack: the interrupted registers are rebuilt below that stack's ESP.
bool deliver_exception(Frame* f) {
  uint8_t v = static_cast<uint8_t>(f->vector);
  if (ending || exception_selector[v] == 0 || (f->cs & SELECTOR_LDT) == 0) return false;
  ExceptionFrame x{f->error, f->eip, f->cs, f->eflags, interrupted_esp(f), interrupted_ss(f)};
  call_exception(exception_offset[v], exception_selector[v], &x);
  set_interrupted_stack(f, static_cast<uint16_t>(x.ss | CLIENT_RPL), x.esp);
  f->eip = x.eip;
  f->cs = x.cs | CLIENT_RPL;
  f->eflags = client_flags(x.eflags);
  return true;
}

// The port instructions a host that traps them carries out.
struct PortInstruction {
  uint8_t opcode;
  bool in, byte, immediate;  // else OUT; else AX or EAX; else port DX
};
constexpr PortInstruction PORT_INSTRUCTIONS[] = {
    {OPCODE_IN_IMM_BYTE, true, true, true},   {OPCODE_IN_IMM_WORD, true, false, true},
    {OPCODE_OUT_IMM_BYTE, false, true, true}, {OPCODE_OUT_IMM_WORD, false, false, true},
    {OPCODE_IN_DX_BYTE, true, true, false},   {OPCODE_IN_DX_WORD, true, false, false},
    {OPCODE_OUT_DX_BYTE, false, true, false}, {OPCODE_OUT_DX_WORD, false, false, false},
};

// A port instruction in code of ring 3, carried out as a host that traps
// them does; false for any other instruction.
bool trapped_port_io(Frame* f) {
  const uint8_t* code = client_pointer<const uint8_t>(static_cast<uint16_t>(f->cs), f->eip);
  const uint8_t* d = descriptor(static_cast<uint16_t>(f->cs));
  bool dword = d != nullptr && (d[DESC_EXTENDED] & EXTENDED_32BIT) != 0;
  uint32_t length = 1;
  if (code[0] == OPCODE_OPERAND_SIZE) {
    dword = !dword;
    ++code;
    ++length;
  }
  const PortInstruction* op = nullptr;
  for (const PortInstruction& p : PORT_INSTRUCTIONS)
    if (p.opcode == code[0]) op = &p;
  if (op == nullptr) return false;
  uint16_t port = static_cast<uint16_t>(f->edx);
  if (op->immediate) {
    port = code[1];
    ++length;
  }
  if (op->byte && op->in) {
    f->eax = (f->eax & ~0xFFu) | inb(port);
  } else if (op->byte) {
    outb(port, static_cast<uint8_t>(f->eax));
  } else if (dword && op->in) {
    f->eax = inl(port);
  } else if (dword) {
    outl(port, f->eax);
  } else if (op->in) {
    f->eax = (f->eax & ~0xFFFFu) | inw(port);
  } else {
    outw(port, static_cast<uint16_t>(f->eax));
  }
  f->eip += length;
  return true;
}

// An upcall from a ring-3 stub: a client's handler returning, or a default
// handler called or chained to.
void upcall(Frame* f) {
  uint32_t at = f->eip - INT_IMM8_BYTES;
  if (at == reinterpret_cast<uint32_t>(ring3_return)) ring3_resume();
  uint32_t number = (at - reinterpret_cast<uint32_t>(ring3_stubs)) / RING3_STUB_BYTES;
  uint16_t ss = interrupted_ss(f);
  uint32_t esp = interrupted_esp(f);
  const uint32_t* stack = client_pointer<const uint32_t>(ss, esp);
  if (number >= VECTORS) {
    // An exception's default, called from the client's handler: above the
    // far return address, DPMI 0.9's frame (error code, EIP, CS).
    Frame g = *f;
    g.vector = number - VECTORS;
    g.error = stack[2];
    g.eip = stack[3];
    g.cs = stack[4];
    fault(&g);
  }
  // Called or chained to with an IRETD frame: back as its IRETD would be.
  f->eip = stack[0];
  f->eflags = client_flags(stack[2]);
  set_interrupted_stack(f, ss, esp + IRETD_FRAME_BYTES);
  f->cs = stack[1];
  uint8_t v = static_cast<uint8_t>(number);
  int index = hardware_index(v);
  if (index >= 0) {
    reflect_hardware(index, (f->eflags & FLAG_IF) != 0);
  } else {
    reflect_software(f, v);
  }
}

// A software interrupt for the client's handler, from ring 3: its IRETD
// frame pushed on the interrupted stack, as the CPU would.
void enter_client_handler(Frame* f, uint8_t v) {
  uint16_t ss = interrupted_ss(f);
  uint32_t esp = interrupted_esp(f) - IRETD_FRAME_BYTES;
  uint32_t* stack = client_pointer<uint32_t>(ss, esp);
  stack[0] = f->eip;
  stack[1] = f->cs;
  stack[2] = f->eflags;
  set_interrupted_stack(f, ss, esp);
  f->eip = pm_offset[v];
  f->cs = pm_selector[v];
  f->eflags &= ~(FLAG_IF | FLAG_TF);
}
#endif

}  // namespace

// ---- descriptors -------------------------------------------------------------------

uint8_t* descriptor(uint16_t selector) {
  int entry = ldt_use.entry(selector);
  return entry < 0 ? nullptr : ldt + entry * DESCRIPTOR_BYTES;
}

bool ldt_allocated(uint16_t selector) {
  return ldt_use.allocated(selector);
}

uint32_t descriptor_base(const uint8_t* d) {
  return d[DESC_BASE_0_15] | d[DESC_BASE_0_15 + 1] << 8 |
         static_cast<uint32_t>(d[DESC_BASE_16_23]) << 16 |
         static_cast<uint32_t>(d[DESC_BASE_24_31]) << 24;
}

void descriptor_set_base(uint8_t* d, uint32_t base) {
  d[DESC_BASE_0_15] = static_cast<uint8_t>(base);
  d[DESC_BASE_0_15 + 1] = static_cast<uint8_t>(base >> 8);
  d[DESC_BASE_16_23] = static_cast<uint8_t>(base >> 16);
  d[DESC_BASE_24_31] = static_cast<uint8_t>(base >> 24);
}

void descriptor_set_limit(uint8_t* d, uint32_t limit) {
  uint8_t flags = d[DESC_EXTENDED] & (EXTENDED_32BIT | EXTENDED_RESERVED | EXTENDED_AVAILABLE);
  if (limit > DESC_BYTE_LIMIT_MAX) {
    limit >>= DESC_PAGE_SHIFT;
    flags |= EXTENDED_PAGES;
  }
  d[DESC_LIMIT_0_15] = static_cast<uint8_t>(limit);
  d[DESC_LIMIT_0_15 + 1] = static_cast<uint8_t>(limit >> 8);
  d[DESC_EXTENDED] = static_cast<uint8_t>(flags | ((limit >> 16) & EXTENDED_LIMIT_HIGH));
}

uint32_t selector_base(uint16_t selector) {
  if (const uint8_t* d = descriptor(selector)) return descriptor_base(d);
  uint16_t index = selector >> SELECTOR_INDEX_SHIFT;
  if ((selector & SELECTOR_LDT) == 0 && index < GDT_ENTRIES)
    return descriptor_base(gdt + index * DESCRIPTOR_BYTES);
  return host_base;
}

uint16_t ldt_allocate(uint16_t count) {
  uint16_t first = ldt_use.allocate(count);
  if (first == 0) return 0;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t* d = ldt + (dpmi_host::selector_index(first) + i) * DESCRIPTOR_BYTES;
    for (int k = 0; k < DESCRIPTOR_BYTES; ++k) d[k] = 0;
    d[DESC_ACCESS] = DESC_DATA | CLIENT_DPL;  // the client's CPL
    d[DESC_EXTENDED] = DESC_BIG;
  }
  return static_cast<uint16_t>(first | CLIENT_RPL);
}

bool ldt_free(uint16_t selector) {
  uint8_t* d = descriptor(selector);
  if (d == nullptr) return false;
  for (int k = 0; k < DESCRIPTOR_BYTES; ++k) d[k] = 0;
  return ldt_use.free(selector);
}

void ldt_mark_dos_block(uint16_t selector) {
  ldt_use.mark_dos_block(selector);
}

bool ldt_is_dos_block(uint16_t selector) {
  return ldt_use.is_dos_block(selector);
}

// ---- vectors -------------------------------------------------------------------------

uint16_t interrupted_ss(const Frame* f) {
  return static_cast<uint16_t>(from_outer_ring(f) ? outer_stack(f)->ss : f->stack_ss);
}

uint32_t interrupted_esp(const Frame* f) {
  if (!from_outer_ring(f)) return f->stack_offset + FRAME_DWORDS * 4;
  // ESP's upper half means nothing on a 16-bit stack.
  const OuterStack* o = outer_stack(f);
  const uint8_t* d = descriptor(static_cast<uint16_t>(o->ss));
  return d != nullptr && (d[DESC_EXTENDED] & EXTENDED_32BIT) == 0 ? o->esp & 0xFFFF : o->esp;
}

int hardware_index(uint8_t vector) {
  if (vector >= PIC1_VECTOR_BASE && vector < PIC1_VECTOR_BASE + PIC_LINES)
    return vector - PIC1_VECTOR_BASE;
  if (vector >= PIC2_VECTOR_BASE && vector < PIC2_VECTOR_BASE + PIC_LINES)
    return vector - PIC2_VECTOR_BASE + PIC_LINES;
  return -1;
}

void pm_vector_get(uint8_t vector, uint16_t& selector, uint32_t& offset) {
  selector = pm_selector[vector];
  offset = pm_offset[vector];
  if (selector == 0) {
    selector = DEFAULT_SELECTOR;
    offset = default_handler(vector);
  }
}

void pm_vector_set(uint8_t vector, uint16_t selector, uint32_t offset) {
  bool standard = selector == DEFAULT_SELECTOR && offset == default_handler(vector);
  pm_selector[vector] = standard ? 0 : selector;
  pm_offset[vector] = standard ? 0 : offset;
  int index = hardware_index(vector);
  if (index >= 0) {
    uint16_t bit = static_cast<uint16_t>(1u << index);
    hw_hooked = static_cast<uint16_t>(standard ? hw_hooked & ~bit : hw_hooked | bit);
  }
}

uint32_t rm_vector_get(uint8_t vector) {
  int index = hardware_index(vector);
  return index >= 0 ? rm_vectors[index] : ivt()[vector];
}

void rm_vector_set(uint8_t vector, uint32_t seg_off) {
  int index = hardware_index(vector);
  if (index >= 0) {
    rm_vectors[index] = seg_off;
  } else {
    ivt_set(vector, seg_off);
#ifdef TALLOP32_HOST_AS_FOREIGN
    ivt_client_set[vector / 8] =
        static_cast<uint8_t>(ivt_client_set[vector / 8] | (1u << (vector % 8)));
#endif
  }
}

#ifdef TALLOP32_HOST_AS_FOREIGN
void exception_handler_get(uint8_t vector, uint16_t& selector, uint32_t& offset) {
  selector = exception_selector[vector];
  offset = exception_offset[vector];
  if (selector == 0) {
    selector = DEFAULT_SELECTOR;
    offset = default_handler(VECTORS + vector);
  }
}

void exception_handler_set(uint8_t vector, uint16_t selector, uint32_t offset) {
  bool standard = selector == DEFAULT_SELECTOR && offset == default_handler(VECTORS + vector);
  exception_selector[vector] = standard ? 0 : selector;
  exception_offset[vector] = standard ? 0 : offset;
}
#endif

void rm_interrupt(uint8_t vector, RmCall& c) {
  uint8_t ah = static_cast<uint8_t>(c.r.eax >> 8);
  // DOS would end the program with the machine still the host's.
  if (vector == INT_DOS_TERMINATE ||
      (vector == INT_DOS && (ah == DOS_TERMINATE || ah == DOS_KEEP || ah == DOS_EXIT))) {
    host_exit(vector == INT_DOS && ah != DOS_TERMINATE ? c.r.eax & 0xFF : 0, 0);
  }
  c.target = ivt()[vector];
  rm_call(&c);
}

}  // namespace host

using namespace host;

extern "C" void host_setup() {
  // The IDT first: until it is there any exception resets the machine.
  for (uint32_t v = 0; v < VECTORS; ++v) {
    uint32_t offset = stub(static_cast<uint8_t>(v));
    uint8_t* g = idt + v * DESCRIPTOR_BYTES;
    g[GATE_OFFSET_0_15] = static_cast<uint8_t>(offset);
    g[GATE_OFFSET_0_15 + 1] = static_cast<uint8_t>(offset >> 8);
    g[GATE_SELECTOR] = SEL_CODE32;
    g[GATE_SELECTOR + 1] = 0;
    g[GATE_RESERVED] = 0;
    // INT n from the client reaches every vector but the exceptions'.
    g[GATE_ACCESS] =
        static_cast<uint8_t>(DESC_INTERRUPT_GATE | (v >= EXCEPTION_VECTORS ? CLIENT_DPL : 0));
    g[GATE_OFFSET_16_31] = static_cast<uint8_t>(offset >> 16);
    g[GATE_OFFSET_16_31 + 1] = static_cast<uint8_t>(offset >> 24);
  }

  // The selectors the entry returns: the caller's CS (from its return
  // address), DS, SS, its PSP and environment.
  ldt_use.clear();
  uint32_t caller_stack = (static_cast<uint32_t>(caller_ss) << PARAGRAPH_SHIFT) + caller_sp;
  uint16_t caller_cs = *linear<uint16_t>(caller_stack + ENTRY_CALLER_CS);
  client_cs = new_descriptor(static_cast<uint32_t>(caller_cs) << PARAGRAPH_SHIFT, REAL_MODE_LIMIT,
                             DESC_CODE, DESC_SMALL);
  client_ds = new_descriptor(static_cast<uint32_t>(caller_ds) << PARAGRAPH_SHIFT, REAL_MODE_LIMIT,
                             DESC_DATA, DESC_SMALL);
  client_ss = caller_ss == caller_ds
                  ? client_ds
                  : new_descriptor(static_cast<uint32_t>(caller_ss) << PARAGRAPH_SHIFT,
                                   REAL_MODE_LIMIT, DESC_DATA, DESC_SMALL);
  uint32_t psp = static_cast<uint32_t>(host_psp) << PARAGRAPH_SHIFT;
  client_psp = new_descriptor(psp, PSP_LIMIT, DESC_DATA, DESC_SMALL);
  uint16_t* psp_environment = linear<uint16_t>(psp + PSP_ENVIRONMENT);
  environment_segment = *psp_environment;
  if (environment_segment != 0) {
    uint32_t env = static_cast<uint32_t>(environment_segment) << PARAGRAPH_SHIFT;
    // Its memory block's size from the arena header in front of it.
    uint16_t paragraphs = *linear<uint16_t>(env - PARAGRAPH_BYTES + ARENA_PARAGRAPHS);
    uint32_t limit = paragraphs != 0 ? static_cast<uint32_t>(paragraphs) * PARAGRAPH_BYTES - 1
                                     : ENVIRONMENT_LIMIT;
    *psp_environment = new_descriptor(env, limit, DESC_DATA, DESC_SMALL);
  }

  // The real-mode vectors: the stubs in, the rest saved for the end.
  for (int v = 0; v < VECTORS; ++v) ivt_saved[v] = ivt()[v];
#ifdef TALLOP32_HOST_AS_FOREIGN
  for (uint8_t& b : ivt_client_set) b = 0;
  for (uint16_t& selector : exception_selector) selector = 0;
#endif
  for (int i = 0; i < HW_VECTORS; ++i) {
    uint8_t v = hardware_vector(i);
    rm_vectors[i] = ivt()[v];
    uint32_t stub_address = far_address(host_seg, rm_hw_stubs[i]);
    ivt_set(v, stub_address);
    if (i < PIC_LINES) ivt_set(static_cast<uint8_t>(MASTER_BASE + i), stub_address);
  }
  ivt_set(INT_CTRL_BREAK_EXIT,
          far_address(host_seg, image_offset(reinterpret_cast<void*>(&rm_break))));
  ivt_set(INT_CRITICAL_ERROR,
          far_address(host_seg, image_offset(reinterpret_cast<void*>(&rm_critical))));
  pic_master_init(MASTER_BASE, pic_mask_master);
  memory_start();
  hardware_taken = true;
}

extern "C" uint32_t host_dispatch(Frame* f) {
  uint32_t id = f->vector;
  uint8_t v = static_cast<uint8_t>(id);
  if (id & FRAME_REFLECT) {  // the default handler, called or chained to
    int index = hardware_index(v);
    if (index >= 0) {
      reflect_hardware(index, (f->eflags & FLAG_IF) != 0);
    } else {
      reflect_software(f, v);
    }
    return 0;
  }
#ifdef TALLOP32_HOST_AS_FOREIGN
  if (v == VECTOR_HOST_UPCALL && (f->cs & ~SELECTOR_RPL) == SEL_RING3_CODE) {
    upcall(f);
    return 0;
  }
#endif
  if (v < EXCEPTION_VECTORS && v != VECTOR_NMI) {  // NMI: to the BIOS
#ifdef TALLOP32_HOST_AS_FOREIGN
    if (v == VECTOR_GENERAL_PROTECTION && from_outer_ring(f) && f->error == 0 && trapped_port_io(f))
      return 0;
    if (deliver_exception(f)) return 0;
#endif
    fault(f);
  }
  if (v >= MASTER_BASE && v < MASTER_BASE + PIC_LINES) {
    hardware(v - MASTER_BASE);
    return 0;
  }
  if (v >= SLAVE_BASE && v < SLAVE_BASE + PIC_LINES) {
    hardware(PIC_LINES + v - SLAVE_BASE);
    return 0;
  }
  if (v == INT_DPMI) {
    int31(f);
    return 0;
  }
  if (pm_selector[v] != 0) {  // the client's handler, as the CPU would call it
#ifdef TALLOP32_HOST_AS_FOREIGN
    enter_client_handler(f, v);
    return 0;
#endif
    f->vector = pm_offset[v];
    f->error = pm_selector[v];
    return 1;
  }
  reflect_software(f, v);
  return 0;
}

extern "C" void host_rm_irq(uint32_t index) {
  hardware(static_cast<int>(index % HW_VECTORS));
}

extern "C" void host_exit(uint32_t status, uint32_t abnormal) {
  asm volatile("cli");
  ending = true;
  if (hardware_taken) {
    hardware_taken = false;
#ifdef TALLOP32_HOST_AS_FOREIGN
    pic_mask_master = inb(PIC1_MASK);
    pic_mask_slave = inb(PIC2_MASK);
    for (int i = 0; i < VECTORS / 8; ++i)
      ivt_changed[i] &= static_cast<uint8_t>(~ivt_client_set[i]);
#endif
    if (abnormal) {
#ifndef TALLOP32_HOST_AS_FOREIGN
      outb(PIT_CONTROL, PIT_CHANNEL0_BIOS);
      outb(PIT_CHANNEL0, PIT_BIOS_DIVISOR);
      outb(PIT_CHANNEL0, PIT_BIOS_DIVISOR >> 8);
#endif
      // Handlers that will never send their EOI (the fault came in one).
      end_in_service(PIC2_COMMAND, outb, inb);
      end_in_service(PIC1_COMMAND, outb, inb);
    }
    pic_master_init(PIC1_VECTOR_BASE, pic_mask_master);
    outb(PIC2_MASK, pic_mask_slave);
    for (int v = 0; v < VECTORS; ++v)
      if (ivt_changed[v / 8] & (1u << (v % 8))) ivt()[v] = ivt_saved[v];
    *linear<uint16_t>((static_cast<uint32_t>(host_psp) << PARAGRAPH_SHIFT) + PSP_ENVIRONMENT) =
        environment_segment;
  }
  // With the PIC and the vectors the BIOS's again, should the driver let
  // an interrupt in.
  memory_end();
  host_leave(status & 0xFF);
}
