/*
 * Stores login codes and applies the limits around them: requests per client, mails per account
 * and wrong guesses. Queue, CountRequest and Check each prune old rows, count what is left and
 * record the outcome inside one write transaction, so no other writer gets in between counting and
 * recording. Queue saves a code together with the mail that carries it, and Check later tries a
 * typed code on the saved ones through the caller's `matches`. Refusals are committed as well,
 * because the pruning and counting done up to then must last.
 */
#include "server/sqlite/sqlite_stores.hpp"

#include <algorithm>

namespace kivora::server::sqlite {
namespace {

class LoginCodeStore final : public server::LoginCodeStore {
 public:
  explicit LoginCodeStore(Pool& pool) : pool_(pool) {}
  CodeRequest Queue(const Account& account, const LoginCode& code, const MailMessage& mail,
                    const std::string& clientAddress, std::int64_t now, const CodeMailLimits& limits) override;
  bool CountRequest(const std::string& clientAddress, std::int64_t now, const CodeMailLimits& limits) override;
  CodeCheck Check(const std::string& email, const std::vector<unsigned char>& binding,
                  const std::string& clientAddress, std::int64_t now, int maxAttempts,
                  const CodeMailLimits& limits, const std::function<bool(const LoginCode&)>& matches) override;

 private:
  Pool& pool_;
};

}  // namespace

namespace {

// sqlite3 binds a null pointer as NULL, while a code without a binding stores an empty blob.
const void* BlobData(const std::vector<unsigned char>& bytes) {
  // Only its address is used: the callers bind it with a size of 0.
  static const unsigned char kNone = 0;
  return bytes.empty() ? &kNone : bytes.data();
}

// Drops counts older than the window and codes past their expiry, so the tables stay as small
// as the limits make them.
void PruneCodeCounts(Connection& connection, std::int64_t now, const CodeMailLimits& limits) {
  // A row exactly as old as the window is dropped, and the counting queries use the matching `>`.
  // With a window of 3600 and now at 10000, a row stamped 6400 goes and one stamped 6401 still
  // counts.
  const std::int64_t windowStart = now - limits.countingWindowSeconds;
  Query(connection, "DELETE FROM code_requests WHERE requested_at <= ?").Bind(windowStart).Run();
  Query(connection, "DELETE FROM code_mails WHERE mailed_at <= ?").Bind(windowStart).Run();
  Query(connection, "DELETE FROM code_guesses WHERE guessed_at <= ?").Bind(windowStart).Run();
  // Codes follow their own expiry instead of the window; one is gone from the very second in
  // expires_at.
  Query(connection, "DELETE FROM login_codes WHERE expires_at <= ?").Bind(now).Run();
}

// Counts one request of the client unless it has had its requests for the window already.
// Refused requests are not counted, so a client's rows never outnumber its limit.
bool CountClientRequest(Connection& connection, const std::string& client, std::int64_t now,
                        const CodeMailLimits& limits) {
  std::int64_t count = 0;
  {
    Query query(connection, "SELECT COUNT(*) FROM code_requests WHERE client = ? AND requested_at > ?");
    query.Bind(client).Bind(now - limits.countingWindowSeconds);
    if (query.Step()) count = query.Int(0);
  }
  // With a limit of 5, the fifth request finds a count of 4 and is recorded, and the sixth finds 5
  // and is refused.
  if (count >= limits.requestsPerClient) return false;
  Query(connection, "INSERT INTO code_requests (client, requested_at) VALUES (?, ?)")
      .Bind(client)
      .Bind(now)
      .Run();
  return true;
}

}  // namespace

// The checks run from the client's requests to a quick repeat, then the account's mails in all,
// then this client's share of them. The request is counted first, so one that ends as Repeat or
// AddressLimited still uses up part of the client's allowance.
CodeRequest LoginCodeStore::Queue(const Account& account, const LoginCode& code,
                                          const MailMessage& mail, const std::string& clientAddress,
                                          std::int64_t now, const CodeMailLimits& limits) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  PruneCodeCounts(*lease, now, limits);
  if (!CountClientRequest(*lease, clientAddress, now, limits)) {
    transaction.Commit();
    return CodeRequest::ClientLimited;
  }
  std::int64_t mailed = 0;
  std::int64_t mailedForClient = 0;
  std::int64_t lastMailedForClientAt = 0;
  {
    // One pass gives three figures for the account. A comparison is 0 or 1 in SQLite, so SUM
    // counts this client's mails; the CASE yields NULL for other clients, which MAX ignores;
    // COALESCE turns the NULL of an empty set into 0.
    Query query(*lease,
                "SELECT COUNT(*), COALESCE(SUM(client = ?), 0), COALESCE(MAX(CASE WHEN client = ? "
                "THEN mailed_at END), 0) FROM code_mails WHERE account_id = ? AND mailed_at > ?");
    query.Bind(clientAddress).Bind(clientAddress).Bind(account.id).Bind(now - limits.countingWindowSeconds);
    if (query.Step()) {
      mailed = query.Int(0);
      mailedForClient = query.Int(1);
      lastMailedForClientAt = query.Int(2);
    }
  }
  // The count is tested first because a last time of 0 only means there was no mail. With a repeat
  // window of 60 and a mail at 1000, a request at 1059 is a Repeat and one at 1060 goes on.
  // Standing before the mail limits, this answers Repeat even when a limit is also reached.
  if (mailedForClient > 0 && now - lastMailedForClientAt < limits.repeatWindowSeconds) {
    transaction.Commit();
    return CodeRequest::Repeat;
  }
  if (mailed >= limits.mailsPerAddress) {
    transaction.Commit();
    return CodeRequest::AddressLimited;
  }
  if (mailedForClient >= limits.mailsPerAddressPerClient) {
    transaction.Commit();
    return CodeRequest::ClientLimited;
  }
  {
    // The new code joins the live ones of its binding with the failed attempts they have so far.
    Query query(*lease,
                "INSERT INTO login_codes (email, salt, hash, expires_at, attempts, binding) "
                "VALUES (?, ?, ?, ?, (SELECT COALESCE(MAX(attempts), 0) FROM login_codes "
                "WHERE email = ? AND binding = ?), ?)");
    query.Bind(account.email).BindBlob(code.salt.data(), code.salt.size());
    query.BindBlob(code.hash.data(), code.hash.size()).Bind(code.expiresAt).Bind(account.email);
    // The binding is bound twice, once for the subselect that looks up the attempts and once for
    // the new row. If the live codes stand at 3 failed attempts the new one starts at 3, so asking
    // for another code does not reset the count.
    query.BindBlob(BlobData(code.binding), code.binding.size()).BindBlob(BlobData(code.binding), code.binding.size());
    query.Run();
  }
  {
    // Runs after the insert, so the new code has the highest id and takes one of the places. With
    // a limit of 3, a fourth code pushes out the oldest of the same email and binding; codes of
    // other bindings are not touched.
    Query query(*lease,
                "DELETE FROM login_codes WHERE email = ? AND binding = ? AND id NOT IN "
                "(SELECT id FROM login_codes WHERE email = ? AND binding = ? ORDER BY id DESC LIMIT ?)");
    query.Bind(account.email).BindBlob(BlobData(code.binding), code.binding.size());
    query.Bind(account.email).BindBlob(BlobData(code.binding), code.binding.size());
    query.Bind(limits.liveCodesPerAddress).Run();
  }
  // Written only once all checks have passed, so refused requests do not count as mails.
  Query(*lease, "INSERT INTO code_mails (account_id, mailed_at, client) VALUES (?, ?, ?)")
      .Bind(account.id)
      .Bind(now)
      .Bind(clientAddress)
      .Run();
  {
    // The mail is due at once and expires together with its code. Sharing the transaction with the
    // code insert means a sender can never pick up a mail whose code was not saved.
    Query query(*lease,
                "INSERT INTO mail_queue (account_id, sender, recipient, subject, body, due_at, "
                "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    query.Bind(account.id).Bind(mail.from).Bind(mail.to).Bind(mail.subject).Bind(mail.body);
    query.Bind(now).Bind(code.expiresAt).Run();
  }
  transaction.Commit();
  return CodeRequest::Queued;
}

// Counts a request against the same per-client limit as Queue without storing a code or a mail.
// Returns false, and records nothing, once the limit is reached.
bool LoginCodeStore::CountRequest(const std::string& clientAddress, std::int64_t now,
                                     const CodeMailLimits& limits) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  PruneCodeCounts(*lease, now, limits);
  bool counted = CountClientRequest(*lease, clientAddress, now, limits);
  transaction.Commit();
  return counted;
}

