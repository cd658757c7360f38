/*
 * Keeps the console's staff accounts, their browser sessions, failed sign-ins and the audit log in
 * SQLite. Invite stores the hash of a set-up link, FindByLink checks it, and CompleteSetUp trades
 * it for a password hash. FindCredentials hands that hash out without comparing it, which is left
 * to the caller, as is acting on the numbers from CountFailures. A session starts with
 * StartSession, is renewed by UseSession, and ends by EndSession, by idling, by a completed set-up
 * or with its account. Staff are looked up by EmailKey, so the spelling of an address in upper or
 * lower case does not matter.
 */
#include "server/sqlite/sqlite_stores.hpp"

namespace kivora::server::sqlite {
namespace {

class StaffStore final : public server::StaffStore {
 public:
  explicit StaffStore(Pool& pool) : pool_(pool) {}
  StaffMember Invite(const std::string& email, StaffRole role, const std::vector<unsigned char>& linkHash,
                     std::int64_t linkExpiresAt, std::int64_t now) override;
  std::optional<StaffMember> FindByLink(const std::vector<unsigned char>& linkHash, std::int64_t now) override;
  std::optional<StaffMember> CompleteSetUp(const std::vector<unsigned char>& linkHash,
                                           const std::string& passwordHash, std::int64_t now) override;
  std::optional<std::pair<StaffMember, std::string>> FindCredentials(const std::string& email) override;
  std::optional<StaffMember> Find(const std::string& email) override;
  std::vector<StaffMember> List() override;
  bool SetRole(const std::string& email, StaffRole role) override;
  bool Remove(const std::string& email) override;
  StaffSignInFailures CountFailures(const std::string& email, const std::string& client,
                                    std::int64_t since) override;
  void RecordFailure(const std::string& email, const std::string& client, std::int64_t now,
                     std::int64_t forgetBefore) override;
  void ClearFailures(const std::string& email, const std::string& client) override;
  bool StartSession(std::int64_t staffId, const std::vector<unsigned char>& tokenHash, const std::string& formToken,
                    std::int64_t now, std::int64_t idleSince) override;
  std::optional<StaffSession> UseSession(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                         std::int64_t idleSince) override;
  void EndSession(const std::vector<unsigned char>& tokenHash) override;
  void Audit(const std::string& staffEmail, const std::string& action, const std::string& detail,
             std::int64_t now) override;
  std::vector<AuditEntry> ListAudit(std::size_t limit, std::int64_t beforeId) override;

 private:
  Pool& pool_;
};

// The columns every member query selects first, in this order.
#define KIVORA_STAFF_COLUMNS "staff.id, staff.email, staff.role, staff.password_hash <> '', staff.created_at"

// Expects KIVORA_STAFF_COLUMNS at positions 0 to 4; a query that needs more adds its own columns
// from 5 on. A role name that StaffRoleFromName does not know is read as Editor, so the row still
// loads. Column 3 only tells whether a password hash is set, which keeps the hash itself out of
// StaffMember.
StaffMember ReadMember(Query& query) {
  return StaffMember{query.Int(0), query.Text(1), StaffRoleFromName(query.Text(2)).value_or(StaffRole::Editor),
                     query.Int(3) != 0, query.Int(4)};
}

}  // namespace

StaffMember StaffStore::Invite(const std::string& email, StaffRole role, const std::vector<unsigned char>& linkHash,
                               std::int64_t linkExpiresAt, std::int64_t now) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  {
    // Inviting an address already on file replaces its role and link, so an earlier link stops
    // working. The id, the address as first spelled, the creation time and the password hash stay,
    // and the old password hash remains until CompleteSetUp overwrites it.
    Query query(*lease,
                "INSERT INTO staff (email, email_key, role, link_hash, link_expires_at, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (email_key) DO UPDATE SET role = excluded.role, "
                "link_hash = excluded.link_hash, link_expires_at = excluded.link_expires_at");
    query.Bind(email).Bind(EmailKey(email)).Bind(StaffRoleName(role)).BindBlob(linkHash).Bind(linkExpiresAt).Bind(now);
    query.Run();
  }
  StaffMember member;
  {
    // Read back rather than built from the arguments, because after a conflict the row keeps its
    // own id, spelling, creation time and password state.
    Query query(*lease, "SELECT " KIVORA_STAFF_COLUMNS " FROM staff WHERE email_key = ?");
    query.Bind(EmailKey(email));
    if (query.Step()) member = ReadMember(query);
  }
  transaction.Commit();
  return member;
}

std::optional<StaffMember> StaffStore::FindByLink(const std::vector<unsigned char>& linkHash, std::int64_t now) {
  // Accounts without a pending link hold an empty link_hash, so an empty argument must not reach
  // the comparison.
  if (linkHash.empty()) return std::nullopt;
  auto lease = pool_.Acquire();
  // A link ends at its expiry second: one that expires at 500 is found at 499 and no longer at
  // 500.
  Query query(*lease, "SELECT " KIVORA_STAFF_COLUMNS " FROM staff WHERE link_hash = ? AND link_expires_at > ?");
  query.BindBlob(linkHash).Bind(now);
  if (!query.Step()) return std::nullopt;
  return ReadMember(query);
}

