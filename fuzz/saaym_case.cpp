// SAAYM: the input is the variable's text (up to its first NUL, as an
// environment string ends there). Whatever it says, the settings stay in
// their ranges: each chip's clock 0, 1 or 255 (not used), the voices' mapping
// 0 or 1; and text without any of the letters A, I, S, V, Y sets nothing. The port and the line may
// be any value.
#include <string>

#include "cases.h"
#include "discovery/card_discovery.h"
#include "fuzz_support.h"

namespace {

template <typename Clock>
bool clock_in_range(Clock clock) {
  uint8_t m = static_cast<uint8_t>(clock);
  return m == 0 || m == 1 || m == 255;
}

std::string show(const std::string& text, const CardConfig& c) {
  return "SAAYM='" + text + "': ym " + std::to_string(static_cast<int>(c.ym_clock)) + " saa " +
         std::to_string(static_cast<int>(c.saa_clock)) + " port " + std::to_string(c.base_port) +
         " irq " + std::to_string(c.irq) + " voices " + std::to_string(static_cast<int>(c.voices));
}

}  // namespace

int fuzz_saaym_case(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  fuzz::set_saaym(text.c_str());
  CardConfig a = parse_saaym();
  FUZZ_CHECK(clock_in_range(a.ym_clock), show(text, a));
  FUZZ_CHECK(clock_in_range(a.saa_clock), show(text, a));
  FUZZ_CHECK(a.voices == SaaVoices::fixed || a.voices == SaaVoices::shared, show(text, a));
  // Without the letters nothing can be set: the defaults.
  bool any_letter = false;
  for (char ch : text) {
    char l = static_cast<char>(ch | 0x20);
    any_letter |= l == 'a' || l == 'i' || l == 's' || l == 'v' || l == 'y';
  }
  if (!any_letter) {
    FUZZ_CHECK(a.ym_clock == YmClock::not_used && a.saa_clock == SaaClock::not_used &&
                   a.base_port == 0 && a.irq == 0 && a.voices == SaaVoices::fixed,
               show(text, a));
  }
  return 0;
}