namespace {

// Tries a typed code on the live codes of the address mailed for `binding`, and counts a miss on
// them alone.
CodeCheck CheckBoundCodes(Connection& connection, const std::string& address,
                          const std::vector<unsigned char>& binding, std::int64_t now, int maxAttempts,
                          const std::function<bool(const LoginCode&)>& matches) {
  // Codes are kept under the address as registered; the one posted may be spelt otherwise.
  std::string email;
  {
    // An address without an account gives the same answer as an account without live codes.
    Query query(connection, "SELECT email FROM accounts WHERE email_key = ?");
    query.Bind(EmailKey(address));
    if (!query.Step()) return CodeCheck::NoValidCode;
    email = query.Text(0);
  }
  Query(connection, "DELETE FROM login_codes WHERE email = ? AND expires_at <= ?").Bind(email).Bind(now).Run();
  std::vector<LoginCode> live;
  {
    Query query(connection,
                "SELECT salt, hash, expires_at, attempts FROM login_codes WHERE email = ? AND binding = ? "
                "ORDER BY id DESC");
    query.Bind(email).BindBlob(BlobData(binding), binding.size());
    while (query.Step()) {
      live.push_back(
          LoginCode{query.Bytes(0), query.Bytes(1), query.Int(2), static_cast<int>(query.Int(3)), binding});
    }
  }
  int failures = 0;
  bool matched = false;
  // The loop goes on after a match because `failures` must be the highest count among all live
  // codes: 2 and 3 give 3. `matches` is no longer called once one code fits. It runs while the
  // write transaction is open, so it should be quick and must not write through another
  // connection.
  for (const auto& stored : live) {
    failures = std::max(failures, stored.attempts);
    if (!matched && matches(stored)) matched = true;
  }

  // Removes the codes of this binding only; codes mailed for another binding of the same address
  // stay usable.
  auto removeBound = [&] {
    Query(connection, "DELETE FROM login_codes WHERE email = ? AND binding = ?")
        .Bind(email)
        .BindBlob(BlobData(binding), binding.size())
        .Run();
  };
  if (live.empty()) return CodeCheck::NoValidCode;
  // Tested before `matched`, so even the right code is turned down once the attempts are used up.
  if (failures >= maxAttempts) {
    removeBound();
    return CodeCheck::NoValidCode;
  }
  if (matched) {
    // The patient is signed in: every code mailed to the address has done its work.
    Query(connection, "DELETE FROM login_codes WHERE email = ?").Bind(email).Run();
    Query(connection, "UPDATE accounts SET code_signed_in = 1 WHERE email = ?").Bind(email).Run();
    return CodeCheck::Accepted;
  }
  // The miss that reaches the maximum removes the codes instead of updating them. With a maximum
  // of 5 and 4 failures so far, this call answers Rejected and the next one finds no codes and
  // answers NoValidCode.
  if (failures + 1 >= maxAttempts) {
    removeBound();
    return CodeCheck::Rejected;
  }
  // Writes one value to every code of the binding, so they share a single count however many are
  // live.
  Query(connection, "UPDATE login_codes SET attempts = ? WHERE email = ? AND binding = ?")
      .Bind(failures + 1)
      .Bind(email)
      .BindBlob(BlobData(binding), binding.size())
      .Run();
  return CodeCheck::Rejected;
}

}  // namespace

