#include "server/pg/pg_stores.hpp"
#include "server/pg/transaction.hpp"

#include <algorithm>

namespace kivora::server::pg {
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

// Drops counts older than the window and codes past their expiry, so the tables stay as small
// as the limits make them. Rows another transaction holds are skipped (the next request takes
// them): two requests pruning the same rows in different orders would otherwise deadlock.
void PruneCodeCounts(Connection& connection, std::int64_t now, const CodeMailLimits& limits) {
  const std::int64_t windowStart = now - limits.countingWindowSeconds;
  connection.Run(
      "DELETE FROM code_requests WHERE ctid IN "
      "(SELECT ctid FROM code_requests WHERE requested_at <= $1 FOR UPDATE SKIP LOCKED)",
      Params().Int(windowStart));
  connection.Run(
      "DELETE FROM code_mails WHERE ctid IN "
      "(SELECT ctid FROM code_mails WHERE mailed_at <= $1 FOR UPDATE SKIP LOCKED)",
      Params().Int(windowStart));
  connection.Run(
      "DELETE FROM code_guesses WHERE ctid IN "
      "(SELECT ctid FROM code_guesses WHERE guessed_at <= $1 FOR UPDATE SKIP LOCKED)",
      Params().Int(windowStart));
  connection.Run(
      "DELETE FROM login_codes WHERE id IN "
      "(SELECT id FROM login_codes WHERE expires_at <= $1 FOR UPDATE SKIP LOCKED)",
      Params().Int(now));
}

// Counts one request of the client unless it has had its requests for the window already.
// The client's lock is held to the end of the transaction, so requests of one client through
// any number of instances are counted one after the other and never run past the limit.
bool CountClientRequest(Connection& connection, const std::string& client, std::int64_t now,
                        const CodeMailLimits& limits) {
  LockFor(connection, LockSpace::CodeClient, client);
  auto counted = connection.Run("SELECT COUNT(*) FROM code_requests WHERE client = $1 AND requested_at > $2",
                                Params().Text(client).Int(now - limits.countingWindowSeconds));
  if (counted.Int(0, 0) >= limits.requestsPerClient) return false;
  connection.Run("INSERT INTO code_requests (client, requested_at) VALUES ($1, $2)", Params().Text(client).Int(now));
  return true;
}

}  // namespace

CodeRequest LoginCodeStore::Queue(const Account& account, const LoginCode& code, const MailMessage& mail,
                                  const std::string& clientAddress, std::int64_t now,
                                  const CodeMailLimits& limits) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Locks in one order everywhere: the client, then the account.
  if (!CountClientRequest(*lease, clientAddress, now, limits)) {
    transaction.Commit();
    return CodeRequest::ClientLimited;
  }
  // The account's row lock serialises the code requests and checks of one address.
  if (lease->Run("SELECT 1 FROM accounts WHERE id = $1 FOR UPDATE", Params().Int(account.id)).Rows() == 0) {
    transaction.Commit();
    return CodeRequest::AddressLimited;
  }
  PruneCodeCounts(*lease, now, limits);
  auto mails = lease->Run(
      "SELECT COUNT(*), COUNT(*) FILTER (WHERE client = $3), "
      "COALESCE(MAX(mailed_at) FILTER (WHERE client = $3), 0) FROM code_mails "
      "WHERE account_id = $1 AND mailed_at > $2",
      Params().Int(account.id).Int(now - limits.countingWindowSeconds).Text(clientAddress));
  const std::int64_t mailed = mails.Int(0, 0);
  const std::int64_t mailedForClient = mails.Int(0, 1);
  const std::int64_t lastMailedForClientAt = mails.Int(0, 2);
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
  // The new code joins the live ones of its binding with the failed attempts they have so far.
  lease->Run(
      "INSERT INTO login_codes (email, salt, hash, expires_at, attempts, binding) VALUES ($1, $2, $3, $4, "
      "(SELECT COALESCE(MAX(attempts), 0) FROM login_codes WHERE email = $1 AND binding = $5), $5)",
      Params()
          .Text(account.email)
          .Bytes(AsBytes(code.salt))
          .Bytes(AsBytes(code.hash))
          .Int(code.expiresAt)
          .Bytes(AsBytes(code.binding)));
  lease->Run(
      "DELETE FROM login_codes WHERE email = $1 AND binding = $3 AND id NOT IN "
      "(SELECT id FROM login_codes WHERE email = $1 AND binding = $3 ORDER BY id DESC LIMIT $2)",
      Params().Text(account.email).Int(limits.liveCodesPerAddress).Bytes(AsBytes(code.binding)));
  lease->Run("INSERT INTO code_mails (account_id, mailed_at, client) VALUES ($1, $2, $3)",
             Params().Int(account.id).Int(now).Text(clientAddress));
  lease->Run(
      "INSERT INTO mail_queue (account_id, sender, recipient, subject, body, due_at, expires_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7)",
      Params()
          .Int(account.id)
          .Text(mail.from)
          .Text(mail.to)
          .Text(mail.subject)
          .Text(mail.body)
          .Int(now)
          .Int(code.expiresAt));
  transaction.Commit();
  return CodeRequest::Queued;
}

