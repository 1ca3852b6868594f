/*
 * Parses JSON text into a tree of Value by recursive descent, and looks members up in that tree.
 * parse makes a Reader, whose one position moves forward through the text: value picks a reader by
 * the first character, and object and array call value again for what they hold. A false return
 * passes straight up through all the callers, with the error already set where the text first went
 * wrong.
 */
#include "json_value.h"

#include <cstdlib>

namespace json {

const Value* Value::find(const std::string& key) const {
  if (type != Type::object) return nullptr;
  // Members are kept as read, duplicates included, so of two members with the same key the first
  // is found.
  for (const auto& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

const Value& Value::operator[](const std::string& key) const {
  // Static, so that the returned reference stays valid and lookups can be chained: v["a"]["b"] is
  // null where "a" is missing.
  static const Value none;
  const Value* v = find(key);
  return v ? *v : none;
}

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool document(Value& out) {
    blanks();
    if (!value(out)) return false;
    blanks();
    // Anything but blanks after the value fails here: "1 2" stops at byte 2.
    return at_ == text_.size() || fail("the end of the text");
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(const char* expected) {
    // The first error is kept.
    if (error_.empty()) error_ = "at byte " + std::to_string(at_) + ": expected " + expected;
    return false;
  }
  void blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    size_t n = std::char_traits<char>::length(w);
    // compare cuts the length at the end of the text, so a word broken off there, such as "nul",
    // is unequal and not read past.
    if (text_.compare(at_, n, w) != 0) return false;
    at_ += n;
    return true;
  }

  bool value(Value& out) {
    if (at_ >= text_.size()) return fail("a value");
    char c = text_[at_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out.type = Type::string;
      return string(out.string);
    }
    if (word("null")) {
      out.type = Type::null;
      return true;
    }
    for (bool b : {true, false}) {
      if (word(b ? "true" : "false")) {
        out.type = Type::boolean;
        out.boolean = b;
        return true;
      }
    }
    // What starts no other value is tried as a number, which words its failure as "a value".
    return number(out);
  }

  bool object(Value& out) {
    out.type = Type::object;
    ++at_;
    blanks();
    if (take('}')) return true;
    for (;;) {
      blanks();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"') return fail("a key");
      if (!string(key)) return false;
      blanks();
      if (!take(':')) return fail("':'");
      blanks();
      Value v;
      if (!value(v)) return false;
      out.members.emplace_back(key, v);
      blanks();
      if (take('}')) return true;
      // After a comma the loop asks for another key, so {"a":1,} fails at the closing brace.
      if (!take(',')) return fail("',' or '}'");
    }
  }

  bool array(Value& out) {
    out.type = Type::array;
    ++at_;
    blanks();
    if (take(']')) return true;
    for (;;) {
      blanks();
      Value v;
      // A comma must be followed by a value here too, so [1,] fails.
      if (!value(v)) return false;
      out.items.push_back(v);
      blanks();
      if (take(']')) return true;
      if (!take(',')) return fail("',' or ']'");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A \u escape of the Basic Multilingual Plane, as UTF-8 (the report
  // escapes only control characters).
  bool unicode(std::string& out) {
    // The four digits make one code, written in one to three bytes: 00E9 is below 0x800 and gives
    // C3 A9, 20AC gives E2 82 AC.
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      int d = at_ < text_.size() ? hex_digit(text_[at_]) : -1;
      if (d < 0) return fail("four hex digits");
      code = code * 16 + static_cast<unsigned>(d);
      ++at_;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  bool string(std::string& out) {
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return fail("'\"'");
      // Unsigned, since the bytes of UTF-8 text from 0x80 up would be negative in a signed char
      // and be taken for control characters below.
      unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("no control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return fail("an escape");
      char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!unicode(out)) return false;
          break;
        default:
          return fail("an escape");
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(Value& out) {
    size_t from = at_;
    take('-');
    // A leading zero ends the whole part, so in "01" the number is 0 and the 1 is left for the
    // caller to refuse.
    if (!take('0')) {
      if (at_ >= text_.size() || !digit(text_[at_])) return fail("a value");
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    if (take('.')) {
      if (at_ >= text_.size() || !digit(text_[at_])) return fail("a digit");
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (at_ >= text_.size() || !digit(text_[at_])) return fail("a digit");
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    out.type = Type::number;
    // strtod sees only the characters the grammar accepted, so forms it would take by itself, such
    // as hex or "inf", do not get in.
    out.number = std::strtod(text_.substr(from, at_ - from).c_str(), nullptr);
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

bool parse(const std::string& text, Value& out, std::string& error) {
  Reader r(text);
  // Cleared first, so that nothing of an earlier parse stays in out. After a failure it can hold
  // the part read so far.
  out = Value();
  if (r.document(out)) return true;
  error = r.error();
  return false;
}

}  // namespace json
