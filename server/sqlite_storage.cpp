/*
 * Keeps accounts, sign-in codes, the mail queue, content, pictures and push notifications in one
 * SQLite file. The constructor brings the schema up to date on a first connection and then fills
 * the pool. Each storage method leases a connection and runs cached statements through Query; work
 * of several writes goes into a WriteTransaction, which rolls back unless committed. Lease,
 * transaction and query are declared in that order, so they end in reverse: statement reset,
 * transaction closed, connection handed back. A thread that holds a lease must not call another
 * storage method, since it could wait for a connection that only it can return.
 */
#include "server/sqlite_storage.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <ctime>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace kivora::server {
namespace {

// How long a statement waits for a lock held by another connection before it fails, here 5
// seconds. It lets writers queue behind one another instead of failing at once.
constexpr int kBusyTimeoutMs = 5000;

// Each entry moves the schema from its index to the next version. Entries are never edited
// once shipped; a change of schema is a new entry.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE,
  language TEXT NOT NULL,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  phone TEXT NOT NULL,
  agree TEXT NOT NULL,
  favorites TEXT NOT NULL DEFAULT '',
  deleted TEXT NOT NULL DEFAULT '',
  bloodgroup TEXT NOT NULL DEFAULT 'Bloodgroup',
  allergies TEXT NOT NULL DEFAULT '',
  creation_date TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE login_codes (
  email TEXT PRIMARY KEY REFERENCES accounts(email) ON DELETE CASCADE,
  salt BLOB NOT NULL,
  hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  language TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  picture TEXT NOT NULL
);
CREATE INDEX messages_by_language ON messages(language, id);
CREATE TABLE pharmacies (
  year INTEGER NOT NULL,
  month INTEGER NOT NULL,
  position INTEGER NOT NULL,
  field0 TEXT NOT NULL,
  field1 TEXT NOT NULL,
  field2 TEXT NOT NULL,
  field3 TEXT NOT NULL,
  PRIMARY KEY (year, month, position)
);
CREATE TABLE texts (
  page TEXT NOT NULL,
  language TEXT NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY (page, language)
);
CREATE TABLE pictures (
  folder TEXT NOT NULL,
  name TEXT NOT NULL,
  bytes BLOB NOT NULL,
  etag TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (folder, name)
);
)sql",
    // Several live codes per address, the counts behind the code mail limits, and the mail
    // queue. The failed attempts of an address are kept on each of its codes alike, so a new
    // code carries them on and they end with the last code. A pending code of version 1 moves
    // over with its attempts.
    R"sql(
CREATE TABLE login_codes_v2 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL REFERENCES accounts(email) ON DELETE CASCADE,
  salt BLOB NOT NULL,
  hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL
);
INSERT INTO login_codes_v2 (email, salt, hash, expires_at, attempts)
  SELECT email, salt, hash, expires_at, attempts FROM login_codes;
DROP TABLE login_codes;
ALTER TABLE login_codes_v2 RENAME TO login_codes;
CREATE INDEX login_codes_by_email ON login_codes(email, id);
CREATE INDEX login_codes_by_expiry ON login_codes(expires_at);
CREATE TABLE code_mails (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  mailed_at INTEGER NOT NULL
);
CREATE INDEX code_mails_by_account ON code_mails(account_id, mailed_at);
CREATE INDEX code_mails_by_time ON code_mails(mailed_at);
CREATE TABLE code_requests (
  client TEXT NOT NULL,
  requested_at INTEGER NOT NULL
);
CREATE INDEX code_requests_by_client ON code_requests(client, requested_at);
CREATE INDEX code_requests_by_time ON code_requests(requested_at);
CREATE TABLE mail_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  sender TEXT NOT NULL,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  due_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  leased_until INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL
);
CREATE INDEX mail_queue_by_due ON mail_queue(due_at);
)sql",
    // Accounts are found by a case-folded key beside the address as registered. SQLite's lower()
    // folds ASCII only, as EmailKey does. Profile photos move to their key; a photo whose key is
    // taken already (two spellings without one account) keeps its name rather than be lost.
    // Accounts whose addresses differ only in case are refused before this runs.
    R"sql(
ALTER TABLE accounts ADD COLUMN email_key TEXT;
UPDATE accounts SET email_key = lower(email);
CREATE UNIQUE INDEX accounts_by_email_key ON accounts(email_key);
UPDATE OR IGNORE pictures SET name = lower(name) WHERE folder = 'profile';
)sql",
    // The push service: devices by push application, their tags, the notifications queued for
    // them and the registration counts behind the limit per client. A notification is stored
    // once and delivered to each of its devices through a row of push_deliveries, which goes
    // when the device acknowledges it; the notification goes with its last delivery. Ids are
    // never reused (AUTOINCREMENT): a client drops ids it has seen and acknowledges by id.
    R"sql(
CREATE TABLE push_devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  app_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  UNIQUE (app_id, device_id)
);
CREATE INDEX push_devices_by_last_seen ON push_devices(last_seen);
CREATE TABLE push_tags (
  device INTEGER NOT NULL REFERENCES push_devices(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (device, key)
) WITHOUT ROWID;
CREATE INDEX push_tags_by_value ON push_tags(key, value);
CREATE TABLE push_notifications (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  app_id TEXT NOT NULL,
  body TEXT NOT NULL,
  additional_data TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX push_notifications_by_expiry ON push_notifications(expires_at);
CREATE TABLE push_deliveries (
  device INTEGER NOT NULL REFERENCES push_devices(id) ON DELETE CASCADE,
  notification INTEGER NOT NULL REFERENCES push_notifications(id) ON DELETE CASCADE,
  PRIMARY KEY (device, notification)
) WITHOUT ROWID;
CREATE INDEX push_deliveries_by_notification ON push_deliveries(notification);
CREATE TABLE push_registrations (
  client TEXT NOT NULL,
  registered_at INTEGER NOT NULL
);
CREATE INDEX push_registrations_by_client ON push_registrations(client, registered_at);
CREATE INDEX push_registrations_by_time ON push_registrations(registered_at);
)sql",
};
// Ties the list to the version: four entries take a new file from version 0 to 4, and a fifth
// entry does not compile until kSchemaVersion is 5.
static_assert(std::size(kMigrations) == SqliteStorage::kSchemaVersion);

