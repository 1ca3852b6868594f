// The built-in host as another host behaves, for test programs only: it
// gives exceptions to the client's handlers (0202h/0203h) and puts back
// nothing the client changed (TALLOP32_HOST_AS_FOREIGN, which the host's
// sources test). The folder the build gives the host in place of as_own/
// (cmake/dos32.cmake). Macros: the host's assembly includes this file too.
#pragma once

#include "x86.h"

#define TALLOP32_HOST_AS_FOREIGN

// As another host would, the client runs at ring 3 with IOPL 0: its
// descriptors and selectors have privilege 3, SEL_HSTACK too (its handlers
// run on it), an interrupt from ring 3 comes in on the TSS's ring-0 stack,
// and the client reaches the host's own handlers through ring-3 stubs that
// call back with INT VECTOR_HOST_UPCALL.
#define CLIENT_RPL 3
#define SEL_TSS 0x40         // the task-state segment: the ring-0 stack
#define SEL_RING3_CODE 0x48  // SEL_CODE32 at ring 3: the stubs the client calls
#define GDT_ENTRIES 10
#define VECTOR_HOST_UPCALL 0xFE
#define RING3_STUB_BYTES 4
#define CLIENT_DPL (CLIENT_RPL << DESC_DPL_SHIFT)
