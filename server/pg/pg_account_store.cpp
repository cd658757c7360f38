/*
 * Stores accounts in PostgreSQL, one leased connection per call. Lookups and updates go by
 * EmailKey(email), while the address itself is stored as given. Registration also counts recent
 * sign-ups, under a lock held for its transaction, so that the check and the insert act as one
 * step across instances. LockFor is defined outside the unnamed namespaces and so can serve other
 * code of this layer.
 */
#include "server/pg/pg_stores.hpp"
#include "server/pg/transaction.hpp"

#include <ctime>

namespace kivora::server::pg {
namespace {

class AccountStore final : public server::AccountStore {
 public:
  explicit AccountStore(Pool& pool) : pool_(pool) {}
  bool Create(const Account& account) override;
  AccountRegistration Register(const Account& account, const std::string& clientAddress, std::int64_t now,
                               const RegistrationLimits& limits) override;
  std::optional<Account> Find(const std::string& email) override;
  bool UpdateProfile(const std::string& email, const ProfileEdit& edit) override;
  bool UpdateIdList(const std::string& email, IdList list, const std::string& value) override;
  std::int64_t Count() override;

 private:
  // Borrowed: the pool has to outlive the store.
  Pool& pool_;
};

}  // namespace

namespace {

// Reads by position, so the order here must match the SELECT list in Find; a change to one needs
// the other. NULL columns come out as "" or 0.
Account ReadAccount(const Result& row) {
  Account account;
  account.id = row.Int(0, 0);
  account.language = row.Text(0, 1);
  account.firstName = row.Text(0, 2);
  account.lastName = row.Text(0, 3);
  account.phone = row.Text(0, 4);
  account.email = row.Text(0, 5);
  account.agree = row.Text(0, 6);
  account.favorites = row.Text(0, 7);
  account.deleted = row.Text(0, 8);
  account.bloodgroup = row.Text(0, 9);
  account.allergies = row.Text(0, 10);
  account.creationDate = row.Text(0, 11);
  account.codeSignedIn = row.Int(0, 12) != 0;
  return account;
}

}  // namespace

// The lock lasts until the transaction ends, so the caller must have one open; outside it the lock
// would be gone once the statement finished. The cast is needed because Int binds an int8 and the
// two-key form takes int4. Keys whose hashes collide merely wait for each other.
void LockFor(Connection& connection, LockSpace space, std::string_view key) {
  connection.Run("SELECT pg_advisory_xact_lock($1::int4, hashtext($2))",
                 Params().Int(static_cast<int>(space)).Text(key));
}

namespace {

bool InsertAccount(Connection& connection, const Account& account) {
  auto result = connection.Run(
      "INSERT INTO accounts (email, email_key, language, first_name, last_name, phone, agree, creation_date, "
      "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT DO NOTHING",
      Params()
          .Text(account.email)
          .Text(EmailKey(account.email))
          .Text(account.language)
          .Text(account.firstName)
          .Text(account.lastName)
          .Text(account.phone)
          .Text(account.agree)
          .Text(account.creationDate)
          .Int(static_cast<std::int64_t>(std::time(nullptr))));
  // A conflict inserts nothing and gives 0 instead of an error, which would abort the transaction
  // Register is in.
  return result.Affected() == 1;
}

}  // namespace

// Applies no limits and leaves no row in registrations.
bool AccountStore::Create(const Account& account) {
  auto lease = pool_.Acquire();
  return InsertAccount(*lease, account);
}

AccountRegistration AccountStore::Register(const Account& account, const std::string& clientAddress,
                                           std::int64_t now, const RegistrationLimits& limits) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Registrations are few: one lock for all of them keeps the counts of every instance exact.
  LockFor(*lease, LockSpace::Registrations, "");
  // With now 1000 and a window of 600 this is 400: a row from 400 is deleted, one from 401 still
  // counts.
  const std::int64_t windowStart = now - limits.windowSeconds;
  lease->Run("DELETE FROM registrations WHERE registered_at <= $1", Params().Int(windowStart));
  auto counted = lease->Run(
      "SELECT COUNT(*), COUNT(*) FILTER (WHERE client = $1) FROM registrations WHERE registered_at > $2",
      Params().Text(clientAddress).Int(windowStart));
  AccountRegistration result;
  // A limit of 3 refuses the fourth attempt. The client's limit is tested first, so it is the
  // answer when both are reached.
  if (counted.Int(0, 1) >= limits.perClient) {
    result = AccountRegistration::ClientLimited;
  } else if (counted.Int(0, 0) >= limits.total) {
    result = AccountRegistration::TotalLimited;
  } else if (!InsertAccount(*lease, account)) {
    // No registrations row is written, so a taken address does not use up the limits.
    result = AccountRegistration::Exists;
  } else {
    lease->Run("INSERT INTO registrations (client, registered_at) VALUES ($1, $2)",
               Params().Text(clientAddress).Int(now));
    result = AccountRegistration::Created;
  }
  // Refusals commit too, which keeps the removal of expired rows and releases the lock.
  transaction.Commit();
  return result;
}

std::optional<Account> AccountStore::Find(const std::string& email) {
  auto lease = pool_.Acquire();
  auto result = lease->Run(
      "SELECT id, language, first_name, last_name, phone, email, agree, favorites, deleted, bloodgroup, "
      "allergies, creation_date, code_signed_in FROM accounts WHERE email_key = $1",
      Params().Text(EmailKey(email)));
  if (result.Rows() == 0) return std::nullopt;
  return ReadAccount(result);
}

bool AccountStore::UpdateProfile(const std::string& email, const ProfileEdit& edit) {
  auto lease = pool_.Acquire();
  auto result = lease->Run(
      "UPDATE accounts SET language = $1, phone = $2, bloodgroup = $3, allergies = $4 WHERE email_key = $5",
      Params().Text(edit.language).Text(edit.phone).Text(edit.bloodgroup).Text(edit.allergies).Text(EmailKey(email)));
  // PostgreSQL counts matched rows even when the values stay the same, so false means no account
  // has this key.
  return result.Affected() == 1;
}

bool AccountStore::UpdateIdList(const std::string& email, IdList list, const std::string& value) {
  auto lease = pool_.Acquire();
  // A column name cannot be bound as a value, so there are two literals, which also suit Run's
  // cache by address.
  const char* sql = list == IdList::Favorites ? "UPDATE accounts SET favorites = $1 WHERE email_key = $2"
                                              : "UPDATE accounts SET deleted = $1 WHERE email_key = $2";
  return lease->Run(sql, Params().Text(value).Text(EmailKey(email))).Affected() == 1;
}

std::int64_t AccountStore::Count() {
  auto lease = pool_.Acquire();
  return lease->Run("SELECT COUNT(*) FROM accounts").Int(0, 0);
}

std::unique_ptr<server::AccountStore> MakeAccountStore(Pool& pool) { return std::make_unique<AccountStore>(pool); }

}  // namespace kivora::server::pg
