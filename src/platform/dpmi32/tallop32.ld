/* TALLOP32.COM and the programs on its startup: one segment, starting with
   the PSP; DOS loads the file at 0x100. The real-mode and 16-bit code
   (.startup first, then .text16) lie in front of the 32-bit code, which
   does not matter to either: all selectors of the program have base = the
   PSP, so a link address is the offset in every mode. Code, data, .bss,
   stacks and the host's tables must end below 64 KiB; the startup keeps the
   paragraphs up to __bss_end and gives the rest back to DOS. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.startup))
    *(.text16)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.* .data.rel.ro .data.rel.ro.*) }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
  }
  __image_end = .;
  .bss (NOLOAD) : {
    . = ALIGN(16);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __program_paragraphs = __bss_end / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}

ASSERT(__bss_end <= 0xFFF0, "the program does not fit one 64 KiB segment")
ASSERT(__image_end - 0x100 <= 48 * 1024, "the program is larger than 48 KiB on disk")
/* The host computes its stubs' addresses: 16 blocks of 16 four-byte stubs
   and a five-byte jump. */
ASSERT(idt_stubs_end - idt_stubs == 16 * (16 * 4 + 5), "host_switch.S: an entry stub is not 4 bytes")
