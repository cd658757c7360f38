#pragma once
// Staff accounts: the set-up link a new account (or one that lost its password) is mailed.

#include "server/mailer.hpp"
#include "server/storage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora::server::console {

struct StaffInvitation {
  StaffMember member;
  std::string link;  // the set-up page with the link's token
  MailMessage mail;  // the set-up link, to the staff member's address
};

// Gives the account of `email` (added if new) `role` and a one-time set-up link valid for
// `validSeconds`, and returns the mail that carries it. The link is `publicAddress` followed by
// /console/set-up?token=…; only the token's hash is stored.
StaffInvitation InviteStaff(Storage& storage, const std::string& email, StaffRole role,
                            const std::string& publicAddress, const std::string& mailFrom, std::int64_t now,
                            std::int64_t validSeconds);

// Why `address` cannot be the public base address (http:// or https://, a host, no query), or
// nothing.
std::optional<std::string> PublicAddressProblem(std::string_view address);

// The stored hash of a set-up link's token; nothing for a token of the wrong form.
std::optional<std::vector<unsigned char>> SetUpLinkHash(std::string_view token);

}  // namespace kivora::server::console