// These words are stored in the folder column, and the third migration matches 'profile'
// literally. Changing one would cut off the pictures already filed under it.
const char* FolderKey(PictureFolder folder) {
  switch (folder) {
    case PictureFolder::Profile:
      return "profile";
    case PictureFolder::Messages:
      return "messages";
    case PictureFolder::Menu:
      return "menu";
  }
  return "";
}

// The result is stored in the page column. Every page but GeneralInfo maps to "privacy", so a
// further page needs a key of its own here or it would share that row.
const char* PageKey(TextPage page) { return page == TextPage::GeneralInfo ? "general" : "privacy"; }

// Whole seconds, used only to stamp created_at and updated_at. Methods whose rules depend on time
// take now from the caller instead, so one call works with a single time throughout.
std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// One open database handle and the statements prepared on it. Used by one thread at a time.
class SqliteConnection {
 public:
  explicit SqliteConnection(const std::filesystem::path& file) {
    // NOMUTEX turns off SQLite's own locking of the handle; the pool replaces it by giving a
    // connection to one lease at a time. CREATE makes a missing file, which then starts at schema
    // version 0.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // A failed open usually still yields a handle, which holds the message and has to be closed.
      // The text is copied first, as closing frees it.
      std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open database " + file.string() + ": " + error);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // In WAL mode readers carry on while one connection writes; there is still only one writer at
    // a time.
    Exec("PRAGMA journal_mode=WAL");
    // FULL: an acknowledged account write survives a crash of the process or the machine.
    Exec("PRAGMA synchronous=FULL");
    // This setting belongs to the connection, so each one has to make it. Without it the ON DELETE
    // CASCADE clauses would do nothing, and SweepPush would leave tags and deliveries behind.
    Exec("PRAGMA foreign_keys=ON");
    // A queued mail holds its code in clear until it is sent; deleted rows are overwritten so
    // the file keeps no trace of it afterwards.
    Exec("PRAGMA secure_delete=ON");
  }

