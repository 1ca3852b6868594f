// The report's summary: a few lines of what the card loses of the music,
// worst first, and its ticks; on the page, beside it as text, and on the
// terminal after play.sh.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis.h"
#include "findings.h"

namespace report {

// The findings the summary names (the first, the heaviest); the page and
// the JSON have them all.
constexpr size_t SUMMARY_FINDINGS = 3;

// The summary's lines: a heading, the losses and changes worst first, then
// the ticks.
std::vector<std::string> summary_lines(const Analysis& a);
// The lines as text, each cut at blanks to at most width columns (0: not
// cut), continued under the text of its item.
std::string summary_text(const Analysis& a, size_t width = 0);
// The same, with the analysis's findings and advice already worked out.
std::vector<std::string> summary_lines(const Analysis& a, const Verdict& v);
std::string summary_text(const Analysis& a, const Verdict& v, size_t width = 0);
// The summary file's width: a terminal's, with room to spare.
constexpr size_t SUMMARY_WIDTH = 100;

}  // namespace report
