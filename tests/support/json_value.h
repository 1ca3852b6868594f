// A JSON document read back as a tool reads it, so that tests hold the
// report's JSON to its grammar and its values, not to the spelling of its
// text. Strict RFC 8259: one value, nothing after it but blanks.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace json {

enum class Type { null, boolean, number, string, array, object };

struct Value {
  Type type = Type::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> items;                            // an array's
  std::vector<std::pair<std::string, Value>> members;  // an object's, in order

  bool is_null() const { return type == Type::null; }
  // An object's member by key; nullptr where it has none (or is no object).
  const Value* find(const std::string& key) const;
  // The same, where a test needs it there: a null value where it is not.
  const Value& operator[](const std::string& key) const;
  const Value& operator[](size_t i) const { return items.at(i); }
  size_t size() const { return type == Type::array ? items.size() : members.size(); }
};

// False with error (the byte offset and what was expected) where text is
// not one JSON value.
bool parse(const std::string& text, Value& out, std::string& error);

}  // namespace json
