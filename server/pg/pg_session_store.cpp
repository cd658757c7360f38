/*
 * Keeps account sessions as rows of the sessions table, found again by the hash of their token.
 * Create sweeps out idle rows and adds one, Use turns a token hash into a live session and
 * refreshes its last use, and List and Revoke work by email. The caller supplies the clock and the
 * idle cutoff, and a connection is leased from the pool for the length of a call.
 */
#include "server/pg/pg_stores.hpp"
#include "server/pg/transaction.hpp"

namespace kivora::server::pg {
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

// Reads columns by position, so the SELECTs in Use and List must both keep the order id, email
// key, token hash, created, last used.
std::vector<PatientSession> ReadSessions(const Result& rows) {
  std::vector<PatientSession> sessions;
  for (int row = 0; row < rows.Rows(); ++row) {
    sessions.push_back(PatientSession{rows.Int(row, 0), rows.Text(row, 1), ToVector(rows.Bytes(row, 2)),
                                      rows.Int(row, 3), rows.Int(row, 4)});
  }
  return sessions;
}

}  // namespace

bool SessionStore::Create(const std::string& email, const std::vector<unsigned char>& tokenHash, std::int64_t now,
                          std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Rows that another transaction has locked are passed over, so sign-ins sweeping at once do not
  // wait for each other; a later sweep takes what was skipped.
  lease->Run(
      "DELETE FROM sessions WHERE id IN (SELECT id FROM sessions WHERE last_used_at < $1 FOR UPDATE SKIP LOCKED)",
      Params().Int(idleSince));
  // Inserting from a SELECT makes an unknown email add no row, so the result is false rather than
  // an error. The sweep is committed either way.
  auto created = lease->Run(
      "INSERT INTO sessions (account_id, token_hash, created_at, last_used_at) "
      "SELECT id, $1, $2, $2 FROM accounts WHERE email_key = $3",
      Params().Bytes(AsBytes(tokenHash)).Int(now).Text(EmailKey(email)));
  transaction.Commit();
  return created.Affected() == 1;
}

std::optional<PatientSession> SessionStore::Use(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                                std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  auto found = ReadSessions(lease->Run(
      "SELECT sessions.id, accounts.email_key, sessions.token_hash, sessions.created_at, sessions.last_used_at "
      "FROM sessions JOIN accounts ON accounts.id = sessions.account_id WHERE sessions.token_hash = $1",
      Params().Bytes(AsBytes(tokenHash))));
  if (found.empty()) return std::nullopt;
  PatientSession session = std::move(found.front());
  // The cutoff itself is still live: with idleSince 1000, a last use at 999 ends the session and
  // one at 1000 does not.
  if (session.lastUsedAt < idleSince) {
    lease->Run("DELETE FROM sessions WHERE id = $1", Params().Int(session.id));
    return std::nullopt;
  }
  // Saves a write on each request. The stored time may therefore lag the real last use by just
  // under this resolution, and a session can go idle that much early.
  if (now - session.lastUsedAt >= kSessionUseResolutionSeconds) {
    // Never moved back by an instance whose clock is behind another's.
    lease->Run("UPDATE sessions SET last_used_at = $1 WHERE id = $2 AND last_used_at < $1",
               Params().Int(now).Int(session.id));
    session.lastUsedAt = now;
  }
  return session;
}

std::vector<PatientSession> SessionStore::List(const std::string& email) {
  auto lease = pool_.Acquire();
  return ReadSessions(lease->Run(
      "SELECT sessions.id, accounts.email_key, sessions.token_hash, sessions.created_at, sessions.last_used_at "
      "FROM sessions JOIN accounts ON accounts.id = sessions.account_id WHERE accounts.email_key = $1 "
      "ORDER BY sessions.id",
      Params().Text(EmailKey(email))));
}

int SessionStore::Revoke(const std::string& email) {
  auto lease = pool_.Acquire();
  // An unknown email and an account without sessions both give 0.
  auto revoked = lease->Run(
      "DELETE FROM sessions WHERE account_id IN (SELECT id FROM accounts WHERE email_key = $1)",
      Params().Text(EmailKey(email)));
  return static_cast<int>(revoked.Affected());
}

std::unique_ptr<server::SessionStore> MakeSessionStore(Pool& pool) { return std::make_unique<SessionStore>(pool); }

}  // namespace kivora::server::pg
