/*
 * Turns a Row and its Measured figures into one tab-separated line and prints it. A fault found in
 * the wording is reported with ADD_FAILURE, which fails the running test without leaving the
 * function, so a line still comes back. Whether the row names a program decides which of the times
 * and the check it carries.
 */
#include "doc_row.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace doc {

namespace {

// An empty value adds nothing, so format_row can pass its fields without testing them, and the
// order of its calls is their order on the line.
void field(std::string& line, const char* key, const std::string& value) {
  if (value.empty()) return;
  if (value.find_first_of("\t\n\r") != std::string::npos) {
    ADD_FAILURE() << "row field " << key << " holds a tab or line end: " << value;
  }
  line += '\t';
  line += key;
  line += '=';
  line += value;
}

// "Inputs/Suite" and "Case/0" of a parameterised test are "Suite" and "Case".
std::string cited_name(std::string suite, std::string name) {
  size_t slash = suite.find('/');
  if (slash != std::string::npos) suite.erase(0, slash + 1);
  slash = name.find('/');
  if (slash != std::string::npos) name.erase(slash);
  return suite + "." + name;
}

std::string number(double value) {
  char text[32];
  // Three decimals, so 280.1 becomes 280.100; snprintf cuts a longer text to the buffer.
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

std::string format_row(const Row& row, const Measured& measured) {
  if (row.table.empty()) ADD_FAILURE() << "row " << row.id << " names no table";
  if (row.id.empty() ||
      row.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
    ADD_FAILURE() << "row id \"" << row.id << "\" is not made of a-z, 0-9 and '-'";
  }
  std::string test = row.test;
  if (test.empty()) {
    // Null when no test is running; the test field is then empty and left out.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (info) test = cited_name(info->test_suite_name(), info->name());
  }
  const bool dos = !row.program.empty();
  if (dos && !row.untried.empty() && !(row.output.empty() && row.ends.empty())) {
    ADD_FAILURE() << "row " << row.id << ": an untried row says no more than why";
  }
  std::string check;
  for (const std::string& p : measured.problems) check += (check.empty() ? "" : "; ") + p;
  // A problem's text is the simulated PC's, not ours: it must not break the line.
  for (char& c : check) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  std::string also;
  for (const std::string& a : row.also) also += (also.empty() ? "" : ",") + a;

  std::string line = "row:";
  field(line, "table", row.table);
  field(line, "id", row.id);
  field(line, "program", row.program);
  field(line, "input", row.input);
  field(line, "setting", row.setting);
  field(line, "output", row.output);
  field(line, "ends", row.ends);
  field(line, "untried", row.untried);
  field(line, "column", row.column);
  // A simulated run gets times and a check, a DOS run the check alone, and an untried DOS row
  // neither.
  if (!dos) {
    field(line, "virtual_ms", number(measured.virtual_ms));
    field(line, "wall_ms", number(measured.wall_ms));
    field(line, "check", check.empty() ? "clean" : check);
  } else if (row.untried.empty()) {
    field(line, "check", check.empty() ? MACHINE_AS_BEFORE : check);
  }
  field(line, "test", test);
  field(line, "also", also);
  field(line, "note", row.note);
  return line;
}

void print_row(const Row& row, const Measured& measured) {
  std::printf("%s\n", format_row(row, measured).c_str());
  // Flushed at once, so the line is out even if the process dies later.
  std::fflush(stdout);
}

}  // namespace doc
