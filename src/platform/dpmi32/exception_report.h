// The one line TALLOP32 prints when a processor exception ends it, and the
// status it ends with: the same from the built-in host's end and from the
// client's own handlers under another host.
#pragma once

#include <cstdint>

namespace dpmi {

constexpr uint8_t EXIT_EXCEPTION = 255;

// "TALLOP32 processor exception VVh, error code EEEEh, at CCCC:OOOOOOOO",
// with DOS's line end.
struct ExceptionLine {
  char text[71];
  uint16_t length() const { return sizeof text - 1; }
};

inline ExceptionLine exception_line(uint32_t vector, uint32_t error, uint32_t cs, uint32_t eip) {
  ExceptionLine line = {"TALLOP32 processor exception 00h, error code 0000h, at 0000:00000000\r\n"};
  struct Field {
    uint8_t at, digits;
    uint32_t value;
  };
  const Field fields[] = {{29, 2, vector}, {45, 4, error}, {55, 4, cs}, {60, 8, eip}};
  for (const Field& f : fields) {
    uint32_t v = f.value;
    for (int i = f.digits - 1; i >= 0; --i, v >>= 4)
      line.text[f.at + i] = "0123456789ABCDEF"[v & 15];
  }
  return line;
}

}  // namespace dpmi
