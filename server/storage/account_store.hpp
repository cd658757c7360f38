#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora::server {

// The key an account is found by: its address with the ASCII letters in lower case. Accounts
// are found by address without regard to case, while the account keeps the spelling it was
// registered with. Only ASCII is folded: it is what every engine's lower() does alike, and the
// local part of an address with other letters is the mail host's own business (server/README.md).
// Profile photos are filed under this key too, so a photo is found under any spelling.
inline std::string EmailKey(std::string_view email) {
  std::string key(email);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The fields of one patient account, in the order the profile reply lists them.
struct Account {
  std::int64_t id = 0;
  std::string language;
  std::string firstName;
  std::string lastName;
  std::string phone;
  std::string email;
  std::string agree;
  std::string favorites;
  std::string deleted;
  std::string bloodgroup;
  std::string allergies;
  std::string creationDate;
  // Whether the patient has signed in with a mailed code once; before that, what the account
  // may store is kept small (server/account_limits.hpp). Read only: set by a code check.
  bool codeSignedIn = false;
};

// How many accounts may be registered. Counts live in the database, like those of code mails.
struct RegistrationLimits {
  // Accounts one client address may register within the window.
  int perClient = 30;
  // Accounts all clients together may register within the window.
  int total = 1000;
  std::int64_t windowSeconds = 60 * 60;
};

enum class AccountRegistration {
  Created,
  Exists,         // the address is registered already, in any case
  ClientLimited,  // the client had its registrations for the window
  TotalLimited,   // every client together had theirs
};

struct ProfileEdit {
  std::string language;
  std::string phone;
  std::string bloodgroup;
  std::string allergies;
};

enum class IdList { Favorites, Deleted };

// The patients' accounts. Every method that takes an address finds the account by EmailKey.
class AccountStore {
 public:
  virtual ~AccountStore() = default;
  // False when the address is already registered, in any case.
  virtual bool Create(const Account& account) = 0;
  // A registration by a client: in one transaction, counts it against the client and the total
  // when both allow and the address is new, and creates the account. Refused and existing ones
  // are not counted. Prunes counts older than the window as it goes.
  virtual AccountRegistration Register(const Account& account, const std::string& clientAddress,
                                       std::int64_t now, const RegistrationLimits& limits) = 0;
  virtual std::optional<Account> Find(const std::string& email) = 0;
  // Only the edited columns are written, so a concurrent list update is never overwritten.
  virtual bool UpdateProfile(const std::string& email, const ProfileEdit& edit) = 0;
  virtual bool UpdateIdList(const std::string& email, IdList list, const std::string& value) = 0;
  virtual std::int64_t Count() = 0;
};

}  // namespace kivora::server
