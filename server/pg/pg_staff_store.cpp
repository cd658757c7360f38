/*
 * Holds staff accounts with their set-up links, sign-in failures, sessions and audit log. Invite
 * stores a link hash, which CompleteSetUp exchanges for a password hash; FindCredentials then
 * serves sign-in, with the failure methods counting wrong attempts, and StartSession and
 * UseSession carry the signed-in member from request to request. Member queries share one column
 * list, which ReadMember reads by position. Times and cutoffs come from the caller, and methods
 * that must change several things together do so in one transaction.
 */
#include "server/pg/pg_stores.hpp"
#include "server/pg/transaction.hpp"

namespace kivora::server::pg {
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
#define KIVORA_STAFF_COLUMNS \
  "staff.id, staff.email, staff.role, (staff.password_hash <> '')::int4, staff.created_at"

// Expects the shared column list at indexes 0 to 4, so a query that adds columns of its own finds
// them from index 5 on. Column 3 is 1 or 0 for whether a password is set, which keeps the hash
// itself out of the member. A role name that is not recognised reads as Editor.
StaffMember ReadMember(const Result& rows, int row) {
  return StaffMember{rows.Int(row, 0), rows.Text(row, 1),
                     StaffRoleFromName(rows.Text(row, 2)).value_or(StaffRole::Editor), rows.Int(row, 3) != 0,
                     rows.Int(row, 4)};
}

// For queries that match one member at most; no row becomes nullopt.
std::optional<StaffMember> FirstMember(const Result& rows) {
  if (rows.Rows() == 0) return std::nullopt;
  return ReadMember(rows, 0);
}

}  // namespace

StaffMember StaffStore::Invite(const std::string& email, StaffRole role, const std::vector<unsigned char>& linkHash,
                               std::int64_t linkExpiresAt, std::int64_t now) {
  auto lease = pool_.Acquire();
  // Inviting an email that is already there replaces its role and link but keeps its id, password
  // and creation time, so the member can go on signing in with the old password until the new link
  // is used. The earlier link stops working, since a row holds one link hash. Insert and update
  // both return the row, so reading row 0 below is sound.
  auto rows = lease->Run(
      "INSERT INTO staff (email, email_key, role, link_hash, link_expires_at, created_at) "
      "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (email_key) DO UPDATE SET role = excluded.role, "
      "link_hash = excluded.link_hash, link_expires_at = excluded.link_expires_at RETURNING " KIVORA_STAFF_COLUMNS,
      Params()
          .Text(email)
          .Text(EmailKey(email))
          .Text(StaffRoleName(role))
          .Bytes(AsBytes(linkHash))
          .Int(linkExpiresAt)
          .Int(now));
  return ReadMember(rows, 0);
}

std::optional<StaffMember> StaffStore::FindByLink(const std::vector<unsigned char>& linkHash, std::int64_t now) {
  // CompleteSetUp leaves an empty hash on a spent link, so an empty argument must not reach the
  // comparison.
  if (linkHash.empty()) return std::nullopt;
  auto lease = pool_.Acquire();
  // The expiry second is already too late: a link expiring at 500 is found at 499 but not at 500.
  // Looking a link up does not spend it.
  return FirstMember(
      lease->Run("SELECT " KIVORA_STAFF_COLUMNS " FROM staff WHERE link_hash = $1 AND link_expires_at > $2",
                 Params().Bytes(AsBytes(linkHash)).Int(now)));
}

std::optional<StaffMember> StaffStore::CompleteSetUp(const std::vector<unsigned char>& linkHash,
                                                     const std::string& passwordHash, std::int64_t now) {
  if (linkHash.empty()) return std::nullopt;
  auto lease = pool_.Acquire();
  // The new password and the end of the old sessions must be committed together.
  Transaction transaction(*lease);
  // The row lock makes a link good for one set-up however many instances are asked at once.
  auto member = FirstMember(lease->Run(
      "UPDATE staff SET password_hash = $1, link_hash = ''::bytea, link_expires_at = 0 "
      "WHERE link_hash = $2 AND link_expires_at > $3 RETURNING " KIVORA_STAFF_COLUMNS,
      Params().Text(passwordHash).Bytes(AsBytes(linkHash)).Int(now)));
  // No row matched, so there is nothing to commit: the link is unknown, expired or already spent.
  if (!member) return std::nullopt;
  // Sessions started under an earlier password end here, so whoever held one has to sign in with
  // the new password.
  lease->Run("DELETE FROM staff_sessions WHERE staff_id = $1", Params().Int(member->id));
  transaction.Commit();
  return member;
}

