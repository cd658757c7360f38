#pragma once

#include <cstddef>
#include <string_view>

namespace kivora::server {

// The lengths mail allows (RFC 5321): a local part of at most 64 bytes, a whole address of at
// most 254.
inline constexpr std::size_t kMailLocalPartMaxBytes = 64;
inline constexpr std::size_t kMailAddressMaxBytes = 254;

// Whether the address is one plain mailbox that a mail relay reads the way the server does:
// exactly one "@" with something on both sides, within the lengths mail allows, and none of what
// a relay may take for a list of recipients (","), a display name or quoting (blanks, quotes,
// angle brackets, a backslash), a comment ("(", ")"), an encoded word ("=?", "?=") or a line
// break (control characters).
bool IsPlainMailbox(std::string_view address);

}  // namespace kivora::server
