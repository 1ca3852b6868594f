// docs/robustness.md's join of the tests' rows and the prose
// (robustness_page.h), on small rows and templates made here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robustness_page.h"

namespace {

// A row as a test prints it, with its source in front.
std::string row(const std::string& source, const std::vector<std::string>& fields) {
  // Builds a tab-separated line: source "DOS" with the field "table=d" gives "DOS", tab, "row:",
  // tab, "table=d" and a newline. Fields are not escaped, so one string with tabs inside counts as
  // several fields, which a later test uses on purpose.
  std::string r = source + "\trow:";
  for (const std::string& f : fields) r += "\t" + f;
  return r + "\n";
}

// Joins rows and template for the two flavours with no test builds. The expectation is non-fatal,
// so after a failure the caller still gets whatever the page holds and its own comparison runs
// too.
std::string page_of(const std::string& rows, const std::string& page_template) {
  doc::PageInput in{{"TALLOP32", "TALLOP16"}, rows, page_template, {}};
  std::string page, error;
  EXPECT_TRUE(doc::make_page(in, page, error)) << error;
  return page;
}

// The counterpart of page_of: make_page has to return false here, and a page made after all is
// printed in the failure. test_programs names the test builds, whose rows have rules of their own.
std::string error_of(const std::string& rows, const std::string& page_template,
                     const std::vector<std::string>& test_programs = {}) {
  doc::PageInput in{{"TALLOP32", "TALLOP16"}, rows, page_template, test_programs};
  std::string page, error;
  EXPECT_FALSE(doc::make_page(in, page, error)) << page;
  return error;
}

// The fields the flavours' rows of line a share. The bar in the input would end a Markdown cell,
// so the page has to escape it; "also" lists further tests, separated by commas.
const std::vector<std::string> LINE = {"table=t", "id=a", "input=in|put", "test=S.T",
                                       "also=S.U,S.V"};

// Takes fields by value, so the shared LINE stays unchanged for the next row.
std::vector<std::string> with(std::vector<std::string> fields,
                              const std::vector<std::string>& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// A DOS program's row for line a. It carries no input, because the flavours' rows with the same id
// supply it.
std::string dos(const std::string& program, const std::vector<std::string>& more) {
  return row("DOS", with({"table=t", "id=a", "program=" + program, "test=D.T"}, more));
}

// Both programs' rows for line a, enough to complete it. Only TALLOP32.COM has a setting, which
// the page puts in front of the result.
const std::string BOTH_DOS =
    dos("TALLOP16.COM", {"output=same", "ends=end", "check=machine as before"}) +
    dos("TALLOP32.COM", {"setting=`S`", "output=same", "ends=end", "check=machine as before"});

TEST(RobustnessPage, APlainTableGivesTheFirstSourcesCellsWhereTheFlavoursAgree) {
  // The virtual times 1.04 and 1.01 both print as 1.0 ms, so they agree. The wall times 12.4 and 3
  // do not, yet they don't split the cell: the page shows TALLOP32's 12 ms, as that flavour is
  // listed first.
  std::string rows =
      row("TALLOP32",
          with(LINE, {"output=o", "ends=e", "virtual_ms=1.04", "wall_ms=12.4", "check=clean"})) +
      row("TALLOP16",
          with(LINE, {"output=o", "ends=e", "virtual_ms=1.01", "wall_ms=3", "check=clean"})) +
      BOTH_DOS;
  // The "@@#" line vanishes, ordinary lines are copied and "@@table" is replaced by the table.
  // "Input" becomes the heading of the first column.
  EXPECT_EQ(page_of(rows, "# Page\n@@# a comment\n@@table t Input\nend\n"),
            "# Page\n"
            "| Input | Output | How it ends | Virtual / wall | Check | TALLOP16.COM | TALLOP32.COM "
            "| Test |\n"
            "|---|---|---|---|---|---|---|---|\n"
            "| in\\|put | o | e | 1.0 ms / 12 ms | clean | same; end; machine as before | `S`; "
            "same; end; machine as before | `S.T`, `S.U`, `S.V`; on DOS `D.T` |\n"
            "end\n");
}

TEST(RobustnessPage, CellsThatDifferAreGivenForEachFlavourAndCasesOfAnIdAreJoined) {
  // Two cases of one id in TALLOP32: its times span both, its checks join.
  std::string rows =
      row("TALLOP32",
          with(LINE, {"output=o", "ends=e", "virtual_ms=1", "wall_ms=2", "check=clean"})) +
      row("TALLOP32",
          with(LINE, {"output=o", "ends=e", "virtual_ms=3", "wall_ms=1", "check=sim: leak"})) +
      row("TALLOP16",
          with(LINE, {"output=o16", "ends=e", "virtual_ms=1", "wall_ms=2", "check=clean"})) +
      BOTH_DOS;
  // TALLOP16 comes first in a split cell although TALLOP32 is first in the input. How it ends is
  // the same for both, so that cell stays whole; TALLOP32's virtual times 1 and 3 become a span,
  // its wall times 2 and 1 just 2.0 ms.
  std::string page = page_of(rows, "@@table t Input\n");
  EXPECT_NE(page.find("| TALLOP16: o16; TALLOP32: o | e | TALLOP16: 1.0 ms / 2.0 ms; TALLOP32: "
                      "1.0 to 3.0 ms / 2.0 ms | TALLOP16: clean; TALLOP32: sim: leak |"),
            std::string::npos)
      << page;
}

TEST(RobustnessPage, ALineOfTheDosProgramsOnlyAndOneTheyCannotTry) {
  // Line b has rows from DOS programs alone, and one row giving the input is enough for the line.
  // An "untried" reason takes the place of output, ending and check.
  std::string rows =
      row("TALLOP32", with(LINE, {"output=o", "ends=e", "check=clean"})) +
      row("TALLOP16", with(LINE, {"output=o", "ends=e", "check=clean"})) +
      dos("TALLOP16.COM", {"untried=needs a card"}) +
      dos("TALLOP32.COM", {"output=same", "ends=end", "check=machine as before"}) +
      row("DOS", {"table=d", "id=b", "program=TALLOP16.COM", "input=DOS only", "test=D.U",
                  "output=x", "ends=y", "check=z"}) +
      row("DOS", {"table=d", "id=b", "program=TALLOP32.COM", "test=D.U", "untried=no"});
  std::string page = page_of(rows, "@@table t In\n@@table d In\n");
  EXPECT_NE(page.find("| not tried: needs a card | same; end; machine as before |"),
            std::string::npos)
      << page;
  // With no flavour rows in table d, the four columns for their results are left out, and the test
  // stands without "on DOS".
  EXPECT_NE(page.find("| In | TALLOP16.COM | TALLOP32.COM | Test |\n|---|---|---|---|\n"
                      "| DOS only | x; y; z | not tried: no | `D.U` |\n"),
            std::string::npos)
      << page;
}

TEST(RobustnessPage, ATestBuildsColumnStandsOnlyInTheTablesWhereItHasRows) {
  // Table d is the DOS programs' own; the test build T.COM tries only it.
  auto d = [](const char* id, const std::string& program, const std::string& more) {
    // The last element may hold several fields joined by tabs, which row passes through unchanged.
    return row("DOS", {"table=d", std::string("id=") + id, "program=" + program,
                       std::string("input=in ") + id, "test=D.U", more});
  };
  // The rows of table d come in the order T.COM, TALLOP32.COM, TALLOP16.COM, so the column order
  // checked below can't simply be the order of arrival.
  std::string rows = row("TALLOP32", with(LINE, {"output=o", "ends=e", "check=clean"})) + BOTH_DOS +
                     d("b", "T.COM", "output=t\tends=e\tcheck=c") +
                     d("b", "TALLOP32.COM", "output=x\tends=e\tcheck=c") +
                     d("b", "TALLOP16.COM", "untried=no");
  // Calls make_page directly because page_of passes no test builds.
  doc::PageInput in{{"TALLOP32"}, rows, "@@table t In\n@@table d In\n", {"T.COM"}};
  std::string page, error;
  ASSERT_TRUE(doc::make_page(in, page, error)) << error;
  EXPECT_NE(page.find("| In | Output | How it ends | Virtual / wall | Check | TALLOP16.COM | "
                      "TALLOP32.COM | Test |\n"),
            std::string::npos)
      << page;
  // The test build's column follows those of the ordinary programs.
  EXPECT_NE(page.find("| In | TALLOP16.COM | TALLOP32.COM | T.COM | Test |\n|---|---|---|---|---|\n"
                      "| in b | not tried: no | x; e; c | t; e; c | `D.U` |\n"),
            std::string::npos)
      << page;
  // A line of its table without its row, and a test build that printed none.
  EXPECT_NE(error_of(rows + d("c", "TALLOP32.COM", "output=x") + d("c", "TALLOP16.COM", "output=y"),
                     "@@table t In\n@@table d In\n", {"T.COM"})
                .find("line c has no row of T.COM"),
            std::string::npos);
  // A named test build without a single row is an error, not an empty column.
  EXPECT_NE(error_of(rows, "@@table t In\n@@table d In\n", {"T.COM", "U.COM"})
                .find("the test build U.COM printed no rows"),
            std::string::npos);
}

TEST(RobustnessPage, APivotTableSetsTheLinesOutByInputAndColumn) {
  // Makes the four rows of one line: one for each flavour and one for each DOS program. Only the
  // flavours' rows carry input and column; the DOS rows are tied to them by id.
  auto line = [](const char* id, const char* input, const char* column, const char* note = "") {
    std::vector<std::string> f = {"table=r",
                                  std::string("id=") + id,
                                  std::string("input=") + input,
                                  std::string("column=") + column,
                                  "test=R.T",
                                  "ends=fine",
                                  "virtual_ms=2",
                                  "wall_ms=1",
                                  "check=clean"};
    std::string out;
    for (const char* s : {"TALLOP32", "TALLOP16"}) out += row(s, f);
    for (const char* p : {"TALLOP16.COM", "TALLOP32.COM"}) {
      out += row("DOS", {"table=r", std::string("id=") + id, std::string("program=") + p,
                         "test=R.D", "output=o", "ends=e", "check=c", std::string("note=") + note});
    }
    return out;
  };
  // The two lines differ in both input and column, so two of the four places in the grid have no
  // line.
  std::string page = page_of(line("x1", "1", "A") + line("x2", "2", "B"), "@@pivot r Rate\n");
  // Each column value opens a group of four cells: the ending, the times and the two DOS programs.
  // A place without a line gets a dash in all four, and the tests move from a column to one
  // sentence below the table.
  EXPECT_EQ(page,
            "| Rate | A | Virtual / wall | TALLOP16.COM | TALLOP32.COM | B | Virtual / wall | "
            "TALLOP16.COM | TALLOP32.COM |\n"
            "|---|---|---|---|---|---|---|---|---|\n"
            "| 1 | fine | 2.0 ms / 1.0 ms | o; e; c | o; e; c | - | - | - | - |\n"
            "| 2 | - | - | - | - | fine | 2.0 ms / 1.0 ms | o; e; c | o; e; c |\n"
            "\n"
            "Test: `R.T`; on DOS `R.D`.\n");
  // A note of the DOS rows of some lines: once, after the tests of them all.
  page = page_of(line("x1", "1", "A") + line("x2", "2", "B", "slow there"), "@@pivot r Rate\n");
  // Compares only the tail of the page. Were "Test:" missing, find would return npos and substr
  // would throw instead of comparing.
  EXPECT_EQ(page.substr(page.find("\nTest: ")), "\nTest: `R.T`; on DOS `R.D`; slow there.\n");
}

TEST(RobustnessPage, WhatMakesNoPageSaysWhy) {
  const std::string good = row("TALLOP32", with(LINE, {"output=o", "ends=e", "check=clean"}));
  struct Case {
    std::string rows;
    std::string page_template;
    std::string error;
  };
  // Most cases start from a sound row and break one thing. In the second, table d's row makes
  // TALLOP32.COM a known program, so its absence from line a is an error. The last fails on its
  // rows, so its template can stay empty.
  const Case cases[] = {
      {good + row("TALLOP16", {"table=t", "id=a", "input=other", "test=S.T", "also=S.U,S.V"}) +
           BOTH_DOS,
       "@@table t In\n", "rows with id a differ in input: \"in|put\" and \"other\""},
      {good + dos("TALLOP16.COM", {"output=x"}) +
           row("DOS", {"table=d", "id=b", "program=TALLOP32.COM", "input=b", "test=D.U"}),
       "@@table t In\n@@table d In\n", "line a has no row of TALLOP32.COM"},
      {good + BOTH_DOS, "@@table t In\n@@tabel x\n", "template line not understood: @@tabel x"},
      {good + BOTH_DOS, "no place\n", "rows of table t have no place in the template"},
      {good + BOTH_DOS, "@@table t In\n@@table u In\n", "the template's table u has no rows"},
      {good, "@@table t In\n", "no DOS program printed rows"},
      {good + row("DOS", {"table=t", "id=z", "program=TALLOP16.COM"}), "@@table t In\n",
       "row z of TALLOP16.COM: a line of DOS programs only needs an input"},
      {row("TALLOP32", {"table=t", "id=a", "broken"}), "", "row field without '=': broken"},
  };
  for (const Case& c : cases) {
    // Names the case in failures, including those raised inside error_of, whose line number is the
    // same for all cases.
    SCOPED_TRACE(c.error);
    // Looks for the text anywhere in the message, so wording around it may change.
    EXPECT_NE(error_of(c.rows, c.page_template).find(c.error), std::string::npos);
  }
}

}  // namespace