std::optional<std::pair<StaffMember, std::string>> StaffStore::FindCredentials(const std::string& email) {
  auto lease = pool_.Acquire();
  // The password hash follows the five shared columns, hence index 5 below. A member who has not
  // finished set-up is returned too, with an empty hash, so the caller has to handle that case.
  auto rows = lease->Run("SELECT " KIVORA_STAFF_COLUMNS ", staff.password_hash FROM staff WHERE email_key = $1",
                         Params().Text(EmailKey(email)));
  if (rows.Rows() == 0) return std::nullopt;
  return std::make_pair(ReadMember(rows, 0), rows.Text(0, 5));
}

std::optional<StaffMember> StaffStore::Find(const std::string& email) {
  // Shares the credentials query and drops the hash.
  auto found = FindCredentials(email);
  if (!found) return std::nullopt;
  return found->first;
}

std::vector<StaffMember> StaffStore::List() {
  auto lease = pool_.Acquire();
  auto rows = lease->Run("SELECT " KIVORA_STAFF_COLUMNS " FROM staff ORDER BY email_key");
  std::vector<StaffMember> members;
  for (int row = 0; row < rows.Rows(); ++row) members.push_back(ReadMember(rows, row));
  return members;
}

bool StaffStore::SetRole(const std::string& email, StaffRole role) {
  auto lease = pool_.Acquire();
  // email_key is unique, so one row changes at most. Setting the role a member already has still
  // counts as one, so false means that there is no such member. Open sessions pick up the new role
  // at their next use, because UseSession reads it from staff.
  return lease->Run("UPDATE staff SET role = $1 WHERE email_key = $2",
                    Params().Text(StaffRoleName(role)).Text(EmailKey(email)))
             .Affected() == 1;
}

bool StaffStore::Remove(const std::string& email) {
  auto lease = pool_.Acquire();
  // The sessions go with the account (ON DELETE CASCADE), in the same statement.
  return lease->Run("DELETE FROM staff WHERE email_key = $1", Params().Text(EmailKey(email))).Affected() == 1;
}

StaffSignInFailures StaffStore::CountFailures(const std::string& email, const std::string& client,
                                              std::int64_t since) {
  auto lease = pool_.Acquire();
  // Both counts look at this client alone, from `since` on: first its failures for this email,
  // then its failures for whatever email. A client with 2 failures for one address and 3 for
  // another gives 2 and 5 when asked about the first.
  auto rows = lease->Run(
      "SELECT COUNT(*) FILTER (WHERE email_key = $1), COUNT(*) FROM staff_sign_in_failures "
      "WHERE client = $2 AND failed_at >= $3",
      Params().Text(EmailKey(email)).Text(client).Int(since));
  return StaffSignInFailures{static_cast<int>(rows.Int(0, 0)), static_cast<int>(rows.Int(0, 1))};
}

void StaffStore::RecordFailure(const std::string& email, const std::string& client, std::int64_t now,
                               std::int64_t forgetBefore) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Prunes old failures of all clients, not just this one. `forgetBefore` must not be later than
  // the `since` given to CountFailures, or failures that should still count are gone.
  lease->Run("DELETE FROM staff_sign_in_failures WHERE failed_at < $1", Params().Int(forgetBefore));
  lease->Run("INSERT INTO staff_sign_in_failures (email_key, client, failed_at) VALUES ($1, $2, $3)",
             Params().Text(EmailKey(email)).Text(client).Int(now));
  transaction.Commit();
}

void StaffStore::ClearFailures(const std::string& email, const std::string& client) {
  auto lease = pool_.Acquire();
  // Clears this pair only. The client's failures for other emails stay in its total, so counts of
  // 2 and 5 become 0 and 3.
  lease->Run("DELETE FROM staff_sign_in_failures WHERE email_key = $1 AND client = $2",
             Params().Text(EmailKey(email)).Text(client));
}

