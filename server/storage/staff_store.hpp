#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

// An editor publishes content; an admin also manages the staff accounts.
enum class StaffRole { Editor, Admin };

inline const char* StaffRoleName(StaffRole role) { return role == StaffRole::Admin ? "admin" : "editor"; }
inline std::optional<StaffRole> StaffRoleFromName(std::string_view name) {
  if (name == "editor") return StaffRole::Editor;
  if (name == "admin") return StaffRole::Admin;
  return std::nullopt;
}

struct StaffMember {
  std::int64_t id = 0;
  std::string email;  // as it was added; found by EmailKey
  StaffRole role = StaffRole::Editor;
  bool passwordSet = false;
  std::int64_t createdAt = 0;  // Unix seconds
};

// A signed-in browser of a staff member. Only the hash of its cookie is kept; the form token
// is no secret once a page shows it, so it is kept as it is.
struct StaffSession {
  std::int64_t id = 0;
  StaffMember member;
  std::string formToken;
  std::int64_t lastUsedAt = 0;
};

// One line of the audit log: who did what, when. The log only grows.
struct AuditEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;  // Unix seconds
  std::string staffEmail;
  std::string action;
  std::string detail;
};

// Failed sign-ins counted for one address from one client, and from that client in all.
struct StaffSignInFailures {
  int forAddressFromClient = 0;
  int fromClient = 0;
};

// The staff accounts of the console, their set-up links, sessions and sign-in failures, and the
// audit log.
class StaffStore {
 public:
  virtual ~StaffStore() = default;

  // Adds the account of `email` with a set-up link (the hash of its token) valid until
  // `linkExpiresAt`; for an address that has an account already, gives it `role` and a new link
  // in place of any older one, its password and sessions left as they are.
  virtual StaffMember Invite(const std::string& email, StaffRole role, const std::vector<unsigned char>& linkHash,
                             std::int64_t linkExpiresAt, std::int64_t now) = 0;
  // The account whose set-up link has this hash and has not expired at `now`.
  virtual std::optional<StaffMember> FindByLink(const std::vector<unsigned char>& linkHash, std::int64_t now) = 0;
  // Sets the password (its Argon2id string) of the account with that live link, ends the link
  // and every session of the account; nothing when the link is unknown or expired.
  virtual std::optional<StaffMember> CompleteSetUp(const std::vector<unsigned char>& linkHash,
                                                   const std::string& passwordHash, std::int64_t now) = 0;
  // The account of `email` and its password hash (empty before set-up).
  virtual std::optional<std::pair<StaffMember, std::string>> FindCredentials(const std::string& email) = 0;
  virtual std::optional<StaffMember> Find(const std::string& email) = 0;
  // Every account, by address.
  virtual std::vector<StaffMember> List() = 0;
  virtual bool SetRole(const std::string& email, StaffRole role) = 0;
  // Ends the account with its link and sessions at once; false when there is none.
  virtual bool Remove(const std::string& email) = 0;

  // Failed sign-ins at or after `since`.
  virtual StaffSignInFailures CountFailures(const std::string& email, const std::string& client,
                                            std::int64_t since) = 0;
  // Counts one failed sign-in; failures before `forgetBefore` are dropped on the way.
  virtual void RecordFailure(const std::string& email, const std::string& client, std::int64_t now,
                             std::int64_t forgetBefore) = 0;
  // A successful sign-in forgets that client's failures for that address.
  virtual void ClearFailures(const std::string& email, const std::string& client) = 0;

  // Starts a session of the account; sessions of any account last used before `idleSince`
  // are dropped on the way. False when the account is gone.
  virtual bool StartSession(std::int64_t staffId, const std::vector<unsigned char>& tokenHash,
                            const std::string& formToken, std::int64_t now, std::int64_t idleSince) = 0;
  // The live session with this token hash, its last use moved to `now`; an idle one is dropped.
  virtual std::optional<StaffSession> UseSession(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                                 std::int64_t idleSince) = 0;
  virtual void EndSession(const std::vector<unsigned char>& tokenHash) = 0;

  virtual void Audit(const std::string& staffEmail, const std::string& action, const std::string& detail,
                     std::int64_t now) = 0;
  // The newest `limit` entries with an id below `beforeId` (0: from the newest), newest first.
  virtual std::vector<AuditEntry> ListAudit(std::size_t limit, std::int64_t beforeId) = 0;
};

}  // namespace kivora::server
