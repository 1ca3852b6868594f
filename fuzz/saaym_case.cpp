// SAAYM: the input is the variable's text (up to its first NUL, as an
// environment string ends there). Whatever it says, the settings stay in
// their ranges: ym_mode and saa_mode 0, 1 or 255; and text without any of
// the letters A, I, S, Y sets nothing. The port and the line may be any value.
#include <string>

#include "card/card_discovery.h"
#include "cases.h"
#include "fuzz_support.h"

namespace {

bool mode_in_range(uint8_t m) {
  return m == 0 || m == 1 || m == MODE_NOT_USED;
}

std::string show(const std::string& text, const CardConfig& c) {
  return "SAAYM='" + text + "': ym " + std::to_string(c.ym_mode) + " saa " +
         std::to_string(c.saa_mode) + " port " + std::to_string(c.base_port) + " irq " +
         std::to_string(c.irq);
}

}  // namespace

int fuzz_saaym_case(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  fuzz::set_saaym(text.c_str());
  CardConfig a;
  parse_saaym(a);
  FUZZ_CHECK(mode_in_range(a.ym_mode), show(text, a));
  FUZZ_CHECK(mode_in_range(a.saa_mode), show(text, a));
  // Without the letters nothing can be set: the defaults.
  bool any_letter = false;
  for (char ch : text) {
    char l = static_cast<char>(ch | 0x20);
    any_letter |= l == 'a' || l == 'i' || l == 's' || l == 'y';
  }
  if (!any_letter) {
    FUZZ_CHECK(
        a.ym_mode == MODE_NOT_USED && a.saa_mode == MODE_NOT_USED && a.base_port == 0 && a.irq == 0,
        show(text, a));
  }
  return 0;
}