bool StaffStore::StartSession(std::int64_t staffId, const std::vector<unsigned char>& tokenHash,
                              const std::string& formToken, std::int64_t now, std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Sweeps idle sessions of all staff with the same cutoff rule as UseSession, so rows that nobody
  // comes back to do not pile up.
  lease->Run("DELETE FROM staff_sessions WHERE last_used_at < $1", Params().Int(idleSince));
  // Selecting from staff means that a member removed since the password check gets no session and
  // a false result, not a foreign key error.
  auto started = lease->Run(
      "INSERT INTO staff_sessions (staff_id, token_hash, form_token, created_at, last_used_at) "
      "SELECT id, $1, $2, $3, $3 FROM staff WHERE id = $4",
      Params().Bytes(AsBytes(tokenHash)).Text(formToken).Int(now).Int(staffId));
  transaction.Commit();
  return started.Affected() == 1;
}

std::optional<StaffSession> StaffStore::UseSession(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                                   std::int64_t idleSince) {
  auto lease = pool_.Acquire();
  // The join reads the member afresh on each use, so a changed role applies to sessions already
  // open. The session's own columns start at index 5.
  auto rows = lease->Run(
      "SELECT " KIVORA_STAFF_COLUMNS ", staff_sessions.id, staff_sessions.form_token, staff_sessions.last_used_at "
      "FROM staff_sessions JOIN staff ON staff.id = staff_sessions.staff_id WHERE staff_sessions.token_hash = $1",
      Params().Bytes(AsBytes(tokenHash)));
  if (rows.Rows() == 0) return std::nullopt;
  StaffSession session{rows.Int(0, 5), ReadMember(rows, 0), rows.Text(0, 6), rows.Int(0, 7)};
  // A session last used exactly at idleSince is still good; an older one is deleted on sight and
  // reported as not found.
  if (session.lastUsedAt < idleSince) {
    lease->Run("DELETE FROM staff_sessions WHERE id = $1", Params().Int(session.id));
    return std::nullopt;
  }
  // Writes only once the stored time is old enough, to spare a write per request. The condition on
  // last_used_at keeps a later time that another instance has stored meanwhile.
  if (now - session.lastUsedAt >= kSessionUseResolutionSeconds) {
    lease->Run("UPDATE staff_sessions SET last_used_at = $1 WHERE id = $2 AND last_used_at < $1",
               Params().Int(now).Int(session.id));
    session.lastUsedAt = now;
  }
  return session;
}

void StaffStore::EndSession(const std::vector<unsigned char>& tokenHash) {
  auto lease = pool_.Acquire();
  // A token hash with no session deletes nothing, so signing out twice does no harm.
  lease->Run("DELETE FROM staff_sessions WHERE token_hash = $1", Params().Bytes(AsBytes(tokenHash)));
}

void StaffStore::Audit(const std::string& staffEmail, const std::string& action, const std::string& detail,
                       std::int64_t now) {
  auto lease = pool_.Acquire();
  // The actor is stored as the email text given, without a lookup in staff.
  lease->Run("INSERT INTO audit_log (at, staff_email, action, detail) VALUES ($1, $2, $3, $4)",
             Params().Int(now).Text(staffEmail).Text(action).Text(detail));
}

std::vector<AuditEntry> StaffStore::ListAudit(std::size_t limit, std::int64_t beforeId) {
  auto lease = pool_.Acquire();
  // Pages run from newest to oldest, and beforeId 0 asks for the first. With ids 1 to 5 and a
  // limit of 2, 0 gives 5 and 4, then 4 gives 3 and 2, then 2 gives 1. Paging by id keeps entries
  // added meanwhile from shifting later pages.
  auto rows = lease->Run(
      "SELECT id, at, staff_email, action, detail FROM audit_log WHERE ($1 = 0 OR id < $1) "
      "ORDER BY id DESC LIMIT $2",
      Params().Int(beforeId).Int(static_cast<std::int64_t>(limit)));
  std::vector<AuditEntry> entries;
  for (int row = 0; row < rows.Rows(); ++row) {
    entries.push_back(
        AuditEntry{rows.Int(row, 0), rows.Int(row, 1), rows.Text(row, 2), rows.Text(row, 3), rows.Text(row, 4)});
  }
  return entries;
}

std::unique_ptr<server::StaffStore> MakeStaffStore(Pool& pool) { return std::make_unique<StaffStore>(pool); }

}  // namespace kivora::server::pg
