#include "server/sqlite/sqlite_schema.hpp"

#include <iterator>
#include <stdexcept>
#include <string>

namespace kivora::server::sqlite {
namespace {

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
    // Patient sessions: the hash of each signed-in device's token, looked up by that hash alone,
    // so finding a session never depends on the address a request names.
    R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  token_hash BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL
);
CREATE INDEX sessions_by_account ON sessions(account_id, id);
CREATE INDEX sessions_by_last_use ON sessions(last_used_at);
)sql",
    // Sign-in codes bound to the device that asked for them, and the counts behind the limits on
    // guesses, on one client's share of an address's mails and on registrations. A code asked for
    // by an app that keeps a binding stores the hash of that binding (empty for an older app);
    // only guesses that present it count against it. Accounts note their first sign-in with a
    // mailed code: before it, a photo is kept small. Accounts from before this version have
    // signed in however they did and keep what they may store.
    R"sql(
ALTER TABLE accounts ADD COLUMN code_signed_in INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET code_signed_in = 1;
ALTER TABLE login_codes ADD COLUMN binding BLOB NOT NULL DEFAULT x'';
ALTER TABLE code_mails ADD COLUMN client TEXT NOT NULL DEFAULT '';
CREATE INDEX code_mails_by_client ON code_mails(account_id, client, mailed_at);
CREATE TABLE code_guesses (
  client TEXT NOT NULL,
  guessed_at INTEGER NOT NULL
);
CREATE INDEX code_guesses_by_client ON code_guesses(client, guessed_at);
CREATE INDEX code_guesses_by_time ON code_guesses(guessed_at);
CREATE TABLE registrations (
  client TEXT NOT NULL,
  registered_at INTEGER NOT NULL
);
CREATE INDEX registrations_by_client ON registrations(client, registered_at);
CREATE INDEX registrations_by_time ON registrations(registered_at);
)sql",
    // The console's staff accounts (a set-up link's hash until a password is chosen; an empty
    // hash is no link), their browsers' sessions, the failed sign-ins behind the limits and the
    // audit log of what staff changed.
    R"sql(
CREATE TABLE staff (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL DEFAULT '',
  link_hash BLOB NOT NULL DEFAULT x'',
  link_expires_at INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX staff_by_link ON staff(link_hash);
CREATE TABLE staff_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  staff_id INTEGER NOT NULL REFERENCES staff(id) ON DELETE CASCADE,
  token_hash BLOB NOT NULL UNIQUE,
  form_token TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL
);
CREATE INDEX staff_sessions_by_staff ON staff_sessions(staff_id);
CREATE INDEX staff_sessions_by_use ON staff_sessions(last_used_at);
CREATE TABLE staff_sign_in_failures (
  email_key TEXT NOT NULL,
  client TEXT NOT NULL,
  failed_at INTEGER NOT NULL
);
CREATE INDEX staff_sign_in_failures_by_address ON staff_sign_in_failures(email_key, client, failed_at);
CREATE INDEX staff_sign_in_failures_by_client ON staff_sign_in_failures(client, failed_at);
CREATE INDEX staff_sign_in_failures_by_time ON staff_sign_in_failures(failed_at);
CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  staff_email TEXT NOT NULL,
  action TEXT NOT NULL,
  detail TEXT NOT NULL
);
)sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// Two accounts whose addresses differ only in case would become one patient under the key of
// version 3. Which of them is the patient is not the server's to guess, so the upgrade stops,
// changes nothing, and names them; the staff merge or remove one and start the server again.
void RefuseCaseTwins(Connection& connection) {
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

}  // namespace

void Migrate(Connection& connection) {
  WriteTransaction transaction(connection);
  std::int64_t version;
  {
    Query query(connection, "PRAGMA user_version");
    version = query.Step() ? query.Int(0) : 0;
  }
  if (version > kSchemaVersion) {
    throw std::runtime_error("the database has schema version " + std::to_string(version) +
                             ", newer than this server knows (" +
                             std::to_string(kSchemaVersion) + ")");
  }
  for (auto v = version; v < kSchemaVersion; ++v) {
    if (v == 2) RefuseCaseTwins(connection);
    connection.Exec(kMigrations[v]);
  }
  if (version != kSchemaVersion) {
    // A pragma takes no bound values; the number is the program's own constant.
    std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    connection.Exec(setVersion.c_str());
  }
  transaction.Commit();
}

}  // namespace kivora::server::sqlite
