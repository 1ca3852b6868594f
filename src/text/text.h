// Text helpers the program needs from a C library, written out so that every
// build shares them: the widths follow the build's C library (int is 16 bits
// in TALLOP16, 32 in TALLOP32).
#pragma once

#include <cstddef>
#include <cstdint>

#include "flavour.h"

// Decimal text to number as the C library of the build does it: leading white
// space, an optional sign, digits up to the first other character, 0 when
// there are none; computed in the build's int width, wrapping on overflow.
NativeInt text_to_int(const char* text);
// Hexadecimal text to a 32-bit number: leading white space, optional sign,
// optional 0x/0X prefix; saturates at the signed 32-bit range.
int32_t text_to_hex32(const char* text);
// Compares at most n characters; 0 when they agree.
int text_compare(const char* a, const char* b, size_t n);
