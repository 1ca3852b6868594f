// TALLOP_SIM: the machine the host programs run on, as key=value words.
#include <cstring>
#include <string>

#include "hw/saaym.h"
#include "pc.h"

namespace sim {

namespace {

// Each port access takes 1 us of virtual time, so an interrupt handler takes
// a few. A device interrupting about as often leaves the program no time
// between its interrupts: at a period of 1 us on any line it unmasks, or of
// 2 us on a line whose handler makes two accesses (the keyboard's, those on
// the slave), it never gets through discovery. The shortest period allowed
// keeps a margin of five over the longest one seen to stall.
constexpr Picos NOISE_MIN_PERIOD = 10 * PS_PER_US;
// Beyond this an interrupt outlasts even the BIOS clock's period of 55 ms
// by far: no machine the program runs on is that slow.
constexpr Picos MAX_INTERRUPT_COST = 10 * PS_PER_MS;

bool parse_uint(const std::string& s, int base, uint64_t max, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * base + d;
    if (v > max) return false;
  }
  out = v;
  return true;
}

// A decimal number with an optional fraction, scaled exactly to picoseconds
// of the given unit.
bool parse_time(const std::string& s, Picos unit, Picos& out) {
  size_t dot = s.find('.');
  std::string whole = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return false;
  uint64_t w = 0;
  if (!whole.empty() && !parse_uint(whole, 10, 1000000, w)) return false;
  Picos t = w * unit;
  Picos scale = unit;
  for (char c : frac) {
    if (c < '0' || c > '9') return false;
    scale /= 10;
    t += static_cast<Picos>(c - '0') * scale;
  }
  out = t;
  return true;
}

// LINE@MS[+MS]: a device on a line, its period and the time of its first
// request.
bool parse_device(const std::string& value, Noise& z) {
  size_t at = value.find('@');
  if (at == std::string::npos) return false;
  uint64_t line = 0;
  if (!parse_uint(value.substr(0, at), 10, 15, line)) return false;
  std::string times = value.substr(at + 1);
  size_t plus = times.find('+');
  Picos period = 0, phase = 0;
  if (!parse_time(times.substr(0, plus), PS_PER_MS, period) || period < NOISE_MIN_PERIOD)
    return false;
  if (plus != std::string::npos && !parse_time(times.substr(plus + 1), PS_PER_MS, phase))
    return false;
  z.line = static_cast<uint8_t>(line);
  z.period = period;
  z.phase = phase;
  return true;
}

}  // namespace

bool parse_config(const char* text, Config& cfg, std::string& error) {
  if (!text) return true;
  std::string all(text);
  size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && (all[i] == ' ' || all[i] == '\t' || all[i] == ',')) ++i;
    if (i >= all.size()) break;
    size_t end = i;
    while (end < all.size() && all[end] != ' ' && all[end] != '\t' && all[end] != ',') ++end;
    std::string word = all.substr(i, end - i);
    i = end;
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "TALLOP_SIM: '" + word + "' is not a key=value setting";
      return false;
    }
    std::string key = word.substr(0, eq);
    std::string value = word.substr(eq + 1);
    uint64_t n = 0;
    auto bad = [&](const char* what) {
      error = "TALLOP_SIM: " + key + "=" + value + ": " + what;
      return false;
    };
    if (key == "card") {
      if (value == "none") {
        cfg.card_present = false;
        continue;
      }
      std::string digits = value;
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x')
        digits = digits.substr(2);
      if (!parse_uint(digits, 16, 0xFFF0, n))
        return bad("expected a hexadecimal port up to 0xFFF0, or none");
      cfg.card_present = true;
      cfg.card_port = static_cast<uint16_t>(n);
    } else if (key == "irq") {
      if (!parse_uint(value, 10, 15, n)) return bad("expected 0, 2, 3, 5 or 7");
      // 0: the jumper off; else one of the lines it offers.
      bool offered = n == 0;
      for (uint8_t line : CARD_IRQ_LINES) offered = offered || n == line;
      if (!offered) return bad("expected 0, 2, 3, 5 or 7");
      cfg.card_irq = static_cast<uint8_t>(n);
    } else if (key == "ym" || key == "saa") {
      if (!parse_uint(value, 10, 100000000, n) || n < 100000) {
        return bad("expected a clock in Hz, from 100000 to 100000000");
      }
      (key == "ym" ? cfg.ym_clock_hz : cfg.saa_clock_hz) = static_cast<uint32_t>(n);
    } else if (key == "speed") {
      if (value == "real") {
        cfg.speed = Speed::real;
      } else if (value == "max") {
        cfg.speed = Speed::max;
      } else {
        return bad("expected real or max");
      }
    } else if (key == "vgm") {
      if (value.empty()) return bad("expected a file path");
      cfg.vgm_path = value;
    } else if (key == "report") {
      // The name says what the file is, and gives the summary's and the
      // sound's names beside it.
      const std::string suffix = ".html";
      if (value.size() <= suffix.size() ||
          value.compare(value.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return bad("expected a file path ending in .html");
      }
      cfg.report_path = value;
    } else if (key == "key") {
      size_t at = value.find('@');
      ScriptedKey k;
      Picos t = 0;
      if (at == std::string::npos || !parse_uint(value.substr(0, at), 10, 255, n) ||
          !parse_time(value.substr(at + 1), PS_PER_S, t)) {
        return bad("expected SCAN@SECONDS, for example 1@2.5");
      }
      k.scan = static_cast<uint8_t>(n);
      k.at = t;
      cfg.keys.push_back(k);
    } else if (key == "noise" || key == "glitch") {
      Noise z;
      if (!parse_device(value, z)) {
        return bad(
            "expected LINE@MS or LINE@MS+MS: a line from 0 to 15, a period of at least 0.01 ms, "
            "the first request's time");
      }
      (key == "noise" ? cfg.noise : cfg.glitches).push_back(z);
    } else if (key == "isr") {
      Picos t = 0;
      if (!parse_time(value, PS_PER_US, t) || t > MAX_INTERRUPT_COST) {
        return bad("expected the microseconds each interrupt costs, up to 10000");
      }
      cfg.interrupt_cost = t;
    } else if (key == "isrio" || key == "pass") {
      Picos t = 0;
      if (!parse_time(value, PS_PER_US, t) || t > MAX_INTERRUPT_COST ||
          (key == "isrio" && t == 0)) {
        return bad(key == "isrio" ? "expected the microseconds a port access in an interrupt "
                                    "handler takes, above 0 and up to 10000"
                                  : "expected the microseconds a pass of the poll loop takes, up "
                                    "to 10000");
      }
      (key == "isrio" ? cfg.interrupt_port_cost : cfg.pass_cost) = t;
    } else if (key == "mem") {
      if (!parse_uint(value, 10, 4194304, n)) return bad("expected a size in KiB");
      cfg.mem_limited = true;
      cfg.mem_limit_bytes = n * 1024;
    } else {
      error = "TALLOP_SIM: unknown setting '" + key + "'";
      return false;
    }
  }
  return true;
}

}  // namespace sim
