/*
 * Checks names by their bytes before they are used as picture names; an address must also pass as
 * the file name it would give its photo.
 */
#include "server/picture_names.hpp"

#include "server/form_fields.hpp"

#include <string>

namespace kivora::server {

bool IsSafePictureName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return false;
  }
  return IsValidUtf8(name);
}

bool IsAcceptableEmail(std::string_view email) {
  if (email.size() > 254) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return false;
  for (char c : email) {
    if (c == ';' || c == ' ' || c == '<' || c == '>' || c == '"') return false;
  }
  // The suffix counts towards the 255 bytes: a 251-byte address can pass, a 252-byte one cannot.
  return IsSafePictureName(std::string(email) + ".jpg");
}

}  // namespace kivora::server
