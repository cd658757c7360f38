/*
 * Accepts an address only if it passes the length, "@" and forbidden-character checks, in that
 * order.
 */
#include "server/mail_address.hpp"

namespace kivora::server {

bool IsPlainMailbox(std::string_view address) {
  if (address.size() > kMailAddressMaxBytes) return false;
  const auto at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
  // The index of "@" equals the local part's length, so 64 passes and 65 does not.
  if (at == 0 || at > kMailLocalPartMaxBytes || at + 1 == address.size()) return false;
  if (address.find("=?") != std::string_view::npos || address.find("?=") != std::string_view::npos) {
    return false;
  }
  for (char c : address) {
    // Without the cast, UTF-8 bytes could be negative where char is signed and be refused as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
    switch (c) {
      case ',':
      case ' ':
      case '"':
      case '<':
      case '>':
      case '(':
      case ')':
      case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace kivora::server
