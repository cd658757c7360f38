/*
 * Keeps patients' sign-in sessions in SQLite, each tied to an account and found by the hash of its
 * token. Create adds a row and Use looks it up again and moves its last use forward, while List
 * and Revoke go by the account's address, folded with EmailKey. Sessions idle since before
 * idleSince go in two ways: Create sweeps them all, Use drops the one it was asked for. Every call
 * leases its own connection, so the pool is the only shared state.
 */
#include "server/sqlite/sqlite_stores.hpp"

namespace kivora::server::sqlite {
namespace {

class SessionStore final : public server::SessionStore {
 public:
  explicit SessionStore(Pool& pool) : pool_(pool) {}
  bool Create(const std::string& email, const std::vector<unsigned char>& tokenHash, std::int64_t now,
              std::int64_t idleSince) override;
  std::optional<PatientSession> Use(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                    std::int64_t idleSince) override;
  std::vector<PatientSession> List(const std::string& email) override;
  int Revoke(const std::string& email) override;

 private:
  Pool& pool_;
};

}  // namespace

namespace {

// Reads by position, so both SELECTs that feed it must keep the same five columns in the same
// order.
PatientSession ReadSession(Query& query) {
  return PatientSession{query.Int(0), query.Text(1), query.Bytes(2), query.Int(3), query.Int(4)};
}

}  // namespace

bool SessionStore::Create(const std::string& email, const std::vector<unsigned char>& tokenHash,
                                  std::int64_t now, std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  Query(*lease, "DELETE FROM sessions WHERE last_used_at < ?").Bind(idleSince).Run();
  {
    // Selecting the account id makes an unknown address insert no row, which gives false instead
    // of a foreign key error.
    Query query(*lease,
                "INSERT INTO sessions (account_id, token_hash, created_at, last_used_at) "
                "SELECT id, ?, ?, ? FROM accounts WHERE email_key = ?");
    query.BindBlob(tokenHash.data(), tokenHash.size()).Bind(now).Bind(now).Bind(EmailKey(email)).Run();
  }
  // Counts the insert, the latest statement, and not the sweep before it.
  const bool created = (*lease).Changes() == 1;
  transaction.Commit();
  return created;
}

std::optional<PatientSession> SessionStore::Use(const std::vector<unsigned char>& tokenHash,
                                                        std::int64_t now, std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  std::optional<PatientSession> session;
  {
    Query query(*lease,
                "SELECT sessions.id, accounts.email_key, sessions.token_hash, sessions.created_at, "
                "sessions.last_used_at FROM sessions JOIN accounts ON accounts.id = sessions.account_id "
                "WHERE sessions.token_hash = ?");
    query.BindBlob(tokenHash.data(), tokenHash.size());
    if (query.Step()) session = ReadSession(query);
  }
  if (!session) return std::nullopt;
  // The bound is strict: with idleSince 1000, a last use of 999 ends the session and 1000 keeps
  // it.
  if (session->lastUsedAt < idleSince) {
    Query(*lease, "DELETE FROM sessions WHERE id = ?").Bind(session->id).Run();
    return std::nullopt;
  }
  // Saves a write on most requests in a burst; the stored time may lag the real last use by less
  // than this interval.
  if (now - session->lastUsedAt >= kSessionUseResolutionSeconds) {
    Query(*lease, "UPDATE sessions SET last_used_at = ? WHERE id = ?").Bind(now).Bind(session->id).Run();
    session->lastUsedAt = now;
  }
  return session;
}

std::vector<PatientSession> SessionStore::List(const std::string& email) {
  auto lease = pool_.Acquire();
  Query query(*lease,
              "SELECT sessions.id, accounts.email_key, sessions.token_hash, sessions.created_at, "
              "sessions.last_used_at FROM sessions JOIN accounts ON accounts.id = sessions.account_id "
              "WHERE accounts.email_key = ? ORDER BY sessions.id");
  query.Bind(EmailKey(email));
  std::vector<PatientSession> sessions;
  while (query.Step()) sessions.push_back(ReadSession(query));
  return sessions;
}

int SessionStore::Revoke(const std::string& email) {
  auto lease = pool_.Acquire();
  Query(*lease, "DELETE FROM sessions WHERE account_id IN (SELECT id FROM accounts WHERE email_key = ?)")
      .Bind(EmailKey(email))
      .Run();
  return (*lease).Changes();
}

std::unique_ptr<server::SessionStore> MakeSessionStore(Pool& pool) { return std::make_unique<SessionStore>(pool); }

}  // namespace kivora::server::sqlite
