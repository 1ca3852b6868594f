// The code both DOS platforms share, on the host: the console formatter
// against the C library's, the command tail's words, the program's path and
// the variables from behind and in the environment block, and the near heap.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "dos_common.h"

namespace {

// ---- Console ---------------------------------------------------------------

std::string written;
std::vector<uint16_t> pieces;

void record(const char* text, uint16_t length) {
  pieces.push_back(length);
  written.append(text, length);
}

// What the DOS formatter writes for one call, from a fresh console.
std::string dos_format(const char* format, ...) {
  written.clear();
  pieces.clear();
  dos_console_start(record);
  va_list ap;
  va_start(ap, format);
  dos_console_vprintf(format, ap);
  va_end(ap);
  return written;
}

// What the C library makes of the same, with DOS line ends.
std::string c_format(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  EXPECT_GE(n, 0);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

TEST(DosConsole, FormatsAsTheCLibraryDoes) {
  using Value = std::variant<int, unsigned, long, unsigned long, char, const char*>;
  struct Row {
    const char* format;
    Value value;
  };
  const Row rows[] = {
      {"%d", 0},
      {"%d", -1},
      {"%d", INT32_MIN},
      {"%d", INT32_MAX},
      {"%i", -42},
      {"[%5d]", -42},
      {"[%-5d]", 42},
      {"[%05d]", -42},
      {"[%-05d]", -42},
      {"[%2d]", 12345},
      {"%u", 0u},
      {"%u", 4294967295u},
      {"[%05u]", 7u},
      {"[%2u]", 5u},
      {"%x", 0xbeefu},
      {"%X", 0xBEEFu},
      {"%x", 0u},
      {"%08X", 0xDEADBEEFu},
      {"%04X", 0x1Au},
      {"%02X", 0xFu},
      {"[%-6x]", 0xabu},
      {"[%20d]", 1},
      {"[%-20u]", 1u},
      {"%lu", 4000000000ul},
      {"%ld", -100000l},
      {"%li", 2147483647l},
      {"%lx", 0xFFFFFFFFul},
      {"[%08lX]", 0x1234ul},
      {"%c", 'Z'},
      {"[%3c]", 'a'},
      {"[%-3c]", 'a'},
      {"%s", "ok"},
      {"%s", ""},
      {"[%-6s]", "ab"},
      {"[%3s]", "abcd"},
      {"[%6s]", ""},
      {"50%% of %d", 8},
      {"\rPlaying %s\n", "A.ZSM"},
      {"two\nlines %u\n\n", 2u},
      {"Loop      : 0x%04X\n\n", 0x1234u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    std::visit([&](auto v) { EXPECT_EQ(dos_format(row.format, v), c_format(row.format, v)); },
               row.value);
  }
  // Several conversions in one call take their arguments in turn.
  EXPECT_EQ(
      dos_format("[%5d][%-5d][%05u][%x][%X][%lu][%ld][%c][%s][%-6s][%3s][%%][%2u][%04X][%02X]\n",
                 -42, 42, 7u, 0xbeefu, 0xBEEFu, 4000000000ul, -100000l, 'Z', "ok", "ab", "abcd", 5u,
                 0x1Au, 0xFu),
      c_format("[%5d][%-5d][%05u][%x][%X][%lu][%ld][%c][%s][%-6s][%3s][%%][%2u][%04X][%02X]\n", -42,
               42, 7u, 0xbeefu, 0xBEEFu, 4000000000ul, -100000l, 'Z', "ok", "ab", "abcd", 5u, 0x1Au,
               0xFu));
  EXPECT_EQ(dos_format("%s=%d, %s=%x.", "a", 1, "b", 255u), "a=1, b=ff.");
}

TEST(DosConsole, WhatCHasNoMeaningForIsShownOrDropped) {
  struct Row {
    const char* format;
    const char* text;
  };
  for (Row row : {Row{"%", ""}, Row{"50%", "50"}, Row{"x%5", "x"}, Row{"%q%d", "%q7"}}) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(dos_format(row.format, 7), row.text);
  }
  EXPECT_EQ(dos_format("[%s]", static_cast<const char*>(nullptr)), "[(null)]");
}

TEST(DosConsole, LongTextReachesDosWholeInPiecesBeforeTheCallReturns) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    char c = i % 37 == 36 ? '\n' : static_cast<char>('a' + i % 26);
    text += c;
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(dos_format("%s|%s", text.c_str(), text.c_str()), expected + "|" + expected);
  ASSERT_GT(pieces.size(), 1u);
  for (uint16_t n : pieces) {
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, DOS_CONSOLE_PIECE);
  }

  // A second call adds its own text only.
  written.clear();
  dos_console_start(record);
  auto print = [](const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    dos_console_vprintf(format, ap);
    va_end(ap);
  };
  print("first %d\n", 1);
  EXPECT_EQ(written, "first 1\r\n");
  print("second\n");
  EXPECT_EQ(written, "first 1\r\nsecond\r\n");
}

