// Numbers as the report writes them, in the summary and on the page.
#pragma once

#include <cstdint>
#include <string>

#include "analysis.h"

namespace report {

// v through a printf format of one double. The report's own formats (one
// %f or %g, with + and a precision or without, among plain text and %%) are
// written without printf, to the same text; any other goes to printf.
std::string format(const char* fmt, double v);
// v through printf itself.
std::string printf_format(const char* fmt, double v);
// With thousands separated: 14,129.
std::string count(uint64_t n);
// "1 note", "1,200 notes".
std::string notes(uint32_t n);
// Seconds to a tenth, or a hundredth below 0.05 s.
std::string secs(double s);
// A pitch: 440.0 Hz, 1,758 Hz, 28.0 kHz.
std::string hz(double v);
// "440.0 Hz", or "220.0 Hz to 880.0 Hz"; empty for an empty range.
std::string hz_range(const Range& r);
// 0x2A.
std::string hex2(unsigned v);
// JSON: a string, quoted and escaped; a number (null where not finite).
std::string json_string(const std::string& s);
std::string json_number(double v);
// json_string(s) added to out.
void append_json_string(std::string& out, const std::string& s);
// json_number(v) added to out.
void append_json_number(std::string& out, double v);
// A value that applies to some kinds of a thing only: the value, or null.
std::string json_number_or_null(bool applies, double v);
std::string json_integer_or_null(bool applies, int64_t v);

}  // namespace report
