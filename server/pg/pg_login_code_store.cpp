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
  CodeCheck Check(const std::string& email, std::int64_t now, int maxAttempts,
                  const std::function<bool(const LoginCode&)>& matches) override;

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
      "SELECT COUNT(*), COALESCE(MAX(mailed_at), 0) FROM code_mails WHERE account_id = $1 AND mailed_at > $2",
      Params().Int(account.id).Int(now - limits.countingWindowSeconds));
  const std::int64_t mailed = mails.Int(0, 0);
  const std::int64_t lastMailedAt = mails.Int(0, 1);
  if (mailed > 0 && now - lastMailedAt < limits.repeatWindowSeconds) {
    transaction.Commit();
    return CodeRequest::Repeat;
  }
  if (mailed >= limits.mailsPerAddress) {
    transaction.Commit();
    return CodeRequest::AddressLimited;
  }
  // The new code joins the live ones with the failed attempts the address has so far.
  lease->Run(
      "INSERT INTO login_codes (email, salt, hash, expires_at, attempts) VALUES ($1, $2, $3, $4, "
      "(SELECT COALESCE(MAX(attempts), 0) FROM login_codes WHERE email = $1))",
      Params().Text(account.email).Bytes(AsBytes(code.salt)).Bytes(AsBytes(code.hash)).Int(code.expiresAt));
  lease->Run(
      "DELETE FROM login_codes WHERE email = $1 AND id NOT IN "
      "(SELECT id FROM login_codes WHERE email = $1 ORDER BY id DESC LIMIT $2)",
      Params().Text(account.email).Int(limits.liveCodesPerAddress));
  lease->Run("INSERT INTO code_mails (account_id, mailed_at) VALUES ($1, $2)", Params().Int(account.id).Int(now));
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

CodeCheck LoginCodeStore::Check(const std::string& address, std::int64_t now, int maxAttempts,
                                const std::function<bool(const LoginCode&)>& matches) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Codes are kept under the address as registered; the one posted may be spelt otherwise. The
  // row lock makes two checks of one address, on any instances, count their attempts in turn.
  auto account = lease->Run("SELECT email FROM accounts WHERE email_key = $1 FOR UPDATE",
                            Params().Text(EmailKey(address)));
  if (account.Rows() == 0) {
    transaction.Commit();
    return CodeCheck::NoValidCode;
  }
  const std::string email = account.Text(0, 0);
  lease->Run("DELETE FROM login_codes WHERE email = $1 AND expires_at <= $2", Params().Text(email).Int(now));
  auto rows = lease->Run("SELECT salt, hash, expires_at, attempts FROM login_codes WHERE email = $1 ORDER BY id DESC",
                         Params().Text(email));
  int failures = 0;
  bool matched = false;
  for (int row = 0; row < rows.Rows(); ++row) {
    LoginCode stored{ToVector(rows.Bytes(row, 0)), ToVector(rows.Bytes(row, 1)), rows.Int(row, 2),
                     static_cast<int>(rows.Int(row, 3))};
    failures = std::max(failures, stored.attempts);
    if (!matched && matches(stored)) matched = true;
  }

  auto removeCodes = [&] { lease->Run("DELETE FROM login_codes WHERE email = $1", Params().Text(email)); };
  CodeCheck result;
  if (rows.Rows() == 0) {
    result = CodeCheck::NoValidCode;
  } else if (failures >= maxAttempts) {
    removeCodes();
    result = CodeCheck::NoValidCode;
  } else if (matched) {
    // One sign-in uses up every code that was mailed for it.
    removeCodes();
    result = CodeCheck::Accepted;
  } else if (failures + 1 >= maxAttempts) {
    removeCodes();
    result = CodeCheck::Rejected;
  } else {
    lease->Run("UPDATE login_codes SET attempts = $1::int4 WHERE email = $2", Params().Int(failures + 1).Text(email));
    result = CodeCheck::Rejected;
  }
  transaction.Commit();
  return result;
}

std::unique_ptr<server::LoginCodeStore> MakeLoginCodeStore(Pool& pool) { return std::make_unique<LoginCodeStore>(pool); }

}  // namespace kivora::server::pg
