// PLATTEST.COM: runs the DOS platform's services on DOS and prints what
// they gave, line by line, for the DOSBox test to compare with what they
// must give. What TALLOP16 itself does not reach in DOSBox (the millisecond
// wait, the heap's reuse, reads beyond 64 KiB of a block, the entry stubs'
// register saving, chaining) is shown here.
//
// Run as: PLATTEST <arguments>, with TALLOPT=abc in the environment and
// DATA.BIN (70,000 bytes, byte i = (i * 7 + i / 256) mod 256) and a folder
// SUBDIR in the current folder.
#include "hw/pc.h"
#include "platform.h"

namespace {

uint8_t data_byte(uint32_t i) {
  return static_cast<uint8_t>(i * 7 + i / 256);
}

void show_arguments(int argc, char** argv) {
  con_printf("argc %d\n", argc);
  for (int i = 0; i < argc; ++i) con_printf("argv[%d] <%s>\n", i, argv[i]);
}

void show_environment() {
  const char* names[] = {"TALLOPT", "TALLOP", "TALLOPTX", "NOSUCH"};
  for (const char* name : names) {
    const char* v = env_get(name);
    con_printf("env %s %s\n", name, v ? v : "(unset)");
  }
}

void show_formats() {
  con_printf("[%5d][%-5d][%05u][%x][%X][%lu][%ld][%c][%s][%-6s][%3s][%%][%2u][%04X][%02X]\n", -42,
             42, 7u, 0xbeefu, 0xBEEFu, 4000000000ul, -100000l, 'Z', "ok", "ab", "abcd", 5u, 0x1Au,
             0xFu);
}

uint16_t bios_ticks() {
  return far_read16(BDA_SEGMENT, BDA_TICK_COUNT);
}

void show_delay() {
  // Start on a tick edge, so that the count is the wait's length.
  uint16_t edge = bios_ticks();
  while (bios_ticks() == edge) spin_hint();
  uint16_t start = bios_ticks();
  delay_ms(550);
  con_printf("delay 550 ms: %u ticks\n", static_cast<unsigned>(bios_ticks() - start));
  start = bios_ticks();
  for (int i = 0; i < 100; ++i) delay_ms(1);
  con_printf("delay 100 x 1 ms: %u ticks\n", static_cast<unsigned>(bios_ticks() - start));
}

void show_near_heap() {
  void* a = mem_alloc(10, false);
  void* b = mem_alloc(100, false);
  void* c = mem_alloc(10, true);
  bool zeroed = true;
  for (int i = 0; i < 10; ++i) zeroed = zeroed && static_cast<uint8_t*>(c)[i] == 0;
  mem_free(b);
  void* b2 = mem_alloc(100, false);
  con_printf("heap reuse %s zero %s\n", b2 == b ? "yes" : "no", zeroed ? "yes" : "no");
  mem_free(a);
  mem_free(b2);
  mem_free(c);
  // After every release the free blocks join again into the whole heap.
  void* all = mem_alloc(4000, false);
  con_printf("heap whole %s, none for 0 %s\n", all ? "yes" : "no",
             mem_alloc(0, false) == nullptr ? "yes" : "no");
  mem_free(all);
}

void show_blocks() {
  MemBlock chunks[16];
  uint8_t got = 0;
  for (; got < 16; ++got) {
    chunks[got] = block_alloc(32768);
    if (block_is_null(chunks[got])) break;
    block_write8(chunks[got], 0, got);
    block_write8(chunks[got], 32767, static_cast<uint8_t>(got ^ 0xFF));
  }
  bool kept = true;
  for (uint8_t k = 0; k < got; ++k) {
    kept = kept && block_read8(chunks[k], 0) == k &&
           block_read8(chunks[k], 32767) == static_cast<uint8_t>(k ^ 0xFF);
  }
  for (uint8_t k = got; k > 0; --k) block_free(chunks[k - 1]);
  con_printf("blocks %u of 32768 bytes, kept %s\n", got, kept ? "yes" : "no");
  con_printf("no block for 0 %s, for 1 MiB %s\n", block_is_null(block_alloc(0)) ? "yes" : "no",
             block_is_null(block_alloc(0x100000)) ? "yes" : "no");
}

void show_files() {
  FileHandle f = file_open_read("DATA.BIN");
  if (f == nullptr) {
    con_printf("DATA.BIN not opened\n");
    return;
  }
  bool end = file_seek_end(f);
  uint32_t size = file_tell(f);
  bool start = file_seek_start(f);
  con_printf("size %lu seek %s %s at %lu\n", static_cast<unsigned long>(size),
             end ? "ok" : "failed", start ? "ok" : "failed",
             static_cast<unsigned long>(file_tell(f)));
  // Past 64 KiB of the block, from an odd offset: the reads go in pieces
  // and the offsets through the segment.
  MemBlock block = block_alloc(size + 3);
  uint32_t got = file_read_block(f, block, 3, size);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < got; ++i) {
    if (block_read8(block, i + 3) != data_byte(i)) ++wrong;
  }
  uint32_t more = file_read_block(f, block, 0, 10);
  con_printf("read %lu wrong %lu then %lu\n", static_cast<unsigned long>(got),
             static_cast<unsigned long>(wrong), static_cast<unsigned long>(more));
  block_free(block);
  file_close(f);
  con_printf("open SUBDIR %s, NOSUCH.BIN %s\n", file_open_read("SUBDIR") ? "opened" : "refused",
             file_open_read("NOSUCH.BIN") ? "opened" : "refused");
}

