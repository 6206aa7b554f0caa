// A small JSON reader for the tests: enough to parse back what --info --json
// prints (objects, arrays, strings with escapes, numbers, true/false/null)
// and to refuse anything malformed.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel::test {

// Parses JSON by recursive descent into a tree of JsonValue nodes, where kind tells which other
// field holds the data. Read starts Value at the front of the text; Value calls itself for members
// and elements, and String for keys and strings. They share one cursor, i_, which moves past what
// was accepted. The first failure travels straight up and Read returns nothing.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // A missing key, or a lookup in a value that is not an object, yields one shared null value, so
  // lookups can be chained without checks.
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue kMissing;
    const auto it = members.find(key);
    return it == members.end() ? kMissing : it->second;
  }
  const JsonValue& operator[](std::size_t i) const { return items.at(i); }
  bool Has(const std::string& key) const { return members.count(key) != 0; }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  // The whole text as one value, or nothing when it is not valid JSON.
  std::optional<JsonValue> Read() {
    JsonValue v;
    if (!Value(v)) return std::nullopt;
    Space();
    // Only white space may follow the value: "1 2" stops at the 2 and is refused.
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  // The cursor moves only on a match, so Value can try one word after another at the same place.
  bool Literal(const char* word) {
    const std::string w = word;
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  bool String(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    for (++i_; i_ < s_.size(); ++i_) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // Without the cast a UTF-8 byte such as 0xC3 would be negative where char is signed, and be
      // refused as a control character.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_];
      if (e == 'u') {
        if (i_ + 4 >= s_.size()) return false;
        const long code = std::strtol(s_.substr(i_ + 1, 4).c_str(), nullptr, 16);
        if (code >= 0x80) return false;  // the writer escapes control characters only
        out += static_cast<char>(code);
        // Leaves the cursor on the last digit; the loop's own increment steps past it.
        i_ += 4;
      } else if (e == '"' || e == '\\' || e == '/') {
        out += e;
      } else if (e == 'n') {
        out += '\n';
      } else if (e == 't') {
        out += '\t';
      } else {
        return false;
      }
    }
    return false;
  }
  bool Value(JsonValue& v) {
    Space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      v.kind = JsonValue::Kind::kObject;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(key)) return false;
        Space();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        if (!Value(v.members[key])) return false;
        Space();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '}') return ++i_, true;
        // After a comma the loop demands another key, so {"a":1,} fails.
        if (s_[i_++] != ',') return false;
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::kArray;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        v.items.emplace_back();
        if (!Value(v.items.back())) return false;
        Space();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ']') return ++i_, true;
        if (s_[i_++] != ',') return false;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      return String(v.text);
    }
    if (Literal("true") || Literal("false")) {
      v.kind = JsonValue::Kind::kBool;
      // The cursor is just past the word, and "true" and "false" differ in the letter before the
      // final e.
      v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
      return true;
    }
    if (Literal("null")) return true;
    const char* start = s_.c_str() + i_;
    char* end = nullptr;
    v.number = std::strtod(start, &end);
    // strtod alone would also take +1, .5 or nan, so the first character must be a minus or a
    // digit.
    if (end == start || (*start != '-' && (*start < '0' || *start > '9'))) return false;
    v.kind = JsonValue::Kind::kNumber;
    i_ += static_cast<std::size_t>(end - start);
    return true;
  }

  // Held by reference: the text must outlive the reader.
  const std::string& s_;
  std::size_t i_ = 0;
};

}  // namespace qel::test