  ~SqliteConnection() {
    // Statements go first, because sqlite3_close refuses a handle that still has some.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs a statement of fixed text (no values) to its end, e.g. a pragma or DDL.
  void Exec(const char* sql) {
    // A migration holds many statements. Each prepare compiles one of them and moves tail to the
    // start of the next, until the text is used up.
    const char* tail = sql;
    while (tail && *tail) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db_, tail, -1, &statement, &tail) != SQLITE_OK) Fail("prepare");
      if (!statement) break;  // only whitespace left
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      }
      // Finalized before the result is looked at, so the statement is freed even when Fail throws.
      sqlite3_finalize(statement);
      if (rc != SQLITE_DONE) Fail("exec");
    }
  }

  // Compiles a text on first use and hands out the same statement afterwards. The text must live
  // as long as the connection, so text built at run time goes through Exec instead, as in Migrate.
  // Two Query objects alive on the same literal and connection would share one statement and
  // disturb each other, so the first must end before the second starts.
  sqlite3_stmt* Prepared(const char* sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
      Fail("prepare");
    }
    statements_.emplace(sql, statement);
    return statement;
  }

  // Reports the error of the latest SQLite call on this connection, so it has to be called
  // straight after the failure.
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }

  // Valid only on the connection that did the insert, and only until its next insert. AddMessage
  // therefore reads it before it files the picture.
  std::int64_t LastInsertId() { return sqlite3_last_insert_rowid(db_); }
  // Counts the rows touched by the last INSERT, UPDATE or DELETE on this connection. An UPDATE
  // counts each row its WHERE clause matched, even if no value differs, so callers can read 1 as
  // "the account exists".
  int Changes() { return sqlite3_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
  // Keyed by the address of the statement text: every query is a string literal.
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

namespace {

// A prepared statement in use: values bound by position, reset when the scope ends so the
// cached statement is ready for the next caller.
class Query {
 public:
  Query(SqliteConnection& connection, const char* sql)
      : connection_(connection), statement_(connection.Prepared(sql)) {}
  ~Query() {
    // The reset ends a read that was not stepped to its end; otherwise the cached statement would
    // keep its view of the database open. Clearing the bindings frees the copies SQLite made,
    // which can be whole pictures. The reset's return code is ignored, as it only repeats an error
    // that Step has thrown already.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Each call fills the next placeholder. SQLite numbers them from 1, so index_ is raised from 0
  // before its first use. SQLITE_TRANSIENT makes SQLite copy the value, which is why a temporary
  // such as the result of EmailKey can be bound. The index never goes back, so a repeated insert
  // needs a new Query for each row.
  Query& Bind(const std::string& value) {
    Check(sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Query& Bind(const char* value) { return Bind(std::string(value)); }
  Query& Bind(std::int64_t value) {
    Check(sqlite3_bind_int64(statement_, ++index_, value));
    return *this;
  }
  Query& Bind(int value) { return Bind(static_cast<std::int64_t>(value)); }
  Query& BindBlob(const void* data, std::size_t size) {
    Check(sqlite3_bind_blob(statement_, ++index_, data, static_cast<int>(size), SQLITE_TRANSIENT));
    return *this;
  }

  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Reached on a real error or when a lock outlasts the busy time-out. Fail does not return, so
    // there is no value to give.
    connection_.Fail("step");
  }
  void Run() {
    while (Step()) {
    }
  }

  std::string Text(int column) {
    // The pointer belongs to the statement and ends with the next step or reset, so the text is
    // copied out. The length comes from SQLite, which keeps zero bytes inside the text; NULL
    // becomes an empty string.
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  std::string Blob(int column) {
    // SQLite returns a null pointer for an empty blob as well as for NULL; both become an empty
    // string.
    auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  std::vector<unsigned char> Bytes(int column) {
    std::string blob = Blob(column);
    return {blob.begin(), blob.end()};
  }

 private:
  // Binding more values than the statement has placeholders also ends here, as an error.
  void Check(int rc) {
    if (rc != SQLITE_OK) connection_.Fail("bind");
  }

  SqliteConnection& connection_;
  sqlite3_stmt* statement_;
  int index_ = 0;
};

// BEGIN IMMEDIATE takes the write lock up front, so the busy time-out applies instead of the
// deadlock error a deferred transaction gets when it upgrades from reading to writing.
class WriteTransaction {
 public:
  explicit WriteTransaction(SqliteConnection& connection) : connection_(connection) {
    // If this throws, the object never came to exist and its destructor does not run, so no
    // ROLLBACK is sent for a transaction that did not begin.
    Query(connection_, "BEGIN IMMEDIATE").Run();
  }
  // Undoes the work after an early return or an exception. Errors are swallowed because a second
  // exception during unwinding would end the program.
  ~WriteTransaction() {
    if (!done_) {
      try {
        Query(connection_, "ROLLBACK").Run();
      } catch (const std::exception&) {
        // The transaction is gone already when SQLite rolled it back by itself.
      }
    }
  }
  void Commit() {
    Query(connection_, "COMMIT").Run();
    // Set only once COMMIT has succeeded. A failed COMMIT is thus followed by a ROLLBACK, and the
    // connection does not go back to the pool with its transaction open.
    done_ = true;
  }

 private:
  SqliteConnection& connection_;
  bool done_ = false;
};

// Two accounts whose addresses differ only in case would become one patient under the key of
// version 3. Which of them is the patient is not the server's to guess, so the upgrade stops,
// changes nothing, and names them; the staff merge or remove one and start the server again.
void RefuseCaseTwins(SqliteConnection& connection) {
  // Groups addresses by their folded form. Two accounts that differ only as Ann and ann before the
  // same domain fall into one group and are joined by a comma; groups are parted by semicolons in
  // the message.
  Query query(connection,
              "SELECT group_concat(email, ', ') FROM accounts GROUP BY lower(email) "
              "HAVING COUNT(*) > 1 ORDER BY lower(email)");
  std::string twins;
  while (query.Step()) twins += (twins.empty() ? "" : "; ") + query.Text(0);
  if (!twins.empty()) {
    throw std::runtime_error(
        "the database cannot move to schema version 3: these accounts have addresses that differ only "
        "in case, and an address now names one account whatever its case: " +
        twins + ". Keep one account of each group (delete the others with sqlite3) and start again");
  }
}

// Runs the whole upgrade in one transaction, so a failure at any step leaves the old tables and
// the old version number. When two processes start together, the second waits at BEGIN IMMEDIATE,
// then reads the version the first one wrote and finds nothing left to do.
void Migrate(SqliteConnection& connection) {
  WriteTransaction transaction(connection);
  std::int64_t version;
  {
    Query query(connection, "PRAGMA user_version");
    // A new file answers 0 and so gets every migration. The scope resets this query before the
    // tables change, as SQLite refuses some schema changes while a statement is still running.
    version = query.Step() ? query.Int(0) : 0;
  }
  // Checked before anything is changed: an older program must not write to tables whose rules it
  // does not know.
  if (version > SqliteStorage::kSchemaVersion) {
    throw std::runtime_error("the database has schema version " + std::to_string(version) +
                             ", newer than this server knows (" +
                             std::to_string(SqliteStorage::kSchemaVersion) + ")");
  }
  // A database at version 1 runs entries 1, 2 and 3. The check for case twins comes just before
  // entry 2, which builds the unique index on email_key that such twins would break.
  for (auto v = version; v < SqliteStorage::kSchemaVersion; ++v) {
    if (v == 2) RefuseCaseTwins(connection);
    connection.Exec(kMigrations[v]);
  }
  if (version != SqliteStorage::kSchemaVersion) {
    // A pragma takes no bound values; the number is the program's own constant.
    std::string setVersion = "PRAGMA user_version=" + std::to_string(SqliteStorage::kSchemaVersion);
    // The number is part of the same transaction as the tables, so the two change together. Exec
    // is used because this text is a local string, whose address could not serve as a key for a
    // cached statement.
    connection.Exec(setVersion.c_str());
  }
  transaction.Commit();
}

// Reads by position: id, language, title, picture, body. Each SELECT passed in must keep that
// order, and Step must have returned true before.
Message ReadMessage(Query& query) {
  Message message;
  message.id = query.Int(0);
  message.language = query.Text(1);
  message.title = query.Text(2);
  message.pictureName = query.Text(3);
  message.text = query.Text(4);
  return message;
}

}  // namespace

// Holds one connection for a scope and hands it back in the destructor, also when an exception
// passes through, so the pool never loses one. The storage must outlive it.
class SqliteStorage::Lease {
 public:
  Lease(SqliteStorage& owner, std::unique_ptr<SqliteConnection> connection)
      : owner_(owner), connection_(std::move(connection)) {}
  ~Lease() { owner_.Release(std::move(connection_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  SqliteConnection& operator*() { return *connection_; }

 private:
  SqliteStorage& owner_;
  std::unique_ptr<SqliteConnection> connection_;
};

// The first connection migrates before the others are opened, so the rest only meet the finished
// schema. A poolSize of 4 opens this one and three more; a poolSize below 1 still leaves one.
SqliteStorage::SqliteStorage(const std::filesystem::path& file, int poolSize) {
  auto first = std::make_unique<SqliteConnection>(file);
  Migrate(*first);
  idle_.push_back(std::move(first));
  for (int i = 1; i < poolSize; ++i) idle_.push_back(std::make_unique<SqliteConnection>(file));
}

// Defined here because destroying the idle connections needs the full SqliteConnection class,
// which exists only in this file.
SqliteStorage::~SqliteStorage() = default;

// Waits without a time limit until a connection is idle. It takes the one returned last, whose
// statements and cached pages are the likeliest to be of use again. The connection is moved out of
// the list, so no other thread can get it until Release puts it back.
SqliteStorage::Lease SqliteStorage::Acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return !idle_.empty(); });
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(connection));
}

void SqliteStorage::Release(std::unique_ptr<SqliteConnection> connection) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  // Signalled after the lock is let go, so the woken thread does not run straight into it. One
  // returned connection serves one waiter.
  available_.notify_one();
}

// Returns false when the address is taken in any ASCII spelling: email and email_key are both
// unique, and a conflict on either leaves the table as it was with a change count of 0. Columns
// not named here start with the defaults of the schema.
bool SqliteStorage::CreateAccount(const Account& account) {
  auto lease = Acquire();
  Query query(*lease,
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
  return (*lease).Changes() == 1;
}

// Looks the account up by its folded key, but returns the address as it was registered.
// QueueLoginCode needs that stored spelling.
std::optional<Account> SqliteStorage::FindAccount(const std::string& email) {
  auto lease = Acquire();
  Query query(*lease,
              "SELECT id, language, first_name, last_name, phone, email, agree, favorites, "
              "deleted, bloodgroup, allergies, creation_date FROM accounts WHERE email_key = ?");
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
  return account;
}

// Returns true when the account exists, even if the edit changes no value.
bool SqliteStorage::UpdateProfile(const std::string& email, const ProfileEdit& edit) {
  auto lease = Acquire();
  // Only the edited columns are written, so a concurrent list update is never overwritten.
  Query query(*lease,
              "UPDATE accounts SET language = ?, phone = ?, bloodgroup = ?, allergies = ? "
              "WHERE email_key = ?");
  query.Bind(edit.language).Bind(edit.phone).Bind(edit.bloodgroup).Bind(edit.allergies).Bind(EmailKey(email));
  query.Run();
  return (*lease).Changes() == 1;
}

bool SqliteStorage::UpdateIdList(const std::string& email, IdList list, const std::string& value) {
  auto lease = Acquire();
  // Chooses between two complete literals rather than building the column name into a text, since
  // statements are cached by the address of their literal.
  const char* sql = list == IdList::Favorites ? "UPDATE accounts SET favorites = ? WHERE email_key = ?"
                                              : "UPDATE accounts SET deleted = ? WHERE email_key = ?";
  Query query(*lease, sql);
  query.Bind(value).Bind(EmailKey(email));
  query.Run();
  return (*lease).Changes() == 1;
}

std::int64_t SqliteStorage::CountAccounts() {
  auto lease = Acquire();
  Query query(*lease, "SELECT COUNT(*) FROM accounts");
  return query.Step() ? query.Int(0) : 0;
}

namespace {

// Drops counts older than the window and codes past their expiry, so the tables stay as small
// as the limits make them.
void PruneCodeCounts(SqliteConnection& connection, std::int64_t now, const CodeMailLimits& limits) {
  // With a window of 3600 seconds and now at 10000 the window starts at 6400. A row from 6400 is
  // dropped and one from 6401 still counts, which matches the > in the counting queries.
  const std::int64_t windowStart = now - limits.countingWindowSeconds;
  Query(connection, "DELETE FROM code_requests WHERE requested_at <= ?").Bind(windowStart).Run();
  Query(connection, "DELETE FROM code_mails WHERE mailed_at <= ?").Bind(windowStart).Run();
  // Codes carry their own expiry and are compared with now, not with the window. With the expired
  // ones gone, QueueLoginCode takes failed attempts over from live codes only.
  Query(connection, "DELETE FROM login_codes WHERE expires_at <= ?").Bind(now).Run();
}

// Counts one request of the client unless it has had its requests for the window already.
// Refused requests are not counted, so a client's rows never outnumber its limit.
bool CountClientRequest(SqliteConnection& connection, const std::string& client, std::int64_t now,
                        const CodeMailLimits& limits) {
  // With a limit of 5, a client that has five rows in the window gets false and no sixth row. Both
  // callers hold a WriteTransaction, so two requests cannot each read 4 and both be let in at that
  // count.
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

CodeRequest SqliteStorage::QueueLoginCode(const Account& account, const LoginCode& code,
                                          const MailMessage& mail, const std::string& clientAddress,
                                          std::int64_t now, const CodeMailLimits& limits) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  PruneCodeCounts(*lease, now, limits);
  if (!CountClientRequest(*lease, clientAddress, now, limits)) {
    // Refusals commit too, which keeps the pruning done above and, in the two cases further down,
    // the request just counted for the client.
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
  // With a repeat window of 60 and the last mail at 1000, a request at 1059 is a repeat and one at
  // 1060 goes on to the next check. Testing mailed first keeps the 0 that stands for no mail from
  // being taken as a time.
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
    // The address is bound twice, for the row itself and for the inner SELECT. If the live codes
    // stand at 2 failed attempts, the new code starts at 2, so asking for another code gives no
    // fresh tries.
    query.Bind(account.email).BindBlob(code.salt.data(), code.salt.size());
    query.BindBlob(code.hash.data(), code.hash.size()).Bind(code.expiresAt).Bind(account.email);
    query.Run();
  }
  {
    Query query(*lease,
                "DELETE FROM login_codes WHERE email = ? AND id NOT IN "
                "(SELECT id FROM login_codes WHERE email = ? ORDER BY id DESC LIMIT ?)");
    // Keeps the newest codes by id. With a limit of 3 and codes 4, 5 and 6 in place, the new code
    // 7 pushes out code 4.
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
    // The mail is due at once and expires together with its code.
    query.Bind(now).Bind(code.expiresAt).Run();
  }
  transaction.Commit();
  return CodeRequest::Queued;
}

// Counts a request of the client without queueing a mail. It uses the same rows as QueueLoginCode,
// so both draw on one limit, and calling both for one request would count it twice. Returns false
// when the limit is reached.
bool SqliteStorage::CountCodeRequest(const std::string& clientAddress, std::int64_t now,
                                     const CodeMailLimits& limits) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  PruneCodeCounts(*lease, now, limits);
  bool counted = CountClientRequest(*lease, clientAddress, now, limits);
  transaction.Commit();
  return counted;
}

// Tests a posted code against all live codes of the address under the write lock, so two guesses
// at once cannot both start from the same attempt count. The matches callback runs while the lease
// and the lock are held: it must not call back into this storage, and a slow one holds up every
// other writer.
CodeCheck SqliteStorage::CheckLoginCode(const std::string& address, std::int64_t now, int maxAttempts,
                                        const std::function<bool(const LoginCode&)>& matches) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  // Codes are kept under the address as registered; the one posted may be spelt otherwise.
  std::string email;
  {
    Query query(*lease, "SELECT email FROM accounts WHERE email_key = ?");
    query.Bind(EmailKey(address));
    if (!query.Step()) {
      // An unknown address gets the same answer as an account without live codes.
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
    // The codes are read out in full, so the statement is finished before the callback runs and
    // before the rows are changed or deleted.
    while (query.Step()) {
      live.push_back(LoginCode{query.Bytes(0), query.Bytes(1), query.Int(2), static_cast<int>(query.Int(3))});
    }
  }
  int failures = 0;
  bool matched = false;
  for (const auto& stored : live) {
    // The loop runs on after a match, because the highest attempt count has to be taken over all
    // the codes. Only the callback is spared.
    failures = std::max(failures, stored.attempts);
    if (!matched && matches(stored)) matched = true;
  }

  auto removeCodes = [&] { Query(*lease, "DELETE FROM login_codes WHERE email = ?").Bind(email).Run(); };
  CodeCheck result;
  // The attempt limit is tested before the match, so a right code no longer helps once the limit
  // is reached. With maxAttempts 5 and 3 failures, a wrong code stores 4; the next wrong one makes
  // 4 + 1 >= 5, which removes the codes and leaves the address to ask for a new one.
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
    // Written to every code of the address alike, so the count survives when the oldest code is
    // pushed out or expires.
    Query(*lease, "UPDATE login_codes SET attempts = ? WHERE email = ?").Bind(failures + 1).Bind(email).Run();
    result = CodeCheck::Rejected;
  }
  transaction.Commit();
  return result;
}

// Takes the mail that has been due longest and marks it as leased until leaseUntil. A sender that
// stops halfway loses nothing: the row stays, and the mail can be leased again once that time has
// come. Expired mails are not filtered out; the caller gets expiresAt to judge by.
std::optional<QueuedMail> SqliteStorage::LeaseMail(std::int64_t now, std::int64_t leaseUntil) {
  auto lease = Acquire();
  // The write lock is taken before the mail is chosen, so two senders never lease the same one.
  WriteTransaction transaction(*lease);
  QueuedMail mail;
  {
    Query query(*lease,
                "SELECT id, account_id, sender, recipient, subject, body, attempts, expires_at "
                "FROM mail_queue WHERE due_at <= ? AND leased_until <= ? "
                "ORDER BY due_at, id LIMIT 1");
    query.Bind(now).Bind(now);
    // Nothing was written, so the transaction may simply roll back.
    if (!query.Step()) return std::nullopt;
    mail.id = query.Int(0);
    mail.accountId = query.Int(1);
    mail.message = MailMessage{query.Text(2), query.Text(3), query.Text(4), query.Text(5)};
    mail.attempts = static_cast<int>(query.Int(6));
    mail.expiresAt = query.Int(7);
  }
  // A mail leased at 1000 until 1060 is passed over at 1059 and offered again at 1060, unless
  // FinishMail or RetryMail came first. Committed before the mail is returned, so no lock is held
  // while it is sent.
  Query(*lease, "UPDATE mail_queue SET leased_until = ? WHERE id = ?").Bind(leaseUntil).Bind(mail.id).Run();
  transaction.Commit();
  return mail;
}

// Called when the mail needs no further attempt; an id that is gone already changes nothing.
void SqliteStorage::FinishMail(std::int64_t id) {
  auto lease = Acquire();
  Query(*lease, "DELETE FROM mail_queue WHERE id = ?").Bind(id).Run();
}

void SqliteStorage::RetryMail(std::int64_t id, int attempts, std::int64_t dueAt) {
  auto lease = Acquire();
  // attempts is stored as given, not added to, so the caller passes the new total. Clearing
  // leased_until lets the mail go out as soon as dueAt is reached instead of waiting for the old
  // lease to run out.
  Query query(*lease, "UPDATE mail_queue SET attempts = ?, due_at = ?, leased_until = 0 WHERE id = ?");
  query.Bind(attempts).Bind(dueAt).Bind(id).Run();
}

// Stores a message and its picture as one step. The picture is named after the message's id, which
// exists only after the insert, so the row is first written with an empty name and then updated.
// Other connections see neither state before the commit.
Message SqliteStorage::AddMessage(const std::string& language, const std::string& title,
                                  const std::string& text, const Picture& picture) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  Message message{0, language, title, "", text};
  {
    Query query(*lease, "INSERT INTO messages (language, title, body, picture) VALUES (?, ?, ?, '')");
    query.Bind(language).Bind(title).Bind(text).Run();
  }
  message.id = (*lease).LastInsertId();
  // Id 12 gives "message-12". Message ids are AUTOINCREMENT and not used again, so a later message
  // does not take over the name of a removed one.
  message.pictureName = "message-" + std::to_string(message.id);
  {
    Query query(*lease, "UPDATE messages SET picture = ? WHERE id = ?");
    query.Bind(message.pictureName).Bind(message.id).Run();
  }
  {
    Query query(*lease,
                "INSERT OR REPLACE INTO pictures (folder, name, bytes, etag, updated_at) "
                "VALUES (?, ?, ?, ?, ?)");
    query.Bind(FolderKey(PictureFolder::Messages)).Bind(message.pictureName);
    query.BindBlob(picture.bytes.data(), picture.bytes.size()).Bind(picture.etag).Bind(UnixNow());
    query.Run();
  }
  transaction.Commit();
  return message;
}

// Removes a message together with its picture. Returns false, with nothing changed, when there is
// no such message.
bool SqliteStorage::RemoveMessage(std::int64_t id) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  std::string pictureName;
  {
    // The picture's name has to be read before the row that holds it is deleted.
    Query query(*lease, "SELECT picture FROM messages WHERE id = ?");
    query.Bind(id);
    if (!query.Step()) return false;
    pictureName = query.Text(0);
  }
  {
    Query query(*lease, "DELETE FROM messages WHERE id = ?");
    query.Bind(id).Run();
  }
  {
    Query query(*lease, "DELETE FROM pictures WHERE folder = ? AND name = ?");
    query.Bind(FolderKey(PictureFolder::Messages)).Bind(pictureName).Run();
  }
  transaction.Commit();
  return true;
}

std::vector<Message> SqliteStorage::ListMessages(const std::string& language) {
  auto lease = Acquire();
  std::vector<Message> messages;
  // An empty language lists the messages of all languages; either way the newest come first.
  if (language.empty()) {
    Query query(*lease, "SELECT id, language, title, picture, body FROM messages ORDER BY id DESC");
    while (query.Step()) messages.push_back(ReadMessage(query));
  } else {
    Query query(*lease,
                "SELECT id, language, title, picture, body FROM messages WHERE language = ? "
                "ORDER BY id DESC");
    query.Bind(language);
    while (query.Step()) messages.push_back(ReadMessage(query));
  }
  return messages;
}

std::optional<Message> SqliteStorage::FindMessage(std::int64_t id) {
  auto lease = Acquire();
  Query query(*lease, "SELECT id, language, title, picture, body FROM messages WHERE id = ?");
  query.Bind(id);
  if (!query.Step()) return std::nullopt;
  return ReadMessage(query);
}

// Replaces the whole list of a month. Readers see the old list or the new one, never a part, and
// an empty vector leaves the month without entries.
void SqliteStorage::SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  {
    Query query(*lease, "DELETE FROM pharmacies WHERE year = ? AND month = ?");
    query.Bind(year).Bind(month).Run();
  }
  for (std::size_t i = 0; i < pharmacies.size(); ++i) {
    // A new Query per row starts the bindings at the first placeholder again, while the compiled
    // statement is reused.
    Query query(*lease,
                "INSERT INTO pharmacies (year, month, position, field0, field1, field2, field3) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The index is stored as the position, which is how ListPharmacies gives the list back in the
    // order it was passed.
    query.Bind(year).Bind(month).Bind(static_cast<std::int64_t>(i));
    // The statement has room for four fields after year, month and position; a different number
    // would fail or leave columns NULL, which the schema refuses.
    for (const auto& field : pharmacies[i].fields) query.Bind(field);
    query.Run();
  }
  transaction.Commit();
}

std::vector<Pharmacy> SqliteStorage::ListPharmacies(int year, int month) {
  auto lease = Acquire();
  Query query(*lease,
              "SELECT field0, field1, field2, field3 FROM pharmacies WHERE year = ? AND month = ? "
              "ORDER BY position");
  query.Bind(year).Bind(month);
  std::vector<Pharmacy> pharmacies;
  while (query.Step()) {
    pharmacies.push_back(Pharmacy{{query.Text(0), query.Text(1), query.Text(2), query.Text(3)}});
  }
  return pharmacies;
}

void SqliteStorage::SetText(TextPage page, const std::string& language, const std::string& text) {
  auto lease = Acquire();
  // One statement inserts or overwrites, so it needs no transaction and two writers cannot collide
  // on the primary key.
  Query query(*lease,
              "INSERT INTO texts (page, language, body) VALUES (?, ?, ?) "
              "ON CONFLICT(page, language) DO UPDATE SET body = excluded.body");
  query.Bind(PageKey(page)).Bind(language).Bind(text).Run();
}

std::optional<std::string> SqliteStorage::GetText(TextPage page, const std::string& language) {
  auto lease = Acquire();
  Query query(*lease, "SELECT body FROM texts WHERE page = ? AND language = ?");
  query.Bind(PageKey(page)).Bind(language);
  // No stored text gives nullopt, which the caller can tell apart from a text saved as empty.
  if (!query.Step()) return std::nullopt;
  return query.Text(0);
}

// Replaces a picture of the same folder and name. Bytes and etag are written in one statement, so
// GetPicture cannot return new bytes with an old etag.
void SqliteStorage::PutPicture(PictureFolder folder, const std::string& name, const Picture& picture) {
  auto lease = Acquire();
  Query query(*lease,
              "INSERT OR REPLACE INTO pictures (folder, name, bytes, etag, updated_at) "
              "VALUES (?, ?, ?, ?, ?)");
  query.Bind(FolderKey(folder)).Bind(name);
  query.BindBlob(picture.bytes.data(), picture.bytes.size()).Bind(picture.etag).Bind(UnixNow());
  query.Run();
}

std::optional<Picture> SqliteStorage::GetPicture(PictureFolder folder, const std::string& name) {
  auto lease = Acquire();
  Query query(*lease, "SELECT bytes, etag FROM pictures WHERE folder = ? AND name = ?");
  query.Bind(FolderKey(folder)).Bind(name);
  if (!query.Step()) return std::nullopt;
  return Picture{query.Blob(0), query.Text(1)};
}

namespace {

// A device's last-seen time is written when it is at least this old, so that a poll of a
// device seen a moment ago writes nothing; the 90 days a device is kept do not need more.
constexpr std::int64_t kLastSeenResolutionSeconds = 60;

struct PushDeviceRow {
  std::int64_t id = 0;
  std::int64_t lastSeen = 0;
};

// A device id is unique only within its push application, so both are needed to find the row. The
// rest of the push code works with the row's own id.
std::optional<PushDeviceRow> FindPushDevice(SqliteConnection& connection, const std::string& appId,
                                            const std::string& deviceId) {
  Query query(connection, "SELECT id, last_seen FROM push_devices WHERE app_id = ? AND device_id = ?");
  query.Bind(appId).Bind(deviceId);
  if (!query.Step()) return std::nullopt;
  return PushDeviceRow{query.Int(0), query.Int(1)};
}

// Notes that a device was heard from, which keeps SweepPush from removing it. With last_seen at
// 1000, a call at 1059 writes nothing and one at 1060 does.
void TouchPushDevice(SqliteConnection& connection, const PushDeviceRow& device, std::int64_t now) {
  // Never moved back, should the clock be.
  if (now - device.lastSeen < kLastSeenResolutionSeconds) return;
  Query(connection, "UPDATE push_devices SET last_seen = ? WHERE id = ?").Bind(now).Bind(device.id).Run();
}

// Returns up to limit notifications with an id above after, lowest id first, so a client that
// passes on the last id it got can fetch the rest in turns. Expired ones are left out here but
// stay stored until SweepPush.
std::vector<PushNotification> ReadPending(SqliteConnection& connection, std::int64_t device,
                                          std::int64_t after, std::int64_t now, std::size_t limit) {
  Query query(connection,
              "SELECT n.id, n.body, n.additional_data FROM push_deliveries p "
              "JOIN push_notifications n ON n.id = p.notification "
              "WHERE p.device = ? AND p.notification > ? AND n.expires_at > ? "
              "ORDER BY p.notification LIMIT ?");
  query.Bind(device).Bind(after).Bind(now).Bind(static_cast<std::int64_t>(limit));
  std::vector<PushNotification> pending;
  while (query.Step()) pending.push_back(PushNotification{query.Int(0), query.Text(1), query.Text(2)});
  return pending;
}

}  // namespace

// Confirms a device that is known already, or creates one under newDeviceId if the client is
// within its limit. A known device is answered before the counting, so reconnecting costs the
// client nothing. An id the app does not have is treated as a new registration.
PushRegistration SqliteStorage::RegisterPushDevice(const std::string& appId, const std::string& knownDeviceId,
                                                   const std::string& newDeviceId,
                                                   const std::string& clientAddress, std::int64_t now,
                                                   const PushRegistrationLimits& limits) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  if (!knownDeviceId.empty()) {
    if (auto device = FindPushDevice(*lease, appId, knownDeviceId)) {
      TouchPushDevice(*lease, *device, now);
      transaction.Commit();
      return {PushRegistration::Outcome::Known, knownDeviceId};
    }
  }
  const std::int64_t windowStart = now - limits.countingWindowSeconds;
  Query(*lease, "DELETE FROM push_registrations WHERE registered_at <= ?").Bind(windowStart).Run();
  std::int64_t count = 0;
  {
    Query query(*lease, "SELECT COUNT(*) FROM push_registrations WHERE client = ? AND registered_at > ?");
    query.Bind(clientAddress).Bind(windowStart);
    if (query.Step()) count = query.Int(0);
  }
  if (count >= limits.registrationsPerClient) {
    // The refused attempt is not recorded; the commit keeps the pruning of old rows.
    transaction.Commit();
    return {PushRegistration::Outcome::ClientLimited, ""};
  }
  {
    Query query(*lease,
                "INSERT INTO push_devices (app_id, device_id, created_at, last_seen) VALUES (?, ?, ?, ?)");
    // A newDeviceId that the app already has breaks the UNIQUE rule and throws, and the
    // transaction rolls back.
    query.Bind(appId).Bind(newDeviceId).Bind(now).Bind(now).Run();
  }
  Query(*lease, "INSERT INTO push_registrations (client, registered_at) VALUES (?, ?)")
      .Bind(clientAddress)
      .Bind(now)
      .Run();
  transaction.Commit();
  return {PushRegistration::Outcome::Created, newDeviceId};
}