volatile uint16_t isr_calls = 0;
IsrAddr first_handler;

void counting_isr() {
  // Loads FS, which the stub must give back.
  isr_calls = static_cast<uint16_t>(isr_calls + 1 + (far_read8(BDA_SEGMENT, BDA_TICK_COUNT) & 0));
}

void chaining_isr() {
  isr_calls = static_cast<uint16_t>(isr_calls + 0x100);
  isr_chain(first_handler);
}

void show_interrupts() {
  IsrAddr saved61 = vector_get(0x61);
  IsrAddr saved62 = vector_get(0x62);
  first_handler = isr_address(counting_isr);
  vector_set(0x61, first_handler);
  vector_set(0x62, isr_address(chaining_isr));
  bool same = isr_equal(isr_address(counting_isr), first_handler);

  uint32_t a = 0x11112222, b = 0x33334444, c = 0x55556666, d = 0x77778888;
  uint32_t si = 0x9999AAAA, di = 0xBBBBCCCC;
  uint16_t fs_before = 0x1234, fs_after = 0, gs_after = 0;
  asm volatile(
      "movw %w[fs], %%fs\n\tmovw %w[fs], %%gs\n\tint $0x61\n\tint $0x62\n\t"
      "movw %%fs, %w[fs_after]\n\tmovw %%gs, %w[gs_after]"
      : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(si),
        "+D"(di), [fs_after] "=m"(fs_after), [gs_after] "=m"(gs_after)
      : [fs] "m"(fs_before)
      : "cc", "memory");
  bool kept = a == 0x11112222 && b == 0x33334444 && c == 0x55556666 && d == 0x77778888 &&
              si == 0x9999AAAA && di == 0xBBBBCCCC && fs_after == 0x1234 && gs_after == 0x1234;
  vector_set(0x61, saved61);
  vector_set(0x62, saved62);
  con_printf("isr calls %04X registers %s same stub %s\n", isr_calls, kept ? "kept" : "changed",
             same ? "yes" : "no");
  con_printf(
      "vectors back %s\n",
      isr_equal(vector_get(0x61), saved61) && isr_equal(vector_get(0x62), saved62) ? "yes" : "no");
}

}  // namespace

int tallop_main(int argc, char** argv) {
  show_arguments(argc, argv);
  show_environment();
  show_formats();
  show_delay();
  show_near_heap();
  show_blocks();
  show_files();
  show_interrupts();
  return 0;
}
