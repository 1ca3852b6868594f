// docs/robustness.md from the rows the robustness tests print (doc_row.h)
// and the page's prose (docs/robustness.md.in): scripts/robustness.sh runs
// the tests and hands their rows here (the program robustness_page).
//
// A row is "SOURCE<TAB>row:<TAB>key=value<TAB>...", SOURCE the flavour that
// printed it (TALLOP32, TALLOP16) or DOS for the DOS programs' rows, which
// name their program. The template is copied line for line but for:
//
//   @@# ...                a comment, left out
//   @@table NAME HEADING   the table NAME: a line per id, the simulated PC's
//                          cells (output, how it ends, times, check), a
//                          column per DOS program, the tests
//   @@pivot NAME HEADING   the table NAME set out by the rows' input (down)
//                          and column (across), times beside each cell
//
// A line is keyed by its rows' id: every case with that id, in any source,
// fills it, and they must word it alike. A cell of the simulated PC is the
// first source's when every source has the line and agrees, else each
// source's under its name; a DOS program's cell is its own row's, and every
// line needs one from each DOS program. A test build of a DOS program
// (T32FH.COM: TALLOP32 on its host built as another host) tries only its own
// cases: its column stands in the tables where it has rows, after the DOS
// programs', and there every line needs one of its rows too.
#pragma once

#include <string>
#include <vector>

namespace doc {

struct PageInput {
  // The simulated PC's sources in the order the rows came; the first is the
  // one whose figures the page gives.
  std::vector<std::string> sources;
  std::string rows;
  std::string page_template;
  // The test builds among the DOS programs, in the order their columns
  // stand; each must print rows.
  std::vector<std::string> test_programs;
};

// The page; false with why in error when the rows or the template do not
// make one.
bool make_page(const PageInput& in, std::string& page, std::string& error);

}  // namespace doc
