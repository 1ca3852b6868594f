/*
 * Builds a Markdown page from tab-separated test rows and a template. make_page feeds the rows one
 * at a time to Page::add_row, which files each under its line id and either merges it with an
 * earlier row of that id or fails because the two disagree. Page::write then walks the template,
 * copies its prose and puts a table where a directive names one. The rows must be in before write
 * runs, since its completeness checks look at the whole set. A failed check throws Failure through
 * die, and make_page turns that into its error text.
 */
#include "robustness_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace doc {

namespace {

// A type of its own, so that make_page catches only what die reports; a std::bad_alloc, say,
// passes through to the caller.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const std::string& message) {
  throw Failure(message);
}

// Empty fields are kept: "a\t\tb" split by tab gives "a", "" and "b", and an empty text gives one
// empty field. The result therefore has at least one element, which lets add_row read fields[0]
// unchecked.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(by, start)) != std::string::npos; start = at + 1) {
    out.push_back(text.substr(start, at - start));
  }
  out.push_back(text.substr(start));
  return out;
}

// The lines of a text; a last line without its end counts, an empty end
// does not.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out = split(text, '\n');
  // Only one empty end is dropped: "a\n" gives one line, while "a\n\n" gives "a" and an empty
  // line.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The format must take exactly one double; text past 63 characters is cut.