// Sets one tag of a device, or removes it when the value is empty. Removing a tag that is not
// there also counts as Stored.
PushTagChange SqliteStorage::SetPushTag(const std::string& appId, const std::string& deviceId,
                                        const std::string& key, const std::string& value, std::size_t maxTags,
                                        std::int64_t now) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return PushTagChange::UnknownDevice;
  TouchPushDevice(*lease, *device, now);
  if (value.empty()) {
    Query(*lease, "DELETE FROM push_tags WHERE device = ? AND key = ?").Bind(device->id).Bind(key).Run();
    transaction.Commit();
    return PushTagChange::Stored;
  }
  std::int64_t others = 0;
  {
    // Only the other keys are counted, so a device at its limit can still change a tag it has.
    // With maxTags 10 and ten tags, a new value for one of them finds 9 others and is stored,
    // while an eleventh key finds 10 and is refused.
    Query query(*lease, "SELECT COUNT(*) FROM push_tags WHERE device = ? AND key <> ?");
    query.Bind(device->id).Bind(key);
    if (query.Step()) others = query.Int(0);
  }
  if (static_cast<std::size_t>(others) >= maxTags) {
    // The tag is refused, but the last-seen time written above is kept.
    transaction.Commit();
    return PushTagChange::TooManyTags;
  }
  {
    Query query(*lease,
                "INSERT INTO push_tags (device, key, value) VALUES (?, ?, ?) "
                "ON CONFLICT(device, key) DO UPDATE SET value = excluded.value");
    query.Bind(device->id).Bind(key).Bind(value).Run();
  }
  transaction.Commit();
  return PushTagChange::Stored;
}

