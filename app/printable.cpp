// Escaping control characters for the terminal.
#include "app/printable.h"

#include <cstdio>

namespace qel {
namespace {

// Five chars hold the backslash, x, two hex digits and the terminating zero, so the largest byte,
// 0xFF, just fits.
void AppendHex(std::string* out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  *out += escape;
}

}  // namespace

std::string Printable(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length test keeps a C2 at the very end from reading past the text. C2 9B becomes
    // \xC2\x9B, while C2 A9 falls outside the range and passes through as it is.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      AppendHex(&out, c);
      // Steps over the second byte here, so the loop doesn't meet it again on its own.
      AppendHex(&out, static_cast<unsigned char>(text[++i]));
    } else if (c == '\n') {
      out += keep_newlines ? "\n" : "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(&out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qel
