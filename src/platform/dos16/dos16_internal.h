// What the startup and the services of the DOS platform share.
#pragma once

#include <cstdint>

// Interrupt entry stubs: one per distinct handler. The program installs
// eight handlers; the rest is headroom.
constexpr uint8_t ISR_STUBS = 12;
// The offset, in our segment, of the stub for slot.
uint16_t isr_stub_offset(uint8_t slot);
// The handler each stub calls; a null slot is free.
extern "C" void (*isr_handlers[ISR_STUBS])();

// Sets the services' own state (the near heap, the console buffer, the
// handler slots): called once by the startup before anything else runs.
void dos_platform_start();

// The segment of the PSP, the code and the data.
uint16_t dos_program_segment();

// The command line from the PSP as argc/argv, the program's name first.
char** dos_command_line(int& argc);
[[noreturn]] void dos_exit(uint8_t status);
