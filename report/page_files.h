// The report page's own files (report/page/), carried by the program whole:
// the HTML around the figures, its style and its scripts. The build makes
// their strings (cmake/embed.cmake); page.cpp puts the page together.
#pragma once

namespace report::page_files {

extern const char* const TOP_HTML;     // up to the piano roll; @TOKENS@ to fill
extern const char* const ERRORS_JS;    // writes any script error into the page
extern const char* const PAGE_CSS;     // the page's style
extern const char* const MIDDLE_HTML;  // how to read it, and the table's head
extern const char* const PACKED_JS;    // reads the numbers the page's data packs
extern const char* const ROLL_JS;      // the piano roll, the player and the zoom
extern const char* const FINDINGS_JS;  // the findings' table, its runs folded
extern const char* const END_HTML;     // the page's scripts and its end

}  // namespace report::page_files