// ---- Command line and environment ------------------------------------------

uint8_t psp[256];
std::vector<uint8_t> env_block;
bool read_outside;

uint8_t psp_byte(uint16_t offset) {
  if (offset >= sizeof psp) {
    read_outside = true;
    return 0;
  }
  return psp[offset];
}

// The block ends where the test's bytes end: a read behind them would be a
// read of whatever memory follows on DOS.
uint8_t env_byte(uint16_t offset) {
  if (offset >= env_block.size()) {
    read_outside = true;
    return 0xFF;
  }
  return env_block[offset];
}

// A command tail as DOS leaves it: the length, the text, a carriage return.
void set_tail(const std::string& text, int length = -1) {
  ASSERT_LE(0x81 + text.size(), sizeof psp);
  std::memset(psp, 0, sizeof psp);
  psp[0x80] = static_cast<uint8_t>(length >= 0 ? length : static_cast<int>(text.size()));
  std::memcpy(psp + 0x81, text.data(), text.size());
  if (0x81 + text.size() < sizeof psp) psp[0x81 + text.size()] = '\r';
}

// An environment block: the strings, the empty one, then (DOS 3 and later)
// a count of 1 and the program's path, or a count of 0.
void set_env(const std::vector<std::string>& strings, const char* path) {
  env_block.clear();
  for (const std::string& s : strings) {
    env_block.insert(env_block.end(), s.begin(), s.end());
    env_block.push_back(0);
  }
  env_block.push_back(0);
  env_block.push_back(path != nullptr ? 1 : 0);
  env_block.push_back(0);
  if (path != nullptr) {
    env_block.insert(env_block.end(), path, path + std::strlen(path));
    env_block.push_back(0);
  }
}

std::vector<std::string> words(DosByteReader env = env_byte) {
  read_outside = false;
  int argc = -1;
  char** argv = dos_command_line(psp_byte, env, "TALLOP32", argc);
  EXPECT_FALSE(read_outside);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return out;
}

