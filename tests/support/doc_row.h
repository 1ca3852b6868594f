// The rows that tests print for the generated pages of docs/: one line of
// standard output per case, kept too, once its test has passed, in a file of
// the build folder (doc-rows/BINARY/TEST.rows), from which
// scripts/robustness.sh writes docs/robustness.md and scripts/check.sh --doc
// checks it, so the page says what the tests measured and no more.
//
//   doc::Row row{"files", "file-empty", "empty", "message \"...\"", "at once"};
//   row.also = {"Program.TooLittleMemoryAndEmptyFile"};
//   doc::print_row(row, {virtual_ms, wall_ms, problems});
//
// prints, the fields separated by tabs (so that the wording may hold any
// other character) and the empty ones left out:
//
//   row:  table=files  id=file-empty  input=empty  output=message "..."
//         ends=at once  virtual_ms=280.100  wall_ms=0.084  check=clean
//         test=Robustness.FilesThatCannotBeLoaded
//         also=Program.TooLittleMemoryAndEmptyFile
//
// The page keys its lines by id: cases printing the same id (in one run or
// in both flavours) share one line, and must word it alike.
//
// A row with a program (program=TALLOP16.COM) is the same case run on DOS,
// under that program: it fills that program's column of the line with the
// same id, in its own words. Its output, ends and check say what happened
// on DOS; setting, how the DOS run differs from the line's input (on DOS
// `SAAYM=A220S1` drives DOSBox's SAA1099s); untried, instead of all these,
// why the line cannot be tried there. It has no times (a DOSBox run keeps no
// exact pace), and gives the input only for a line that no simulated-PC
// case has:
//
//   row:  table=files  id=file-empty  program=TALLOP16.COM
//         setting=`SAAYM=A220S1`  output=same text: message "..."
//         ends=at once  check=machine as before
//         test=DosRobustness.DamagedFiles
//   row:  table=card  id=irq-line-not-wired-probed  program=TALLOP16.COM
//         untried=needs a YM2151 ...  test=DosRobustness.RowsDosboxCannotTry
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace doc {

// What a line of the page says about a case, in the page's own words.
struct Row {
  std::string table;              // the page's table the line is in
  std::string id;                 // stable key: lowercase letters, digits and '-'
  std::string input;              // the input or fault
  std::string output;             // in the page's shorthand: block (YM2151), message "..."
  std::string ends;               // how the run ends
  std::vector<std::string> also;  // other tests that show it (Suite.Name)
  std::string note;               // after the tests in the Test column: history
  std::string column;             // for a table set out by rows and columns
  std::string test;               // empty: the running test's own name
  std::string program;            // empty: the simulated PC; else the DOS program's name
  std::string setting;            // DOS: how the run's settings differ from the input's
  std::string untried;            // DOS: why the case cannot be tried there

  Row(std::string table, std::string id, std::string input, std::string output, std::string ends,
      std::vector<std::string> also = {}, std::string note = "")
      : table(std::move(table)),
        id(std::move(id)),
        input(std::move(input)),
        output(std::move(output)),
        ends(std::move(ends)),
        also(std::move(also)),
        note(std::move(note)) {}
};

// What the run measured.
struct Measured {
  double virtual_ms = 0;              // on the simulated PC's clock
  double wall_ms = 0;                 // on the host's
  std::vector<std::string> problems;  // the end-of-run check; none: clean
};

// A DOS row's check when the state program found nothing changed.
constexpr const char* MACHINE_AS_BEFORE = "machine as before";

// The row as printed, without its line end. A field that the line format
// cannot carry (a tab or line end in the wording, a malformed id) fails the
// running test. The test's name is that of its suite and case, without the
// instantiation and parameter of a parameterised test, as the page cites it.
// A DOS row's check is MACHINE_AS_BEFORE when there are no problems.
std::string format_row(const Row& row, const Measured& measured);
// Prints it on standard output.
void print_row(const Row& row, const Measured& measured);

}  // namespace doc
