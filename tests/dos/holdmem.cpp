// HOLDMEM.COM: takes conventional memory away from the programs that run
// after it, as a resident program would, so that the DOSBox tests can run
// TALLOP16 with little memory left.
//
//   HOLDMEM N   stays resident over all of the free memory behind it but its
//               last N paragraphs, so that the next program finds N
//               paragraphs free in one block (less the header of its
//               environment's block, should that go there too); a copy left
//               resident earlier is given back first.
//   HOLDMEM 0   gives back what a resident copy holds.
//
// It grows its own block rather than allocating another: a block of its own
// would leave a hole where the program was, and the next program would go
// into that hole when it is the larger. It hooks no vector, so DOS can free
// its block like any other. It prints what it holds, or why it holds none.
#include "dos16_internal.h"
#include "platform.h"
#include "text/text.h"

namespace {

constexpr uint16_t PSP_ENVIRONMENT = 0x2C;

// Tells a resident copy from other resident programs: it is at the same
// offset in its segment, the program being the same.
const char MARK[8] = {'H', 'O', 'L', 'D', 'M', 'E', 'M', '1'};

uint16_t near_offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uint32_t>(p));
}

// DOS 48h with more paragraphs than there are: the largest free block.
uint16_t largest_free_block() {
  uint16_t ax = 0x4800;
  uint16_t bx = 0xFFFF;
  asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
  return bx;
}

void dos_free(uint16_t segment) {
  uint16_t ax = 0x4900;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax)
               : "r"(segment)
               : "cc", "memory");
}

uint16_t first_mcb() {
  uint16_t list_segment;
  uint16_t list_offset;
  uint16_t ax = 0x5200;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%cx\n\tpopw %%es"
               : "+a"(ax), "=b"(list_offset), "=c"(list_segment)
               :
               : "cc", "memory");
  return far_read16(list_segment, static_cast<uint16_t>(list_offset - 2));
}

bool is_resident_copy(uint16_t block, uint16_t paragraphs) {
  uint16_t at = near_offset(MARK);
  if (block == dos_program_segment() || static_cast<uint32_t>(paragraphs) * 16 < at + sizeof MARK) {
    return false;
  }
  for (uint16_t i = 0; i < sizeof MARK; ++i) {
    if (far_read8(block, static_cast<uint16_t>(at + i)) != static_cast<uint8_t>(MARK[i])) {
      return false;
    }
  }
  return true;
}

// Frees the block of every resident copy: a program's block that belongs to
// itself (its PSP) and carries the mark.
uint16_t release_resident_copies() {
  uint16_t released = 0;
  uint16_t mcb = first_mcb();
  for (uint16_t n = 0; n < 4096; ++n) {
    uint8_t mark = far_read8(mcb, 0);
    uint16_t size = far_read16(mcb, 3);
    if (mark != 'M' && mark != 'Z') break;
    uint16_t block = static_cast<uint16_t>(mcb + 1);
    if (far_read16(mcb, 1) == block && is_resident_copy(block, size)) {
      dos_free(block);
      ++released;
    }
    if (mark == 'Z') break;
    mcb = static_cast<uint16_t>(mcb + size + 1);
  }
  return released;
}

}  // namespace

int tallop_main(int argc, char** argv) {
  if (argc < 2) {
    con_printf("HOLDMEM PARAGRAPHS\n");
    return 1;
  }
  uint16_t leave = static_cast<uint16_t>(text_to_int(argv[1]));
  uint16_t released = release_resident_copies();
  if (leave == 0) {
    con_printf("released %u\n", static_cast<unsigned>(released));
    return 0;
  }
  uint16_t psp = dos_program_segment();
  uint16_t environment = far_read16(psp, PSP_ENVIRONMENT);
  if (environment != 0) {
    dos_free(environment);
    far_write16(psp, PSP_ENVIRONMENT, 0);
  }
  // Our block is as the startup left it (the layout); behind it the free
  // block that DOS loaded us into, given back by the startup.
  uint16_t ours = static_cast<uint16_t>(far_read16(static_cast<uint16_t>(psp - 1), 3));
  uint16_t behind = largest_free_block();
  if (behind <= leave) {
    con_printf("largest block %u paragraphs: nothing to hold\n", static_cast<unsigned>(behind));
    return 1;
  }
  // Ours and its header take over the free block's header; what is left
  // keeps a header of its own.
  uint16_t keep = static_cast<uint16_t>(ours + behind - leave);
  con_printf("holding %u paragraphs at %04X, %u left\n", static_cast<unsigned>(keep),
             static_cast<unsigned>(psp), static_cast<unsigned>(leave));
  asm volatile("int $0x21" : : "a"(0x3100), "d"(keep) : "memory");
  __builtin_unreachable();
}
