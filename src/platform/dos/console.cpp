// The console formatter of the DOS platforms: printf's conversions that the
// program uses, into a small buffer that goes to DOS in pieces.
#include "dos_common.h"

namespace {

// Output goes to DOS in pieces, so that a text of any length needs no more
// than this buffer. A line end is written as CR LF, as a DOS C library's
// text-mode stdout does.
struct ConsoleBuffer {
  DosWrite write;
  char text[DOS_CONSOLE_PIECE];
  uint16_t used;
};
ConsoleBuffer out;

void con_flush() {
  if (out.used == 0) return;
  out.write(out.text, out.used);
  out.used = 0;
}

void con_put(char c) {
  if (out.used + 2 > static_cast<uint16_t>(sizeof out.text)) con_flush();
  if (c == '\n') out.text[out.used++] = '\r';
  out.text[out.used++] = c;
}

void con_pad(uint16_t count, char fill) {
  for (; count > 0; --count) con_put(fill);
}

uint16_t text_length(const char* s) {
  uint16_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// How one % conversion is laid out: its flags and width.
struct FieldFormat {
  bool left;
  bool zero;
  uint16_t width;
};

void put_field(const FieldFormat& format, const char* text, uint16_t length, const char* sign) {
  uint16_t sign_length = text_length(sign);
  uint16_t total = static_cast<uint16_t>(length + sign_length);
  uint16_t pad = format.width > total ? static_cast<uint16_t>(format.width - total) : 0;
  if (!format.left && !format.zero) con_pad(pad, ' ');
  for (const char* s = sign; *s; ++s) con_put(*s);
  if (!format.left && format.zero) con_pad(pad, '0');
  for (uint16_t i = 0; i < length; ++i) con_put(text[i]);
  if (format.left) con_pad(pad, ' ');
}

void put_number(const FieldFormat& format, uint32_t value, uint8_t base, bool upper,
                const char* sign) {
  char digits[12];
  uint16_t n = 0;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[sizeof digits - 1 - n++] = symbols[value % base];
    value /= base;
  } while (value != 0);
  put_field(format, digits + sizeof digits - n, n, sign);
}

}  // namespace

void dos_console_start(DosWrite write) {
  out.write = write;
  out.used = 0;
}

// Numbers are 32 bits wide. On DOS int and long both are, so l changes
// nothing there; it is read as a long all the same, so that the formatter
// takes its arguments as the compiler passed them wherever it is built.
void dos_console_vprintf(const char* format, __builtin_va_list ap) {
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      con_put(*f);
      continue;
    }
    FieldFormat field = {false, false, 0};
    for (++f; *f == '-' || *f == '0'; ++f) {
      if (*f == '-') field.left = true;
      if (*f == '0') field.zero = true;
    }
    for (; *f >= '0' && *f <= '9'; ++f)
      field.width = static_cast<uint16_t>(field.width * 10 + (*f - '0'));
    bool is_long = false;
    for (; *f == 'l' || *f == 'h'; ++f) is_long = is_long || *f == 'l';
    switch (*f) {
      case 'd':
      case 'i': {
        int32_t v = is_long ? static_cast<int32_t>(__builtin_va_arg(ap, long))
                            : static_cast<int32_t>(__builtin_va_arg(ap, int));
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        put_number(field, magnitude, 10, false, v < 0 ? "-" : "");
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint32_t v = is_long ? static_cast<uint32_t>(__builtin_va_arg(ap, unsigned long))
                             : static_cast<uint32_t>(__builtin_va_arg(ap, unsigned));
        put_number(field, v, *f == 'u' ? 10 : 16, *f == 'X', "");
        break;
      }
      case 'c': {
        char c = static_cast<char>(__builtin_va_arg(ap, int));
        field.zero = false;
        put_field(field, &c, 1, "");
        break;
      }
      case 's': {
        const char* s = __builtin_va_arg(ap, const char*);
        if (s == nullptr) s = "(null)";
        field.zero = false;
        put_field(field, s, text_length(s), "");
        break;
      }
      case '%':
        con_put('%');
        break;
      case '\0':
        --f;  // a lone % at the end
        break;
      default:
        con_put('%');
        con_put(*f);
        break;
    }
  }
  con_flush();
}