std::optional<PushTags> SqliteStorage::FindPushTags(const std::string& appId, const std::string& deviceId) {
  auto lease = Acquire();
  auto device = FindPushDevice(*lease, appId, deviceId);
  // nullopt means an unknown device; a known device without tags gives an empty list.
  if (!device) return std::nullopt;
  Query query(*lease, "SELECT key, value FROM push_tags WHERE device = ? ORDER BY key");
  query.Bind(device->id);
  PushTags tags;
  while (query.Step()) tags.emplace_back(query.Text(0), query.Text(1));
  return tags;
}

// Removes everything up to and including ack from the device's queue, then returns what is still
// waiting. With deliveries 5, 7 and 9, an ack of 7 drops 5 and 7 and returns 9. What is returned
// stays queued until a later call acknowledges it, so a lost answer is simply fetched again.
std::optional<std::vector<PushNotification>> SqliteStorage::TakePushNotifications(const std::string& appId,
                                                                                  const std::string& deviceId,
                                                                                  std::int64_t ack,
                                                                                  std::int64_t now,
                                                                                  std::size_t limit) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return std::nullopt;
  TouchPushDevice(*lease, *device, now);
  if (ack > 0) {
    // The ids are noted before the deliveries are deleted, since afterwards nothing would tell
    // which notifications may have lost their last device.
    std::vector<std::int64_t> delivered;
    {
      Query query(*lease, "SELECT notification FROM push_deliveries WHERE device = ? AND notification <= ?");
      query.Bind(device->id).Bind(ack);
      while (query.Step()) delivered.push_back(query.Int(0));
    }
    Query(*lease, "DELETE FROM push_deliveries WHERE device = ? AND notification <= ?")
        .Bind(device->id)
        .Bind(ack)
        .Run();
    // A notification goes with its last delivery.
    for (std::int64_t id : delivered) {
      Query query(*lease,
                  "DELETE FROM push_notifications WHERE id = ? AND NOT EXISTS "
                  "(SELECT 1 FROM push_deliveries WHERE notification = ?)");
      // The same id fills both placeholders. A notification still waiting for another device is
      // left alone.
      query.Bind(id).Bind(id).Run();
    }
  }
  auto pending = ReadPending(*lease, device->id, ack, now, limit);
  transaction.Commit();
  return pending;
}