// Looks up the link and uses it up in one write transaction. The update empties link_hash, so a
// second call with the same link finds no member and returns nullopt.
std::optional<StaffMember> StaffStore::CompleteSetUp(const std::vector<unsigned char>& linkHash,
                                                     const std::string& passwordHash, std::int64_t now) {
  if (linkHash.empty()) return std::nullopt;
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  std::optional<StaffMember> member;
  {
    Query query(*lease, "SELECT " KIVORA_STAFF_COLUMNS " FROM staff WHERE link_hash = ? AND link_expires_at > ?");
    query.BindBlob(linkHash).Bind(now);
    if (query.Step()) member = ReadMember(query);
  }
  // Leaves without a commit; nothing has been written by this point.
  if (!member) return std::nullopt;
  Query(*lease, "UPDATE staff SET password_hash = ?, link_hash = x'', link_expires_at = 0 WHERE id = ?")
      .Bind(passwordHash)
      .Bind(member->id)
      .Run();
  // After a repeated invitation the member may still have sessions from before the new password;
  // these end here, so each browser has to sign in again.
  Query(*lease, "DELETE FROM staff_sessions WHERE staff_id = ?").Bind(member->id).Run();
  transaction.Commit();
  // The member was read before the update, when the flag could still be false.
  member->passwordSet = true;
  return member;
}

std::optional<std::pair<StaffMember, std::string>> StaffStore::FindCredentials(const std::string& email) {
  auto lease = pool_.Acquire();
  // The hash follows the five shared columns, hence position 5 below.
  Query query(*lease, "SELECT " KIVORA_STAFF_COLUMNS ", staff.password_hash FROM staff WHERE email_key = ?");
  query.Bind(EmailKey(email));
  if (!query.Step()) return std::nullopt;
  return std::make_pair(ReadMember(query), query.Text(5));
}

std::optional<StaffMember> StaffStore::Find(const std::string& email) {
  auto found = FindCredentials(email);
  if (!found) return std::nullopt;
  return found->first;
}

std::vector<StaffMember> StaffStore::List() {
  auto lease = pool_.Acquire();
  Query query(*lease, "SELECT " KIVORA_STAFF_COLUMNS " FROM staff ORDER BY email_key");
  std::vector<StaffMember> members;
  while (query.Step()) members.push_back(ReadMember(query));
  return members;
}

bool StaffStore::SetRole(const std::string& email, StaffRole role) {
  auto lease = pool_.Acquire();
  Query(*lease, "UPDATE staff SET role = ? WHERE email_key = ?").Bind(StaffRoleName(role)).Bind(EmailKey(email)).Run();
  // email_key is unique, so the count is 0 or 1. SQLite counts a matched row even if the role was
  // the same already, so false means that no such account exists.
  return (*lease).Changes() == 1;
}

bool StaffStore::Remove(const std::string& email) {
  auto lease = pool_.Acquire();
  // The sessions go with the account (ON DELETE CASCADE), in the same statement.
  Query(*lease, "DELETE FROM staff WHERE email_key = ?").Bind(EmailKey(email)).Run();
  // SQLite's change count leaves out rows removed by a cascade, so a member with open sessions
  // still gives 1.
  return (*lease).Changes() == 1;
}

// The second number includes the first. If one client failed twice for one address and once for
// another since the given time, asking about the first address gives forAddressFromClient 2 and
// fromClient 3.
StaffSignInFailures StaffStore::CountFailures(const std::string& email, const std::string& client,
                                              std::int64_t since) {
  auto lease = pool_.Acquire();
  StaffSignInFailures failures;
  {
    Query query(*lease,
                "SELECT COUNT(*) FROM staff_sign_in_failures WHERE email_key = ? AND client = ? AND failed_at >= ?");
    query.Bind(EmailKey(email)).Bind(client).Bind(since);
    if (query.Step()) failures.forAddressFromClient = static_cast<int>(query.Int(0));
  }
  {
    Query query(*lease, "SELECT COUNT(*) FROM staff_sign_in_failures WHERE client = ? AND failed_at >= ?");
    query.Bind(client).Bind(since);
    if (query.Step()) failures.fromClient = static_cast<int>(query.Int(0));
  }
  return failures;
}

void StaffStore::RecordFailure(const std::string& email, const std::string& client, std::int64_t now,
                               std::int64_t forgetBefore) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  // Sweeps old failures of all addresses and clients, which bounds the table. A forgetBefore later
  // than the since given to CountFailures would remove failures that should still count.
  Query(*lease, "DELETE FROM staff_sign_in_failures WHERE failed_at < ?").Bind(forgetBefore).Run();
  Query(*lease, "INSERT INTO staff_sign_in_failures (email_key, client, failed_at) VALUES (?, ?, ?)")
      .Bind(EmailKey(email))
      .Bind(client)
      .Bind(now)
      .Run();
  transaction.Commit();
}

