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
  CodeCheck Check(const std::string& email, std::int64_t now, int maxAttempts,
                  const std::function<bool(const LoginCode&)>& matches) override;

 private:
  Pool& pool_;
};

}  // namespace

namespace {

// Drops counts older than the window and codes past their expiry, so the tables stay as small
// as the limits make them.
void PruneCodeCounts(Connection& connection, std::int64_t now, const CodeMailLimits& limits) {
  const std::int64_t windowStart = now - limits.countingWindowSeconds;
  Query(connection, "DELETE FROM code_requests WHERE requested_at <= ?").Bind(windowStart).Run();
  Query(connection, "DELETE FROM code_mails WHERE mailed_at <= ?").Bind(windowStart).Run();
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
  if (count >= limits.requestsPerClient) return false;
  Query(connection, "INSERT INTO code_requests (client, requested_at) VALUES (?, ?)")
      .Bind(client)
      .Bind(now)
      .Run();
  return true;
}

}  // namespace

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
  std::int64_t lastMailedAt = 0;
  {
    Query query(*lease,
                "SELECT COUNT(*), COALESCE(MAX(mailed_at), 0) FROM code_mails "
                "WHERE account_id = ? AND mailed_at > ?");
    query.Bind(account.id).Bind(now - limits.countingWindowSeconds);
    if (query.Step()) {
      mailed = query.Int(0);
      lastMailedAt = query.Int(1);
    }
  }
  if (mailed > 0 && now - lastMailedAt < limits.repeatWindowSeconds) {
    transaction.Commit();
    return CodeRequest::Repeat;
  }
  if (mailed >= limits.mailsPerAddress) {
    transaction.Commit();
    return CodeRequest::AddressLimited;
  }
  {
    // The new code joins the live ones with the failed attempts the address has so far.
    Query query(*lease,
                "INSERT INTO login_codes (email, salt, hash, expires_at, attempts) "
                "VALUES (?, ?, ?, ?, (SELECT COALESCE(MAX(attempts), 0) FROM login_codes "
                "WHERE email = ?))");
    query.Bind(account.email).BindBlob(code.salt.data(), code.salt.size());
    query.BindBlob(code.hash.data(), code.hash.size()).Bind(code.expiresAt).Bind(account.email);
    query.Run();
  }
  {
    Query query(*lease,
                "DELETE FROM login_codes WHERE email = ? AND id NOT IN "
                "(SELECT id FROM login_codes WHERE email = ? ORDER BY id DESC LIMIT ?)");
    query.Bind(account.email).Bind(account.email).Bind(limits.liveCodesPerAddress).Run();
  }
  Query(*lease, "INSERT INTO code_mails (account_id, mailed_at) VALUES (?, ?)")
      .Bind(account.id)
      .Bind(now)
      .Run();
  {
    Query query(*lease,
                "INSERT INTO mail_queue (account_id, sender, recipient, subject, body, due_at, "
                "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    query.Bind(account.id).Bind(mail.from).Bind(mail.to).Bind(mail.subject).Bind(mail.body);
    query.Bind(now).Bind(code.expiresAt).Run();
  }
  transaction.Commit();
  return CodeRequest::Queued;
}

bool LoginCodeStore::CountRequest(const std::string& clientAddress, std::int64_t now,
                                     const CodeMailLimits& limits) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  PruneCodeCounts(*lease, now, limits);
  bool counted = CountClientRequest(*lease, clientAddress, now, limits);
  transaction.Commit();
  return counted;
}

CodeCheck LoginCodeStore::Check(const std::string& address, std::int64_t now, int maxAttempts,
                                        const std::function<bool(const LoginCode&)>& matches) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  // Codes are kept under the address as registered; the one posted may be spelt otherwise.
  std::string email;
  {
    Query query(*lease, "SELECT email FROM accounts WHERE email_key = ?");
    query.Bind(EmailKey(address));
    if (!query.Step()) {
      transaction.Commit();
      return CodeCheck::NoValidCode;
    }
    email = query.Text(0);
  }
  Query(*lease, "DELETE FROM login_codes WHERE email = ? AND expires_at <= ?").Bind(email).Bind(now).Run();
  std::vector<LoginCode> live;
  {
    Query query(*lease,
                "SELECT salt, hash, expires_at, attempts FROM login_codes WHERE email = ? "
                "ORDER BY id DESC");
    query.Bind(email);
    while (query.Step()) {
      live.push_back(LoginCode{query.Bytes(0), query.Bytes(1), query.Int(2), static_cast<int>(query.Int(3))});
    }
  }
  int failures = 0;
  bool matched = false;
  for (const auto& stored : live) {
    failures = std::max(failures, stored.attempts);
    if (!matched && matches(stored)) matched = true;
  }

  auto removeCodes = [&] { Query(*lease, "DELETE FROM login_codes WHERE email = ?").Bind(email).Run(); };
  CodeCheck result;
  if (live.empty()) {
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
    Query(*lease, "UPDATE login_codes SET attempts = ? WHERE email = ?").Bind(failures + 1).Bind(email).Run();
    result = CodeCheck::Rejected;
  }
  transaction.Commit();
  return result;
}

std::unique_ptr<server::LoginCodeStore> MakeLoginCodeStore(Pool& pool) { return std::make_unique<LoginCodeStore>(pool); }

}  // namespace kivora::server::sqlite