// The client's wrong guesses are checked before any code is looked at, so a client over its limit
// cannot use up the attempts of someone's codes.
CodeCheck LoginCodeStore::Check(const std::string& address, const std::vector<unsigned char>& binding,
                                const std::string& clientAddress, std::int64_t now, int maxAttempts,
                                const CodeMailLimits& limits,
                                const std::function<bool(const LoginCode&)>& matches) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  PruneCodeCounts(*lease, now, limits);
  {
    Query query(*lease, "SELECT COUNT(*) FROM code_guesses WHERE client = ? AND guessed_at > ?");
    query.Bind(clientAddress).Bind(now - limits.countingWindowSeconds);
    if (query.Step() && query.Int(0) >= limits.wrongGuessesPerClient) {
      transaction.Commit();
      return CodeCheck::ClientLimited;
    }
  }
  const CodeCheck result = CheckBoundCodes(*lease, address, binding, now, maxAttempts, matches);
  // NoValidCode counts as a wrong guess too, so trying addresses without an account or a live code
  // also runs into the client limit.
  if (result != CodeCheck::Accepted) {
    Query(*lease, "INSERT INTO code_guesses (client, guessed_at) VALUES (?, ?)").Bind(clientAddress).Bind(now).Run();
  }
  transaction.Commit();
  return result;
}

std::unique_ptr<server::LoginCodeStore> MakeLoginCodeStore(Pool& pool) { return std::make_unique<LoginCodeStore>(pool); }

}  // namespace kivora::server::sqlite
