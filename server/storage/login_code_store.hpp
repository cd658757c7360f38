#pragma once

#include "server/mailer.hpp"
#include "server/storage/account_store.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivora::server {

// Only a salted hash of a login code is ever stored, never the code.
struct LoginCode {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
  std::int64_t expiresAt = 0;  // Unix seconds
  int attempts = 0;
  // The hash of the binding the code was mailed for (server/login_codes.hpp); empty for a code
  // asked for by an app that keeps none.
  std::vector<unsigned char> binding;
};

enum class CodeCheck {
  Accepted,
  Rejected,
  NoValidCode,
  ClientLimited,  // the client had its wrong guesses for the window: nothing was checked
};

// How often sign-in codes may be mailed. Counts live in the database, so a restart or another
// instance on the same database sees them too.
struct CodeMailLimits {
  // A request this soon after the address's last mailed code is answered as sent and mails
  // nothing: the mail is on its way already.
  std::int64_t repeatWindowSeconds = 5;
  // Codes mailed to one address within the counting window; past it, 429.
  int mailsPerAddress = 10;
  // One client's share of those: the mails one client address may have sent to one address
  // within the window, so that the address's mails are not used up from a few clients.
  int mailsPerAddressPerClient = 3;
  // Code requests from one client address within the counting window, for registered and
  // unknown addresses alike; past it, 429.
  int requestsPerClient = 100;
  // Wrong or unusable code checks from one client address within the window; past it, 429 and
  // nothing is checked.
  int wrongGuessesPerClient = 20;
  std::int64_t countingWindowSeconds = 60 * 60;
  // Live codes kept per address; a newer one drops the oldest.
  int liveCodesPerAddress = 3;
};

enum class CodeRequest {
  Queued,          // the code is stored and its mail queued
  Repeat,          // within the repeat window: nothing stored, nothing queued
  AddressLimited,  // the address had its mails for the window
  ClientLimited,   // the client had its requests for the window
};

// Sign-in codes, the counts behind their limits, and the queueing of their mails.
class LoginCodeStore {
 public:
  virtual ~LoginCodeStore() = default;
  // One code request for a registered account, in one transaction: counts it against the
  // client and the address, and when both allow, stores the code beside the address's other
  // live codes and queues its mail (due now, expiring with the code). Prunes counts older than
  // the window and expired codes as it goes. A request of the same client within the repeat
  // window after its own last mail to the address is a Repeat.
  virtual CodeRequest Queue(const Account& account, const LoginCode& code, const MailMessage& mail,
                            const std::string& clientAddress, std::int64_t now,
                            const CodeMailLimits& limits) = 0;
  // A code request for an address without an account: counted against the client all the
  // same, so unknown addresses cannot be probed without limit. False when the client is past
  // its limit (the request is then not counted).
  virtual bool CountRequest(const std::string& clientAddress, std::int64_t now, const CodeMailLimits& limits) = 0;
  // Checks a typed code in one transaction against the live codes of the address that were
  // mailed for `binding` (a binding's hash; empty: the codes asked for without one). A match
  // signs in: it uses up every code of the address and marks the account as signed in with a
  // mailed code. A miss counts one failed attempt on those codes alone, and the attempt that
  // reaches `maxAttempts` removes them alone; codes of other bindings are neither tried nor
  // ended. Every check that is not accepted counts against the client, and a client past its
  // limit is answered ClientLimited before anything is tried.
  virtual CodeCheck Check(const std::string& email, const std::vector<unsigned char>& binding,
                          const std::string& clientAddress, std::int64_t now, int maxAttempts,
                          const CodeMailLimits& limits,
                          const std::function<bool(const LoginCode&)>& matches) = 0;
};

}  // namespace kivora::server
