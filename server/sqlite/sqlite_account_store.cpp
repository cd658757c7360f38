/*
 * Keeps patient accounts in SQLite, looked up by a key derived from the email address. Each method
 * leases a connection from the shared pool and gives it back on return, so the store holds no
 * state besides the pool reference. Plain creation and rate-limited registration share one insert,
 * and the limits are counted from rows in a registrations table. The writing methods judge their
 * outcome by the number of rows the statement changed.
 */
#include "server/sqlite/sqlite_stores.hpp"

#include <ctime>

namespace kivora::server::sqlite {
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
  Pool& pool_;
};

}  // namespace

namespace {

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool InsertAccount(Connection& connection, const Account& account);

}  // namespace

namespace {

// A conflicting row makes the insert do nothing instead of failing, so the change count is 0 and
// the result false. Other errors still throw. The creation time comes from the system clock here,
// not from the time given to Register().
bool InsertAccount(Connection& connection, const Account& account) {
  Query query(connection,
              "INSERT INTO accounts (email, email_key, language, first_name, last_name, phone, agree, "
              "creation_date, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
              "ON CONFLICT DO NOTHING");
  query.Bind(account.email)
      .Bind(EmailKey(account.email))
      .Bind(account.language)
      .Bind(account.firstName)
      .Bind(account.lastName);
  query.Bind(account.phone).Bind(account.agree).Bind(account.creationDate).Bind(UnixNow());
  query.Run();
  return connection.Changes() == 1;
}

}  // namespace

bool AccountStore::Create(const Account& account) {
  auto lease = pool_.Acquire();
  return InsertAccount(*lease, account);
}

AccountRegistration AccountStore::Register(const Account& account, const std::string& clientAddress,
                                           std::int64_t now, const RegistrationLimits& limits) {
  auto lease = pool_.Acquire();
  // The write lock is held from before the count until the commit, so two registrations at once
  // cannot both see the last free place. Declared after the lease, so that a rollback runs before
  // the connection returns to the pool.
  WriteTransaction transaction(*lease);
  // With a time of 10000 and a window of 3600 the start is 6400: a row from 6400 is deleted, one
  // from 6401 still counts.
  const std::int64_t windowStart = now - limits.windowSeconds;
  Query(*lease, "DELETE FROM registrations WHERE registered_at <= ?").Bind(windowStart).Run();
  std::int64_t total = 0, fromClient = 0;
  {
    // The comparison yields 1 or 0, so the sum is the number of rows of this client. Over an empty
    // table SUM gives NULL, which COALESCE turns into 0.
    Query query(*lease, "SELECT COUNT(*), COALESCE(SUM(client = ?), 0) FROM registrations WHERE registered_at > ?");
    query.Bind(clientAddress).Bind(windowStart);
    if (query.Step()) {
      total = query.Int(0);
      fromClient = query.Int(1);
    }
  }
  AccountRegistration result;
  // The limits are the numbers allowed within a window: with perClient at 3, the third
  // registration passes and the fourth is refused. The client's own limit is tested first and wins
  // when both are reached.
  if (fromClient >= limits.perClient) {
    result = AccountRegistration::ClientLimited;
  } else if (total >= limits.total) {
    result = AccountRegistration::TotalLimited;
  } else if (!InsertAccount(*lease, account)) {
    // No registrations row is written here, so an attempt with an existing account uses up none of
    // either limit.
    result = AccountRegistration::Exists;
  } else {
    Query(*lease, "INSERT INTO registrations (client, registered_at) VALUES (?, ?)")
        .Bind(clientAddress)
        .Bind(now)
        .Run();
    result = AccountRegistration::Created;
  }
  // Refusals commit too, which keeps the removal of expired rows.
  transaction.Commit();
  return result;
}

std::optional<Account> AccountStore::Find(const std::string& email) {
  auto lease = pool_.Acquire();
  // The column numbers read below follow the order of this list, so a column added in the middle
  // shifts those after it.
  Query query(*lease,
              "SELECT id, language, first_name, last_name, phone, email, agree, favorites, "
              "deleted, bloodgroup, allergies, creation_date, code_signed_in FROM accounts WHERE email_key = ?");
  query.Bind(EmailKey(email));
  if (!query.Step()) return std::nullopt;
  Account account;
  account.id = query.Int(0);
  account.language = query.Text(1);
  account.firstName = query.Text(2);
  account.lastName = query.Text(3);
  account.phone = query.Text(4);
  account.email = query.Text(5);
  account.agree = query.Text(6);
  account.favorites = query.Text(7);
  account.deleted = query.Text(8);
  account.bloodgroup = query.Text(9);
  account.allergies = query.Text(10);
  account.creationDate = query.Text(11);
  account.codeSignedIn = query.Int(12) != 0;
  return account;
}

bool AccountStore::UpdateProfile(const std::string& email, const ProfileEdit& edit) {
  auto lease = pool_.Acquire();
  // Only the edited columns are written, so a concurrent list update is never overwritten.
  Query query(*lease,
              "UPDATE accounts SET language = ?, phone = ?, bloodgroup = ?, allergies = ? "
              "WHERE email_key = ?");
  query.Bind(edit.language).Bind(edit.phone).Bind(edit.bloodgroup).Bind(edit.allergies).Bind(EmailKey(email));
  query.Run();
  // SQLite counts a matched row even when its values stay the same, so saving an unchanged profile
  // still returns true; false means that no account has this key.
  return (*lease).Changes() == 1;
}

bool AccountStore::UpdateIdList(const std::string& email, IdList list, const std::string& value) {
  auto lease = pool_.Acquire();
  // Every list other than Favorites is written to the deleted column, so a new IdList value needs
  // its own case here.
  const char* sql = list == IdList::Favorites ? "UPDATE accounts SET favorites = ? WHERE email_key = ?"
                                              : "UPDATE accounts SET deleted = ? WHERE email_key = ?";
  Query query(*lease, sql);
  query.Bind(value).Bind(EmailKey(email));
  query.Run();
  return (*lease).Changes() == 1;
}

std::int64_t AccountStore::Count() {
  auto lease = pool_.Acquire();
  Query query(*lease, "SELECT COUNT(*) FROM accounts");
  return query.Step() ? query.Int(0) : 0;
}

std::unique_ptr<server::AccountStore> MakeAccountStore(Pool& pool) { return std::make_unique<AccountStore>(pool); }

}  // namespace kivora::server::sqlite
