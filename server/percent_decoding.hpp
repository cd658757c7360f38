#pragma once
// Percent-decoding of request targets and form fields, the one place the server reads "%XX".

#include <optional>
#include <string>
#include <string_view>

namespace kivora::server {

enum class PercentDecoding {
  Path,     // "%XX" decoded, "+" stays itself; a broken escape is refused
  Form,     // application/x-www-form-urlencoded: "+" is a blank as well
  Lenient,  // as Path, but a broken escape stays as it was sent (for showing, not routing)
};

// The value of one hex digit; -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with its escapes decoded; nothing for a broken escape unless the mode is Lenient.
inline std::optional<std::string> PercentDecoded(std::string_view text, PercentDecoding mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && mode == PercentDecoding::Form) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (mode != PercentDecoding::Lenient) return std::nullopt;
      out.push_back(c);
      continue;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace kivora::server
