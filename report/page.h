// The report as a musician reads it: a few lines of summary (what was lost,
// worst first) and a page that needs nothing but itself and the WAV beside it
// (the sound in an audio player, a piano roll of every voice with what the
// file asks and what the card plays, and the table of figures).
#pragma once

#include <string>
#include <vector>

#include "analysis.h"

namespace report {

// The summary's lines: a heading, the losses and changes worst first, then
// the ticks.
std::vector<std::string> summary_lines(const Analysis& a);
// The lines as text, each cut at blanks to at most width columns (0: not
// cut), continued under the text of its item.
std::string summary_text(const Analysis& a, size_t width = 0);
// The summary file's width: a terminal's, with room to spare.
constexpr size_t SUMMARY_WIDTH = 100;

// The whole page. wav_name is the WAV's file name beside the page.
std::string page_html(const Analysis& a, const std::string& wav_name);

// The page at html_path (ending in .html), the summary beside it (.txt), the
// page's audio player pointing at the WAV of the same name beside them; the
// figures from the run on the current machine of the file at zsm_path. False
// with error set when a file cannot be written.
bool write_report(const std::string& html_path, const std::string& zsm_path, std::string& error);

// A file name as a relative URL: every byte but letters, digits and -._~
// percent-encoded.
std::string url_escape(const std::string& name);
std::string html_escape(const std::string& text);

}  // namespace report