TEST(DosCommandLine, BlanksSplitAndQuotesGroupAndAreDropped) {
  set_env({"COMSPEC=C:\\COMMAND.COM"}, "C:\\T.COM");
  struct Row {
    const char* tail;
    std::vector<std::string> words;
  };
  const Row rows[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {" one   -r2\t\"x y\"z \"\"", {"one", "-r2", "x yz", ""}},
      {"\t\tx\t", {"x"}},
      {"\"a b", {"a b"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"-r FILE.ZSM", {"-r", "FILE.ZSM"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    set_tail(row.tail);
    std::vector<std::string> expected = {"C:\\T.COM"};
    expected.insert(expected.end(), row.words.begin(), row.words.end());
    EXPECT_EQ(words(), expected);
  }
}

TEST(DosCommandLine, TheTailEndsAtItsLengthOrItsCarriageReturn) {
  set_env({}, nullptr);
  struct Row {
    std::string text;
    int length;
    std::vector<std::string> words;
  };
  const Row rows[] = {
      {"abc\rdef", 7, {"abc"}},
      {"abcdef", 2, {"ab"}},
      {"ab cd", 200, {"ab", "cd"}},
      {std::string(127, 'x'), 255, {std::string(126, 'x')}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    set_tail(row.text, row.length);
    std::vector<std::string> expected = {"TALLOP32"};
    expected.insert(expected.end(), row.words.begin(), row.words.end());
    EXPECT_EQ(words(), expected);
  }
}

TEST(DosCommandLine, AFullTailOfOneLetterWordsKeepsEveryWord) {
  set_env({}, nullptr);
  std::string tail;
  std::vector<std::string> expected = {"TALLOP32"};
  for (int i = 0; i < DOS_ARGS_MAX - 1; ++i) {
    if (i > 0) tail += ' ';
    tail += static_cast<char>('a' + i % 26);
    expected.emplace_back(1, static_cast<char>('a' + i % 26));
  }
  ASSERT_LE(tail.size(), 126u);
  set_tail(tail);
  EXPECT_EQ(words(), expected);
}

TEST(DosCommandLine, TheProgramsPathComesFromBehindTheEnvironment) {
  set_tail("x");
  struct Row {
    const char* name;
    std::vector<std::string> strings;
    const char* path;
    std::string argv0;
  };
  const std::string long_path = "C:\\" + std::string(200, 'D');
  const Row rows[] = {
      {"path", {"PATH=C:\\DOS", "TALLOPT=abc"}, "C:\\PLATTEST.COM", "C:\\PLATTEST.COM"},
      {"no variables", {}, "C:\\A.COM", "C:\\A.COM"},
      {"count of 0", {"A=1"}, nullptr, "TALLOP32"},
      {"empty path", {"A=1"}, "", "TALLOP32"},
      {"long path", {"A=1"}, long_path.c_str(), long_path.substr(0, 127)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_env(row.strings, row.path);
    std::vector<std::string> got = words();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], row.argv0);
  }
  // Without a block: the default, not the name of the call before.
  EXPECT_EQ(words(nullptr), (std::vector<std::string>{"TALLOP32", "x"}));
}

TEST(DosEnvironment, WholeNamesOnlyAndValuesAsWritten) {
  // A value longer than 255 bytes came back cut there, so that a SAAYM
  // setting behind its 255th character was not seen; values up to
  // DOS_ENV_VALUE_MAX now come whole, longer ones cut there.
  const std::string long_value = std::string(294, ' ') + "A220S1";
  const std::string longest(DOS_ENV_VALUE_MAX, 'w');
  const std::string too_long(DOS_ENV_VALUE_MAX + 300, 'v');
  set_env({"TALLOPT=abc", "PATH=C:\\DOS", "EMPTY=", "SAAYM=A220 S1", "LONG=" + long_value,
           "LONGEST=" + longest, "TOOLONG=" + too_long},
          "C:\\T.COM");
  struct Row {
    const char* name;
    const char* value;
  };
  const std::string clipped = too_long.substr(0, DOS_ENV_VALUE_MAX);
  for (Row row : {Row{"TALLOPT", "abc"}, Row{"TALLOP", nullptr}, Row{"TALLOPTX", nullptr},
                  Row{"PATH", "C:\\DOS"}, Row{"EMPTY", ""}, Row{"SAAYM", "A220 S1"},
                  Row{"LONG", long_value.c_str()}, Row{"LONGEST", longest.c_str()},
                  Row{"TOOLONG", clipped.c_str()}, Row{"NOSUCH", nullptr}, Row{"abc", nullptr}}) {
    SCOPED_TRACE(row.name);
    read_outside = false;
    const char* v = dos_env_get(env_byte, row.name);
    EXPECT_FALSE(read_outside);
    if (row.value == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v, row.value);
    }
  }
  set_env({}, "C:\\T.COM");
  EXPECT_EQ(dos_env_get(env_byte, "PATH"), nullptr);
  EXPECT_EQ(dos_env_get(nullptr, "PATH"), nullptr);
}

// ---- Near heap ---------------------------------------------------------------

TEST(DosHeap, FreedBlocksAreReusedAndJoinAgain) {
  dos_heap_start();
  EXPECT_EQ(dos_heap_alloc(0, false), nullptr);
  EXPECT_EQ(dos_heap_alloc(DOS_HEAP_BYTES, false), nullptr);
  void* whole = dos_heap_alloc(DOS_HEAP_BYTES - 4, false);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(dos_heap_alloc(1, false), nullptr);
  dos_heap_free(whole);

  // Fill the heap with small blocks, each holding its own pattern.
  std::vector<uint8_t*> blocks;
  for (uint8_t* p; (p = static_cast<uint8_t*>(dos_heap_alloc(16, false))) != nullptr;) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    std::memset(p, static_cast<int>(blocks.size()), 16);
    blocks.push_back(p);
  }
  ASSERT_GE(blocks.size(), DOS_HEAP_BYTES / 24u);
  for (size_t k = 0; k < blocks.size(); ++k) {
    for (int i = 0; i < 16; ++i) ASSERT_EQ(blocks[k][i], static_cast<uint8_t>(k)) << k;
  }
  // Every other one free: the holes do not join across the blocks between.
  for (size_t k = 0; k < blocks.size(); k += 2) dos_heap_free(blocks[k]);
  EXPECT_EQ(dos_heap_alloc(40, false), nullptr);
  // A hole is taken again, first fit, and zeroed when asked.
  uint8_t* again = static_cast<uint8_t*>(dos_heap_alloc(16, true));
  EXPECT_EQ(again, blocks[0]);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(again[i], 0) << i;
  for (size_t k = 1; k < blocks.size(); k += 2) {
    for (int i = 0; i < 16; ++i) ASSERT_EQ(blocks[k][i], static_cast<uint8_t>(k)) << k;
  }
  dos_heap_free(again);
  for (size_t k = 1; k < blocks.size(); k += 2) dos_heap_free(blocks[k]);
  // All free: one block again, as large as at the start.
  EXPECT_EQ(dos_heap_alloc(DOS_HEAP_BYTES - 4, false), whole);
}

TEST(DosHeap, StartingAgainForgetsEveryBlock) {
  dos_heap_start();
  ASSERT_NE(dos_heap_alloc(100, false), nullptr);
  ASSERT_NE(dos_heap_alloc(2000, false), nullptr);
  dos_heap_start();
  EXPECT_NE(dos_heap_alloc(DOS_HEAP_BYTES - 4, false), nullptr);
}

}  // namespace
