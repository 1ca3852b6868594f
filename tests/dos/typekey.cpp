// TYPEKEY.COM: puts one keystroke into the BIOS keyboard buffer (interrupt
// 16h, function 05h), as if it had been typed ahead of the next program.
// Run as: TYPEKEY SSCC, the scan code SS and the character CC in hex
// (011B is Esc).
#include "platform.h"
#include "text/text.h"

int tallop_main(int argc, char** argv) {
  if (argc < 2) {
    con_printf("TYPEKEY SSCC\n");
    return 1;
  }
  uint16_t key = static_cast<uint16_t>(text_to_hex32(argv[1]));
  uint16_t ax = 0x0500;
  asm volatile("int $0x16" : "+a"(ax) : "c"(key) : "cc", "memory");
  // AL is 0 when the key went in, 1 when the buffer was full.
  return ax & 0xFF;
}