// Clears this pair only: the client's failures for other addresses still count in fromClient, and
// other clients' failures for this address stay too.
void StaffStore::ClearFailures(const std::string& email, const std::string& client) {
  auto lease = pool_.Acquire();
  Query(*lease, "DELETE FROM staff_sign_in_failures WHERE email_key = ? AND client = ?")
      .Bind(EmailKey(email))
      .Bind(client)
      .Run();
}

bool StaffStore::StartSession(std::int64_t staffId, const std::vector<unsigned char>& tokenHash,
                              const std::string& formToken, std::int64_t now, std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  Query(*lease, "DELETE FROM staff_sessions WHERE last_used_at < ?").Bind(idleSince).Run();
  {
    // Selecting from staff inserts nothing if the account has been removed in the meantime, so the
    // caller gets false.
    Query query(*lease,
                "INSERT INTO staff_sessions (staff_id, token_hash, form_token, created_at, last_used_at) "
                "SELECT id, ?, ?, ?, ? FROM staff WHERE id = ?");
    query.BindBlob(tokenHash).Bind(formToken).Bind(now).Bind(now).Bind(staffId).Run();
  }
  const bool started = (*lease).Changes() == 1;
  transaction.Commit();
  return started;
}

std::optional<StaffSession> StaffStore::UseSession(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                                   std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  std::optional<StaffSession> session;
  {
    // The member is joined in afresh on each use, so a role changed by SetRole applies from the
    // session's next request without a new sign-in.
    Query query(*lease,
                "SELECT " KIVORA_STAFF_COLUMNS ", staff_sessions.id, staff_sessions.form_token, "
                "staff_sessions.last_used_at FROM staff_sessions JOIN staff ON staff.id = staff_sessions.staff_id "
                "WHERE staff_sessions.token_hash = ?");
    query.BindBlob(tokenHash);
    if (query.Step()) session = StaffSession{query.Int(5), ReadMember(query), query.Text(6), query.Int(7)};
  }
  if (!session) return std::nullopt;
  // An idle session is deleted as soon as it is presented, without waiting for the sweep in
  // StartSession.
  if (session->lastUsedAt < idleSince) {
    Query(*lease, "DELETE FROM staff_sessions WHERE id = ?").Bind(session->id).Run();
    return std::nullopt;
  }
  // The last use moves in steps of this interval to spare writes, so a session can count as idle
  // earlier than its real last use implies, by less than one step.
  if (now - session->lastUsedAt >= kSessionUseResolutionSeconds) {
    Query(*lease, "UPDATE staff_sessions SET last_used_at = ? WHERE id = ?").Bind(now).Bind(session->id).Run();
    session->lastUsedAt = now;
  }
  return session;
}

// A hash that matches no session deletes nothing and is not reported.
void StaffStore::EndSession(const std::vector<unsigned char>& tokenHash) {
  auto lease = pool_.Acquire();
  Query(*lease, "DELETE FROM staff_sessions WHERE token_hash = ?").BindBlob(tokenHash).Run();
}

// The address is stored as plain text with no reference to staff, so entries outlive the account
// they name.
void StaffStore::Audit(const std::string& staffEmail, const std::string& action, const std::string& detail,
                       std::int64_t now) {
  auto lease = pool_.Acquire();
  Query(*lease, "INSERT INTO audit_log (at, staff_email, action, detail) VALUES (?, ?, ?, ?)")
      .Bind(now)
      .Bind(staffEmail)
      .Bind(action)
      .Bind(detail)
      .Run();
}

// Pages backwards by id, newest first, with beforeId 0 for the first page. With ids 1 to 5 and a
// limit of 2, passing 0 gives 5 and 4, passing 4 gives 3 and 2, and passing 2 gives 1.
std::vector<AuditEntry> StaffStore::ListAudit(std::size_t limit, std::int64_t beforeId) {
  auto lease = pool_.Acquire();
  Query query(*lease,
              "SELECT id, at, staff_email, action, detail FROM audit_log WHERE (? = 0 OR id < ?) "
              "ORDER BY id DESC LIMIT ?");
  query.Bind(beforeId).Bind(beforeId).Bind(static_cast<std::int64_t>(limit));
  std::vector<AuditEntry> entries;
  while (query.Step()) {
    entries.push_back(AuditEntry{query.Int(0), query.Int(1), query.Text(2), query.Text(3), query.Text(4)});
  }
  return entries;
}

std::unique_ptr<server::StaffStore> MakeStaffStore(Pool& pool) { return std::make_unique<StaffStore>(pool); }

}  // namespace kivora::server::sqlite