// Reads the queue without acknowledging anything or touching the last-seen time. Unlike
// TakePushNotifications, it answers an unknown device with an empty list.
std::vector<PushNotification> SqliteStorage::PendingPushNotifications(const std::string& appId,
                                                                      const std::string& deviceId,
                                                                      std::int64_t after, std::int64_t now,
                                                                      std::size_t limit) {
  auto lease = Acquire();
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return {};
  return ReadPending(*lease, device->id, after, now, limit);
}

// The highest id now stored, or 0 for none. It can go down when the newest notification is
// deleted, so it is not a count of ids issued.
std::int64_t SqliteStorage::LatestPushNotificationId() {
  auto lease = Acquire();
  Query query(*lease, "SELECT COALESCE(MAX(id), 0) FROM push_notifications");
  return query.Step() ? query.Int(0) : 0;
}

// DISTINCT names a device once however many deliveries it has waiting above after. Devices that
// have acknowledged theirs no longer appear, as their rows are gone.
std::vector<std::pair<std::string, std::string>> SqliteStorage::PushRecipientsAfter(std::int64_t after) {
  auto lease = Acquire();
  Query query(*lease,
              "SELECT DISTINCT d.app_id, d.device_id FROM push_deliveries p "
              "JOIN push_devices d ON d.id = p.device WHERE p.notification > ?");
  query.Bind(after);
  std::vector<std::pair<std::string, std::string>> devices;
  while (query.Step()) devices.emplace_back(query.Text(0), query.Text(1));
  return devices;
}

