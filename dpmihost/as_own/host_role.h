// The built-in host as TALLOP32's own: the client runs at ring 0 beside it,
// and the host puts back whatever the client changed. The folder the build
// gives the host for TALLOP32 (cmake/dos32.cmake); as_foreign/ holds the
// other role. Macros: the host's assembly includes this file too.
#pragma once

#include "x86.h"

#define CLIENT_RPL 0
#define GDT_ENTRIES 8
#define CLIENT_DPL (CLIENT_RPL << DESC_DPL_SHIFT)