std::string fixed(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Cases sharing an id must word their line alike.
void same(const std::string& id, const std::string& key, const std::string& had,
          const std::string& got) {
  if (had != got)
    die("rows with id " + id + " differ in " + key + ": \"" + had + "\" and \"" + got + "\"");
}

// A table cell may hold anything but a bare '|'.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// What a line of the page says, whatever source filled it.
struct Line {
  std::string table, input, column, test, also, note;
  bool dos_only = false;
  std::string dos_tests;  // the DOS rows' tests, `Suite.Name`, in order
  std::set<std::string> dos_tests_seen;
  std::string dos_note;
  bool has_dos_note = false;
};

// One simulated-PC source's cells of a line.
struct Cells {
  // Rows repeated for one source and id must agree on output and ends; check collects their
  // findings.
  std::string output, ends, check;
  // The shortest and longest virtual time and the longest wall time among the rows merged here, in
  // milliseconds.
  double virtual_min = 0, virtual_max = 0, wall = 0;
};

// One DOS program's cell of a line.
struct DosCell {
  // When untried is not empty it is the reason shown, and the other fields stay off the page.
  std::string setting, output, ends, untried, check;
};

// Rows meet here by line id: lines_ holds what the sources share, cells_ and dos_cells_ what each
// source or program adds. For an id that both kinds of row use, a simulated-PC row must come
// first; a DOS row that opens the line marks it dos_only, and a plain table then shows "-" in its
// simulated-PC columns.
class Page {
 public:
  Page(std::vector<std::string> sources, std::vector<std::string> test_programs)
      : sources_(std::move(sources)), test_programs_(std::move(test_programs)) {
    // flavoured takes an agreed cell from sources_.front(), so the list must not be empty.
    if (sources_.empty()) die("no source of the simulated PC");
    shown_ = sources_;
    std::sort(shown_.begin(), shown_.end());
  }

  void add_row(const std::string& text) {
    std::vector<std::string> fields = split(text, '\t');
    std::map<std::string, std::string> f;
    // Field 0 is the source and field 1 is not used; key=value pairs start at field 2.
    for (size_t i = 2; i < fields.size(); ++i) {
      size_t eq = fields[i].find('=');
      if (eq == std::string::npos) die("row field without '=': " + fields[i]);
      // Only the first '=' divides, so "output=a=b" stores "a=b" under "output". A key given twice
      // keeps its last value.
      f[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
    }
    // Looking up an absent key with [] inserts an empty string, so a field left out counts as
    // empty. The reference stays good through later lookups, since inserting into a std::map moves
    // no element.
    const std::string& id = f["id"];
    if (id.empty() || f["table"].empty()) die("row without table or id: " + text);
    // A program name is what makes a row a DOS row; its field 0 is then ignored.
    if (!f["program"].empty()) {
      add_dos_row(id, f);
      return;
    }
    const std::string& source = fields[0];
    auto known = lines_.find(id);
    if (known == lines_.end()) {
      Line& l = new_line(id, f["table"]);
      l.input = f["input"];
      l.column = f["column"];
      l.test = f["test"];
      l.also = f["also"];
      l.note = f["note"];
    } else {
      const Line& l = known->second;
      same(id, "table", l.table, f["table"]);
      same(id, "input", l.input, f["input"]);
      same(id, "column", l.column, f["column"]);
      same(id, "test", l.test, f["test"]);
      same(id, "also", l.also, f["also"]);
      same(id, "note", l.note, f["note"]);
    }
    // An absent or unreadable number becomes 0.
    double v = std::strtod(f["virtual_ms"].c_str(), nullptr);
    double w = std::strtod(f["wall_ms"].c_str(), nullptr);
    auto key = std::make_pair(source, id);
    auto had = cells_.find(key);
    if (had == cells_.end()) {
      cells_[key] = Cells{f["output"], f["ends"], f["check"], v, v, w};
      return;
    }
    Cells& c = had->second;
    same(id, "output in " + source, c.output, f["output"]);
    same(id, "ends in " + source, c.ends, f["ends"]);
    // "clean" gives way to the first finding and is never added after one: clean, A, clean, B ends
    // as "A; B".
    if (f["check"] != "clean")
      c.check = c.check == "clean" ? f["check"] : c.check + "; " + f["check"];
    c.virtual_min = std::min(c.virtual_min, v);
    c.virtual_max = std::max(c.virtual_max, v);
    c.wall = std::max(c.wall, w);
  }

  std::string write(const std::string& page_template) {
    std::string out;
    for (const std::string& line : lines(page_template)) {
      // A template line starting with "@@#" is a remark and leaves nothing on the page.
      if (line.rfind("@@#", 0) == 0) continue;
      if (line.rfind("@@table ", 0) == 0 || line.rfind("@@pivot ", 0) == 0) {
        // For "@@table files File given", rest becomes "table files File given", from which come
        // kind "table", name "files" and heading "File given". The heading may be left out.
        std::string rest = line.substr(2);
        std::string kind = rest.substr(0, rest.find(' '));
        rest = rest.substr(rest.find(' ') + 1);
        size_t sp = rest.find(' ');
        std::string name = rest.substr(0, sp);
        std::string heading = sp == std::string::npos ? "" : rest.substr(sp + 1);
        if (!ids_.count(name)) die("the template's " + kind + " " + name + " has no rows");
        placed_.insert(name);
        out += kind == "table" ? plain_table(name, heading) : pivot_table(name, heading);
        continue;
      }
      // Stops a misspelt directive from reaching the page as prose.
      if (line.rfind("@@", 0) == 0) die("template line not understood: " + line);
      out += line + "\n";
    }
    // The reverse of the check above: a table that has rows but no directive would otherwise
    // vanish from the page unnoticed.
    for (const auto& t : ids_) {
      if (!placed_.count(t.first))
        die("rows of table " + t.first + " have no place in the template");
    }
    if (dos_programs_.empty()) die("no DOS program printed rows");
    for (const std::string& p : test_programs_) {
      if (!dos_programs_.count(p)) die("the test build " + p + " printed no rows");
    }
    return out;
  }

 private:
  // Call it only for an id not yet in lines_, or the id is listed twice in its table. The
  // reference stays valid as more lines are added.
  Line& new_line(const std::string& id, const std::string& table) {
    Line& l = lines_[id];
    l.table = table;
    ids_[table].push_back(id);
    return l;
  }

  // A DOS program's row. A line that no simulated-PC case has is the DOS
  // programs' own: its first row gives the input.
  void add_dos_row(const std::string& id, std::map<std::string, std::string>& f) {
    const std::string& p = f["program"];
    dos_programs_.insert(p);
    table_programs_[f["table"]].insert(p);
    auto known = lines_.find(id);
    if (known == lines_.end()) {
      if (f["input"].empty())
        die("row " + id + " of " + p + ": a line of DOS programs only needs an input");
      Line& l = new_line(id, f["table"]);
      l.input = f["input"];
      l.test = f["test"];
      l.note = f["note"];
      l.dos_only = true;
    } else {
      const Line& l = known->second;
      same(id, "table", l.table, f["table"]);
      // Later rows of a DOS-only line may leave the input out but must repeat the test and note
      // exactly, even when both are empty.
      if (l.dos_only) {
        if (!f["input"].empty()) same(id, "input", l.input, f["input"]);
        same(id, "test", l.test, f["test"]);
        same(id, "note", l.note, f["note"]);
      } else if (!f["input"].empty()) {
        die("row " + id + " of " + p + ": the line's input is the simulated PC's");
      }
    }
    Line& l = lines_[id];
    // A DOS-only line already has its test and note in the common fields; filling the DOS ones too
    // would print them twice.
    if (!l.dos_only) {
      // insert reports true only for a test not seen on this line, so programs that share a test
      // name it once.
      if (l.dos_tests_seen.insert(f["test"]).second)
        l.dos_tests += (l.dos_tests.empty() ? "" : ", ") + std::string("`") + f["test"] + "`";
      if (!f["note"].empty()) {
        if (l.has_dos_note) same(id, "note on DOS", l.dos_note, f["note"]);
        l.dos_note = f["note"];
        l.has_dos_note = true;
      }
    }
    auto key = std::make_pair(p, id);
    auto had = dos_cells_.find(key);
    if (had == dos_cells_.end()) {
      dos_cells_[key] = DosCell{f["setting"], f["output"], f["ends"], f["untried"], f["check"]};
      return;
    }
    DosCell& c = had->second;
    same(id, "setting in " + p, c.setting, f["setting"]);
    same(id, "output in " + p, c.output, f["output"]);
    same(id, "ends in " + p, c.ends, f["ends"]);
    same(id, "untried in " + p, c.untried, f["untried"]);
    // Unlike the simulated PC's cells, "clean" stays in the text: clean followed by A reads
    // "clean; A".
    if (f["check"] != c.check) c.check += "; " + f["check"];
  }

  bool test_program(const std::string& p) const {
    return std::find(test_programs_.begin(), test_programs_.end(), p) != test_programs_.end();
  }

  // The DOS programs whose columns a table has: every one but the test
  // builds, then each test build that has rows in it.
  std::vector<std::string> programs_of(const std::string& table) const {
    // Programs come in name order, test builds after them in the order given. A program that is no
    // test build gets a column in each table, so it needs a row for each line placed there, or
    // dos_cell fails. A test build needs that only in tables where it has a row.
    std::vector<std::string> out;
    for (const std::string& p : dos_programs_) {
      if (!test_program(p)) out.push_back(p);
    }
    auto in = table_programs_.find(table);
    for (const std::string& p : test_programs_) {
      if (in != table_programs_.end() && in->second.count(p)) out.push_back(p);
    }
    return out;
  }

  // What a DOS program did with the line: its setting where it differs
  // from the input, the output, how it ended and the machine after; or why
  // the line cannot be tried there.
  std::string dos_cell(const std::string& p, const std::string& id) const {
    auto c = dos_cells_.find(std::make_pair(p, id));
    if (c == dos_cells_.end()) die("line " + id + " has no row of " + p);
    if (!c->second.untried.empty()) return "not tried: " + c->second.untried;
    std::string text = c->second.output + "; " + c->second.ends + "; " + c->second.check;
    if (!c->second.setting.empty()) text = c->second.setting + "; " + text;
    return text;
  }

  static std::string virtual_text(const Cells& c) {
    // Rounded before comparing: 12.31 and 12.34 read "12.3 ms", while 12.31 and 12.38 read "12.3
    // to 12.4 ms".
    std::string lo = fixed("%.1f", c.virtual_min);
    std::string hi = fixed("%.1f", c.virtual_max);
    return (lo == hi ? lo : lo + " to " + hi) + " ms";
  }
  static std::string wall_text(const Cells& c) {
    // 9.4 prints as "9.4 ms" and 12.6 as "13 ms".
    return fixed(c.wall < 10 ? "%.1f" : "%.0f", c.wall) + " ms";
  }

  // A cell that one source's rows fill.
  static std::string own(const std::string& key, const Cells& c) {
    if (key == "output") return c.output;
    if (key == "ends") return c.ends;
    if (key == "check") return c.check;
    return virtual_text(c) + " / " + wall_text(c);
  }
  // What decides whether the sources agree on a cell: for the times, the
  // virtual time alone.
  static std::string compared(const std::string& key, const Cells& c) {
    // Wall time depends on the host, so counting it would split cells that otherwise agree. An
    // agreed cell shows the first source's wall time.
    return key == "vw" ? virtual_text(c) : own(key, c);
  }

  // The cell as the page gives it: the first source's when every source has
  // the line and agrees, else each source's under its name.
  std::string flavoured(const std::string& key, const std::string& id) const {
    bool agree = true;
    std::string first;
    int n = 0;
    for (const std::string& s : sources_) {
      auto c = cells_.find(std::make_pair(s, id));
      if (c == cells_.end()) {
        // A source without the line rules out agreement, so the cell names the sources that do
        // have it.
        agree = false;
        continue;
      }
      if (++n == 1) {
        first = compared(key, c->second);
      } else if (compared(key, c->second) != first) {
        agree = false;
      }
    }
    if (agree) return own(key, cells_.at(std::make_pair(sources_.front(), id)));
    std::string text;
    for (const std::string& s : shown_) {
      auto c = cells_.find(std::make_pair(s, id));
      if (c == cells_.end()) continue;
      text += (text.empty() ? "" : "; ") + s + ": " + own(key, c->second);
    }
    return text;
  }

  // The line's tests and notes; a pivot table gives the DOS programs' note
  // once after all its lines' tests (with_dos_note false).
  std::string tests(const std::string& id, bool with_dos_note = true) const {
    const Line& l = lines_.at(id);
    std::string text = "`" + l.test + "`";
    if (!l.also.empty()) {
      for (const std::string& a : split(l.also, ',')) text += ", `" + a + "`";
    }
    if (!l.note.empty()) text += "; " + l.note;
    if (!l.dos_tests.empty()) text += "; on DOS " + l.dos_tests;
    if (with_dos_note && !l.dos_note.empty()) text += "; " + l.dos_note;
    return text;
  }

  std::string cell(const std::string& key, const std::string& id) const {
    const Line& l = lines_.at(id);
    if (key == "input") return l.input;
    if (key == "test") return tests(id);
    // Must follow the input and test cases, which a DOS-only line does fill.
    if (l.dos_only) return "-";
    return flavoured(key, id);
  }

  // The simulated PC's columns, then one for each DOS program before the
  // tests; a table of DOS programs' lines only has none of the former.
  std::string plain_table(const std::string& name, const std::string& heading) const {
    // KEYS and HEADS pair up by position; change them together.
    static const char* const KEYS[] = {"output", "ends", "vw", "check"};
    static const char* const HEADS[] = {"Output", "How it ends", "Virtual / wall", "Check"};
    const std::vector<std::string>& ids = ids_.at(name);
    bool simulated = std::any_of(ids.begin(), ids.end(),
                                 [&](const std::string& id) { return !lines_.at(id).dos_only; });
    std::string line = "| " + heading;
    std::string rule = "|---";
    if (simulated) {
      for (const char* h : HEADS) {
        line += std::string(" | ") + h;
        rule += "|---";
      }
    }
    const std::vector<std::string> programs = programs_of(name);
    for (const std::string& p : programs) {
      line += " | " + p;
      rule += "|---";
    }
    std::string out = line + " | Test |\n" + rule + "|---|\n";
    for (const std::string& id : ids) {
      line = "| " + escaped(cell("input", id)) + " |";
      if (simulated) {
        for (const char* k : KEYS) line += " " + escaped(cell(k, id)) + " |";
      }
      for (const std::string& p : programs) line += " " + escaped(dos_cell(p, id)) + " |";
      out += line + " " + escaped(cell("test", id)) + " |\n";
    }
    return out;
  }

  // A table set out by the rows' input (down) and column (across), each
  // column with its times beside it; the tests that show it follow it.
  std::string pivot_table(const std::string& name, const std::string& heading) const {
    std::vector<std::string> labels, columns;
    std::map<std::pair<std::string, std::string>, std::string> at;
    std::string test_line, dos_notes;
    for (const std::string& id : ids_.at(name)) {
      const Line& l = lines_.at(id);
      // A linear search keeps rows and columns in order of first appearance, where a set would
      // sort them.
      if (std::find(labels.begin(), labels.end(), l.input) == labels.end())
        labels.push_back(l.input);
      if (std::find(columns.begin(), columns.end(), l.column) == columns.end())
        columns.push_back(l.column);
      // Each pair of input and column should belong to one id, since a later id replaces an
      // earlier one here.
      at[std::make_pair(l.input, l.column)] = id;
      for (const std::string& s : sources_) {
        auto c = cells_.find(std::make_pair(s, id));
        // This layout has no check column, so a finding stops the page instead of being lost.
        if (c != cells_.end() && c->second.check != "clean")
          die("row " + id + " (" + s + "): check " + c->second.check);
      }
      std::string t = tests(id, false);
      if (test_line.find(t) == std::string::npos) test_line += (test_line.empty() ? "" : "; ") + t;
      if (!l.dos_note.empty() && dos_notes.find(l.dos_note) == std::string::npos)
        dos_notes += "; " + l.dos_note;
    }
    const std::vector<std::string> programs = programs_of(name);
    std::string line = "| " + heading;
    std::string rule = "|---";
    for (const std::string& c : columns) {
      // Each column takes two cells plus one per program: three columns and two programs make 1 +
      // 3 * 4 = 13 cells, and the dashes for a missing pair must fill the same number.
      line += " | " + c + " | Virtual / wall";
      rule += "|---|---";
      for (const std::string& p : programs) {
        line += " | " + p;
        rule += "|---";
      }
    }
    std::string out = line + " |\n" + rule + "|\n";
    for (const std::string& label : labels) {
      line = "| " + escaped(label);
      for (const std::string& c : columns) {
        auto hit = at.find(std::make_pair(label, c));
        if (hit == at.end()) {
          line += " | - | -";
          for (size_t d = 0; d < programs.size(); ++d) line += " | -";
          continue;
        }
        const std::string& id = hit->second;
        line += " | " + escaped(flavoured("ends", id)) + " | " + escaped(flavoured("vw", id));
        for (const std::string& p : programs) line += " | " + escaped(dos_cell(p, id));
      }
      out += line + " |\n";
    }
    return out + "\nTest: " + test_line + dos_notes + ".\n";
  }

  std::vector<std::string> sources_;
  std::vector<std::string> shown_;  // the sources in the order their names sort
  std::map<std::string, Line> lines_;
  std::map<std::string, std::vector<std::string>> ids_;  // a table's ids, first seen first
  std::map<std::pair<std::string, std::string>, Cells> cells_;
  std::map<std::pair<std::string, std::string>, DosCell> dos_cells_;
  std::vector<std::string> test_programs_;
  std::set<std::string> dos_programs_;                           // every one that printed rows
  std::map<std::string, std::set<std::string>> table_programs_;  // those with rows in a table
  // Filled by write as it meets directives, then compared with ids_.
  std::set<std::string> placed_;
};

}  // namespace

bool make_page(const PageInput& in, std::string& page, std::string& error) {
  try {
    Page p(in.sources, in.test_programs);
    for (const std::string& row : lines(in.rows)) p.add_row(row);
    // Assigned only once write has returned, so a failure leaves the caller's page as it was.
    page = p.write(in.page_template);
    return true;
  } catch (const Failure& f) {
    error = f.what();
    return false;
  }
}

}  // namespace doc