// Queues one notification for each device of the app that carries all the given tags, and returns
// how many there are. Without tags it goes to every device of the app.
std::size_t SqliteStorage::QueuePushNotification(const PushSend& send, std::int64_t now) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  // The app's devices, narrowed by each tag in turn; every list is sorted by device.
  std::vector<std::int64_t> devices;
  {
    Query query(*lease, "SELECT id FROM push_devices WHERE app_id = ? ORDER BY id");
    query.Bind(send.appId);
    while (query.Step()) devices.push_back(query.Int(0));
  }
  for (const auto& [key, value] : send.tags) {
    if (devices.empty()) break;
    std::vector<std::int64_t> tagged;
    {
      // This list spans the devices of all apps; intersecting it with the list so far keeps those
      // of this app only.
      Query query(*lease, "SELECT device FROM push_tags WHERE key = ? AND value = ? ORDER BY device");
      query.Bind(key).Bind(value);
      while (query.Step()) tagged.push_back(query.Int(0));
    }
    std::vector<std::int64_t> both;
    // Needs both lists in ascending order, which the ORDER BY clauses provide. Devices 1, 2, 5 and
    // tagged 2, 5, 9 leave 2, 5.
    std::set_intersection(devices.begin(), devices.end(), tagged.begin(), tagged.end(),
                          std::back_inserter(both));
    devices = std::move(both);
  }
  // Without a recipient nothing is stored, so no notification is left that has no delivery to end
  // it.
  if (devices.empty()) return 0;
  {
    Query query(*lease,
                "INSERT INTO push_notifications (app_id, body, additional_data, created_at, expires_at) "
                "VALUES (?, ?, ?, ?, ?)");
    query.Bind(send.appId).Bind(send.body).Bind(send.additionalData).Bind(now).Bind(send.expiresAt).Run();
  }
  const std::int64_t notification = (*lease).LastInsertId();
  // The deliveries share the transaction with the notification, so a device never sees it half
  // queued and SweepPush cannot take it for one without recipients.
  for (std::int64_t device : devices) {
    Query(*lease, "INSERT INTO push_deliveries (device, notification) VALUES (?, ?)")
        .Bind(device)
        .Bind(notification)
        .Run();
  }
  transaction.Commit();
  return devices.size();
}

// Clears out expired notifications, devices not seen since seenBefore and old registration counts,
// all in one transaction.
void SqliteStorage::SweepPush(std::int64_t now, std::int64_t seenBefore,
                              const PushRegistrationLimits& limits) {
  auto lease = Acquire();
  WriteTransaction transaction(*lease);
  // Deliveries and tags go with their notification or device (ON DELETE CASCADE).
  Query(*lease, "DELETE FROM push_notifications WHERE expires_at <= ?").Bind(now).Run();
  // Has to come before the next statement: removing a device removes its deliveries, and that can
  // leave a notification with no device waiting for it.
  Query(*lease, "DELETE FROM push_devices WHERE last_seen < ?").Bind(seenBefore).Run();
  Query(*lease,
        "DELETE FROM push_notifications WHERE NOT EXISTS "
        "(SELECT 1 FROM push_deliveries WHERE notification = push_notifications.id)")
      .Run();
  // Uses the same limit as RegisterPushDevice, so it drops only rows that no longer count, also
  // those of clients that never return.
  Query(*lease, "DELETE FROM push_registrations WHERE registered_at <= ?")
      .Bind(now - limits.countingWindowSeconds)
      .Run();
  transaction.Commit();
}

}  // namespace kivora::server
