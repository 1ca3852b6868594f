// The report's page, as a musician reads it: it needs nothing but itself and
// the WAV beside it (the sound in an audio player, the summary, a piano roll
// of every voice with what the file asks and what the card plays, and the
// table of figures). Its HTML, style and scripts are files of their own
// (report/page/, page_files.h); the summary is summary.h's. The roll's and
// the findings' data are packed, a few characters a piece or a finding, so
// that the page of a long, dense song stays small and opens quickly (page.cpp
// says how; scripts/page-timing.sh measures it).
#pragma once

#include <string>
#include <vector>

#include "analysis.h"
#include "findings.h"

namespace report {

// The whole page. wav_name is the WAV's file name beside the page. With
// with_v1 (the same file played with SAAYM's V1, its WAV named NAME-v1.wav)
// the page can switch between the two while it plays; a.v1 gives what V1
// keeps and costs, voice by voice, where it is known.
std::string page_html(const Analysis& a, const std::string& wav_name,
                      const Analysis* with_v1 = nullptr);
// With the findings and advice already worked out (v1: with_v1's).
std::string page_html(const Analysis& a, const Verdict& v, const std::string& wav_name,
                      const Analysis* with_v1, const Verdict* v1);

// The page at html_path (ending in .html), the summary (.txt) and the
// findings (.json) beside it, the page's audio player pointing at the WAV
// of the same name beside them; the figures from plain, with what the run
// with_v1 keeps and costs against it (compare_v1) where it is given, and
// its rendering and summary where it keeps more (v1_keeps_more). False with
// error set when a file cannot be written.
bool write_report(const std::string& html_path, const Analysis& plain, const Analysis* with_v1,
                  std::string& error);
// The same from the run on the current machine of the file at zsm_path.
bool write_report(const std::string& html_path, const std::string& zsm_path, std::string& error);

// A file name as a relative URL: every byte but letters, digits and -._~
// percent-encoded.
std::string url_escape(const std::string& name);
std::string html_escape(const std::string& text);

}  // namespace report