bool LoginCodeStore::CountRequest(const std::string& clientAddress, std::int64_t now, const CodeMailLimits& limits) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  bool counted = CountClientRequest(*lease, clientAddress, now, limits);
  PruneCodeCounts(*lease, now, limits);
  transaction.Commit();
  return counted;
}

namespace {

// Tries a typed code on the live codes of the address mailed for `binding`, and counts a miss on
// them alone.
CodeCheck CheckBoundCodes(Connection& connection, const std::string& address,
                          const std::vector<unsigned char>& binding, std::int64_t now, int maxAttempts,
                          const std::function<bool(const LoginCode&)>& matches) {
  // Codes are kept under the address as registered; the one posted may be spelt otherwise. The
  // row lock makes two checks of one address, on any instances, count their attempts in turn.
  auto account = connection.Run("SELECT email FROM accounts WHERE email_key = $1 FOR UPDATE",
                                Params().Text(EmailKey(address)));
  if (account.Rows() == 0) return CodeCheck::NoValidCode;
  const std::string email = account.Text(0, 0);
  connection.Run("DELETE FROM login_codes WHERE email = $1 AND expires_at <= $2", Params().Text(email).Int(now));
  auto rows = connection.Run(
      "SELECT salt, hash, expires_at, attempts FROM login_codes WHERE email = $1 AND binding = $2 ORDER BY id DESC",
      Params().Text(email).Bytes(AsBytes(binding)));
  int failures = 0;
  bool matched = false;
  for (int row = 0; row < rows.Rows(); ++row) {
    LoginCode stored{ToVector(rows.Bytes(row, 0)), ToVector(rows.Bytes(row, 1)), rows.Int(row, 2),
                     static_cast<int>(rows.Int(row, 3)), binding};
    failures = std::max(failures, stored.attempts);
    if (!matched && matches(stored)) matched = true;
  }

  auto removeBound = [&] {
    connection.Run("DELETE FROM login_codes WHERE email = $1 AND binding = $2",
                   Params().Text(email).Bytes(AsBytes(binding)));
  };
  if (rows.Rows() == 0) return CodeCheck::NoValidCode;
  if (failures >= maxAttempts) {
    removeBound();
    return CodeCheck::NoValidCode;
  }
  if (matched) {
    // The patient is signed in: every code mailed to the address has done its work.
    connection.Run("DELETE FROM login_codes WHERE email = $1", Params().Text(email));
    connection.Run("UPDATE accounts SET code_signed_in = 1 WHERE email = $1", Params().Text(email));
    return CodeCheck::Accepted;
  }
  if (failures + 1 >= maxAttempts) {
    removeBound();
    return CodeCheck::Rejected;
  }
  connection.Run("UPDATE login_codes SET attempts = $1::int4 WHERE email = $2 AND binding = $3",
                 Params().Int(failures + 1).Text(email).Bytes(AsBytes(binding)));
  return CodeCheck::Rejected;
}

}  // namespace

CodeCheck LoginCodeStore::Check(const std::string& address, const std::vector<unsigned char>& binding,
                                const std::string& clientAddress, std::int64_t now, int maxAttempts,
                                const CodeMailLimits& limits,
                                const std::function<bool(const LoginCode&)>& matches) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // The client's lock first, as for code requests: one client's checks on any instances are
  // counted in turn and never run past its limit.
  LockFor(*lease, LockSpace::CodeClient, clientAddress);
  auto guessed = lease->Run("SELECT COUNT(*) FROM code_guesses WHERE client = $1 AND guessed_at > $2",
                            Params().Text(clientAddress).Int(now - limits.countingWindowSeconds));
  if (guessed.Int(0, 0) >= limits.wrongGuessesPerClient) {
    transaction.Commit();
    return CodeCheck::ClientLimited;
  }
  const CodeCheck result = CheckBoundCodes(*lease, address, binding, now, maxAttempts, matches);
  if (result != CodeCheck::Accepted) {
    lease->Run("INSERT INTO code_guesses (client, guessed_at) VALUES ($1, $2)",
               Params().Text(clientAddress).Int(now));
  }
  PruneCodeCounts(*lease, now, limits);
  transaction.Commit();
  return result;
}

std::unique_ptr<server::LoginCodeStore> MakeLoginCodeStore(Pool& pool) { return std::make_unique<LoginCodeStore>(pool); }

}  // namespace kivora::server::pg
