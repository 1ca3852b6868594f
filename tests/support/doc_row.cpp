#include "doc_row.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "build_paths.h"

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

// The rows of the running test, for its file (rows_path).
std::string g_test_rows;

// Where a test's rows are kept when it has passed: doc-rows/BINARY/TEST.rows
// in the build folder, TEST the full name with each '/' as '~'. CTest runs
// each test in a process of its own, so every test has its file, and
// scripts/check.sh --doc makes the page from the run CTest made.
std::string rows_path(const testing::TestInfo& info) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string binary = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "unknown";
  binary.erase(0, binary.rfind('/') + 1);
  std::string test = std::string(info.test_suite_name()) + "." + info.name();
  for (char& c : test) {
    if (c == '/') c = '~';
  }
  return std::string(TALLOP_BINARY_DIR) + "/doc-rows/" + binary + "/" + test + ".rows";
}

// A test that fails leaves no file, and a rerun removes the last run's at
// its start, so a file always holds what its test's latest passing run
// printed. A skipped test's file says so, in place of rows.
class RowFiles : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    g_test_rows.clear();
    std::remove(rows_path(info).c_str());
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    if (result.Failed()) return;
    std::string path = rows_path(info);
    std::string dir = path.substr(0, path.rfind('/'));
    std::string parent = dir.substr(0, dir.rfind('/'));
    mkdir_one(parent);
    mkdir_one(dir);
    std::string text = result.Skipped() ? "skipped\n" : g_test_rows;
    std::string part = path + ".part";
    FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) return;
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    written = std::fclose(out) == 0 && written;
    // Renamed whole, so that the page never reads half a file.
    if (!written || std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
  }
  static void mkdir_one(const std::string& dir) { ::mkdir(dir.c_str(), 0777); }
};

// Set up before main runs, in every test program that prints rows.
[[maybe_unused]] const bool g_row_files = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new RowFiles);
  return true;
}();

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
  std::string line = format_row(row, measured);
  g_test_rows += line + "\n";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace doc
