// The text helpers every build shares: the widths of the build's C library.
#include <gtest/gtest.h>

#include <cstdint>

#include "text/text.h"

namespace {

// Checks the number parsers against tables of strings, then the length-limited compare; only the
// decimal results depend on TALLOP_BITS.
TEST(Text, DecimalWrapsAtTheBuildWidthAndHexSaturates) {
  struct Dec {
    const char* text;
    int32_t v16;
    int32_t v32;
  };
  // Overflow keeps the low bits, read as signed: 70000 - 65536 = 4464 at 16 bits.
  for (Dec c : {Dec{"300", 300, 300}, Dec{"  -1", -1, -1}, Dec{"+7x", 7, 7}, Dec{"abc", 0, 0},
                Dec{"70000", 4464, 70000}, Dec{"-40000", 25536, -40000},
                Dec{"5000000000", -3584, 705032704}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_to_int(c.text), TALLOP_BITS == 16 ? c.v16 : c.v32);
  }
  struct Hex {
    const char* text;
    int32_t v;
  };
  // 80000000 is one past INT32_MAX and clamps; -80000000 is exactly INT32_MIN.
  for (Hex c :
       {Hex{"220", 0x220}, Hex{"0x2A0", 0x2A0}, Hex{" -1", -1}, Hex{"0xg", 0},
        Hex{"fffffffff", INT32_MAX}, Hex{"-fffffffff", INT32_MIN}, Hex{"7FFFFFFF", INT32_MAX},
        Hex{"80000000", INT32_MAX}, Hex{"-80000000", INT32_MIN}, Hex{"", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_to_hex32(c.text), c.v);
  }
  // The limit of 2 leaves the 5 out; case and a missing character still count.
  EXPECT_EQ(text_compare("-r5", "-r", 2), 0);
  EXPECT_NE(text_compare("-R5", "-r", 2), 0);
  EXPECT_NE(text_compare("-", "-r", 2), 0);
}

}  // namespace
