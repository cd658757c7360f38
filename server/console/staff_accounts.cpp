/*
 * Issues the set-up links of staff accounts and recognizes them again. InviteStaff puts a fresh
 * token into the link and gives storage its hash and expiry; SetUpLinkHash later computes the same
 * hash from the token that comes back. PublicAddressProblem checks the base address such links are
 * built on.
 */
#include "server/console/staff_accounts.hpp"

#include "server/console/staff_sessions.hpp"
#include "server/digest.hpp"

namespace kivora::server::console {

StaffInvitation InviteStaff(Storage& storage, const std::string& email, StaffRole role,
                            const std::string& publicAddress, const std::string& mailFrom, std::int64_t now,
                            std::int64_t validSeconds) {
  const std::string token = NewToken();
  StaffInvitation invitation;
  // The token is not stored, so the returned link and mail are the one chance to pass it on.
  invitation.member = storage.Staff().Invite(email, role, Sha256(token), now + validSeconds, now);
  std::string base = publicAddress;
  while (!base.empty() && base.back() == '/') base.pop_back();
  invitation.link = base + "/console/set-up?token=" + token;
  const std::string& link = invitation.link;
  invitation.mail.from = mailFrom;
  invitation.mail.to = email;
  invitation.mail.subject = "Your account for the laboratory's console";
  invitation.mail.body = "You have an account (" + std::string(StaffRoleName(role)) +
                         ") for the laboratory's console, where messages, pharmacies, texts and notifications "
                         "are published.\n\nChoose your password here, within " +
                         std::to_string(validSeconds / 3600) + " hours:\n\n" + link +
                         "\n\nThe link works once. If you did not expect this mail, ignore it.\n";
  return invitation;
}

std::optional<std::string> PublicAddressProblem(std::string_view address) {
  std::string_view rest = address;
  if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
  } else if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
  } else {
    return std::string("it starts with http:// or https://");
  }
  if (rest.empty() || rest.front() == '/') return std::string("it names a host");
  for (char c : rest) {
    // Without the cast, bytes above 127 could be negative and count as blanks.
    if (c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '<' || c == '>') {
      return std::string("it has no query, fragment, blank or quote");
    }
  }
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> SetUpLinkHash(std::string_view token) {
  if (!IsToken(token)) return std::nullopt;
  return Sha256(token);
}

}  // namespace kivora::server::console
