// What TALLOP32's startup hands to the 32-bit DPMI client (the platform
// layer), whichever host runs it: a host already loaded, or the one built
// into the program when there is none.
//
// The startup (dpmi32_start.S) runs first in real mode at PSP:0100h, finds
// or brings a 32-bit DPMI host, switches through the host's mode-switch
// entry, sets up two LDT descriptors and calls dpmi32_main() in 32-bit
// protected mode with:
//   - CS = dpmi_code_selector, DS = ES = SS = dpmi_data_selector, both with
//     base dpmi_image_base and a 4 GiB limit ("based flat"): a link address
//     is an offset, a linear address X is reached at X - dpmi_image_base
//     (32-bit offsets wrap), a real-mode address seg:off of the program's
//     segment is off itself;
//   - ESP at the top of an 8 KiB stack in the image, interrupts enabled.
// Handlers of hardware interrupts are called by the host on a stack of its
// own (SS is not DS; under the built-in host not even based like it) with
// interrupts off; they load DS from %cs:dpmi_data_selector, move to a stack
// of the client's, end with IRETD and send their own EOI. A handler chains
// to the one 0204h gave before it with PUSHFD and a far call.
//
// The client uses DPMI 0.9 services through INT 31h only: real-mode vectors
// through 0200h/0201h (never DOS 25h, which under the built-in host would
// overwrite its own real-mode interrupt stubs), DOS calls through 0300h, and
// ends with INT 21h AH=4Ch.
#pragma once

#include <cstdint>

extern "C" {

// Linear address of offset 0 of the image: the PSP.
extern uint32_t dpmi_image_base;
// The PSP's real-mode segment (= dpmi_image_base / 16).
extern uint16_t dpmi_psp_segment;
// The environment's real-mode segment as PSP:2Ch held it before the switch
// (a host puts a selector there); 0 if there is none.
extern uint16_t dpmi_env_segment;
// The PSP selector the host gave (ES after the switch), limit 0FFh.
extern uint16_t dpmi_psp_selector;
// The program's two descriptors; DPL = dpmi_cpl.
extern uint16_t dpmi_code_selector;
extern uint16_t dpmi_data_selector;
// The privilege level the client runs at (0 under the built-in host, often 3
// under others).
extern uint8_t dpmi_cpl;
// 1 when the program's own host runs, 0 under a host that was loaded.
extern uint8_t dpmi_builtin_host;
// dpmi_psp_segment:dpmi_rm_iret_offset is an IRET in the image: the
// real-mode INT 23h and 1Bh pointed there (0201h) ignore Ctrl-C and
// Ctrl-Break.
extern uint16_t dpmi_rm_iret_offset;

// The client's entry, defined by the platform (and by each test client).
[[noreturn]] void dpmi32_main();
}
