// ESCAFTER.COM: a resident helper of the DOSBox tests that types Esc (or
// another key) during playback. It hooks the BIOS tick (interrupt 1Ch, 18.2
// times a second, which the BIOS calls from its timer handler, also when
// TALLOP16 has reprogrammed the timer and passes the BIOS its ticks), and
// after a given number of ticks puts Esc (scan code 01h, character 1Bh) into
// the BIOS keyboard buffer, once; it always chains to the handler it found.
//
//   ESCAFTER N   arms it: Esc after N ticks. The first run stays resident
//                (DOS 31h) with its hook; later runs find that copy through
//                the vector and arm it, leaving vectors and memory alone.
//   ESCAFTER N SSCC
//                the same with another key, the scan code SS and the
//                character CC in hex, as TYPEKEY takes it: 2E03 is Ctrl-C;
//                0000 is Ctrl-Break, which also calls interrupt 1Bh, as the
//                BIOS's keyboard handler does.
//   ESCAFTER 0   disarms it and prints what became of the key: "armed" (not
//                typed yet), "taken" (typed and read), "waiting" (typed and
//                still in the buffer, which is then emptied), "idle" (not
//                armed), "full" (the buffer had no room).
//
// A test arms it before the state program's "before" snapshot and disarms
// it before the "after" one, so its hook and memory are in both.
#include "dos16_internal.h"
#include "hw/pc.h"
#include "platform.h"
#include "text/text.h"

// The paragraphs from the PSP to the end of the layout (the linker script).
extern "C" char __program_paragraphs[];

namespace {

constexpr uint16_t ESC_KEY = 0x011B;
constexpr uint16_t CTRL_BREAK_KEY = 0x0000;
constexpr uint16_t PSP_ENVIRONMENT = 0x2C;

enum State : uint8_t { IDLE, ARMED, TYPED, FULL };

// The resident copy's record. A later run reaches it at the same offset in
// the resident copy's segment (both are this program), after checking the
// mark.
struct Resident {
  char mark[8];
  volatile uint16_t countdown;
  volatile uint8_t state;
  volatile uint16_t key;
  IsrAddr previous;
};

Resident resident = {{'E', 'S', 'C', 'A', 'F', 'T', 'E', 'R'}, 0, IDLE, ESC_KEY, {0, 0}};

uint16_t near_offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uint32_t>(p));
}

// Puts the key behind the last one in the ring, unless that fills it (the
// BIOS keeps one slot free to tell full from empty).
bool type_key(uint16_t key) {
  uint16_t tail = far_read16(BDA_SEGMENT, BDA_KEY_TAIL);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= far_read16(BDA_SEGMENT, BDA_KEY_END)) next = far_read16(BDA_SEGMENT, BDA_KEY_START);
  if (next == far_read16(BDA_SEGMENT, BDA_KEY_HEAD)) return false;
  far_write16(BDA_SEGMENT, tail, key);
  far_write16(BDA_SEGMENT, BDA_KEY_TAIL, next);
  return true;
}

void tick() {
  if (resident.state == ARMED && --resident.countdown == 0) {
    resident.state = type_key(resident.key) ? TYPED : FULL;
    if (resident.key == CTRL_BREAK_KEY)
      asm volatile("int %0" : : "i"(BIOS_VECTOR_CTRL_BREAK) : "memory");
  }
  isr_chain(resident.previous);
}

// The copy that hooks the tick: ours, or one that stayed resident earlier.
uint16_t resident_segment() {
  IsrAddr v = vector_get(BIOS_VECTOR_USER_TICK);
  uint16_t at = near_offset(resident.mark);
  for (uint16_t i = 0; i < sizeof resident.mark; ++i) {
    if (far_read8(v.segment, static_cast<uint16_t>(at + i)) !=
        static_cast<uint8_t>(resident.mark[i])) {
      return 0;
    }
  }
  return v.segment;
}

// Gives the environment back (nothing resident reads it) and stays with the
// program's layout, its stacks and the hook's code and record.
[[noreturn]] void stay_resident() {
  uint16_t psp = dos_program_segment();
  uint16_t environment = far_read16(psp, PSP_ENVIRONMENT);
  if (environment != 0) {
    uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"(environment)
                 : "cc", "memory");
    far_write16(psp, PSP_ENVIRONMENT, 0);
  }
  uint16_t paragraphs = static_cast<uint16_t>(reinterpret_cast<uint32_t>(__program_paragraphs));
  asm volatile("int $0x21" : : "a"(0x3100), "d"(paragraphs) : "memory");
  __builtin_unreachable();
}

const char* state_name(uint8_t state) {
  switch (state) {
    case ARMED:
      return "armed";
    case TYPED:
      return far_read16(BDA_SEGMENT, BDA_KEY_HEAD) == far_read16(BDA_SEGMENT, BDA_KEY_TAIL)
                 ? "taken"
                 : "waiting";
    case FULL:
      return "full";
    default:
      return "idle";
  }
}

}  // namespace

int tallop_main(int argc, char** argv) {
  if (argc < 2) {
    con_printf("ESCAFTER TICKS [SSCC]\n");
    return 1;
  }
  uint16_t ticks = static_cast<uint16_t>(text_to_int(argv[1]));
  uint16_t key = argc > 2 ? static_cast<uint16_t>(text_to_hex32(argv[2])) : ESC_KEY;
  uint16_t segment = resident_segment();
  uint16_t countdown = near_offset(const_cast<uint16_t*>(&resident.countdown));
  uint16_t state = near_offset(const_cast<uint8_t*>(&resident.state));
  uint16_t key_at = near_offset(const_cast<uint16_t*>(&resident.key));
  if (segment != 0) {
    interrupts_off();
    uint8_t was = far_read8(segment, state);
    if (ticks == 0) {
      con_printf("%s\n", state_name(was));
      // The buffer is left empty, so that no Esc reaches the next program.
      if (was == TYPED)
        far_write16(BDA_SEGMENT, BDA_KEY_HEAD, far_read16(BDA_SEGMENT, BDA_KEY_TAIL));
      far_write8(segment, state, IDLE);
    } else {
      far_write16(segment, countdown, ticks);
      far_write16(segment, key_at, key);
      far_write8(segment, state, ARMED);
    }
    interrupts_on();
    return 0;
  }
  if (ticks == 0) {
    con_printf("idle\n");
    return 0;
  }
  resident.countdown = ticks;
  resident.key = key;
  resident.state = ARMED;
  resident.previous = vector_get(BIOS_VECTOR_USER_TICK);
  interrupts_off();
  vector_set(BIOS_VECTOR_USER_TICK, isr_address(tick));
  interrupts_on();
  stay_resident();
}
