/*
 * Opens and configures SQLite connections, caches their prepared statements, and lends them out
 * through a blocking pool. Failures surface as exceptions carrying SQLite's message. A write
 * transaction rolls back on destruction unless its commit succeeded.
 */
#include "server/sqlite/sqlite_connection.hpp"

#include "server/sqlite/sqlite_schema.hpp"

#include <stdexcept>

namespace kivora::server::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

Connection::Connection(const std::filesystem::path& file) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // SQLite usually hands back a handle even when opening fails, and it must be closed; closing
    // null does nothing.
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + file.string() + ": " + error);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  Exec("PRAGMA journal_mode=WAL");
  // FULL: an acknowledged account write survives a crash of the process or the machine.
  Exec("PRAGMA synchronous=FULL");
  Exec("PRAGMA foreign_keys=ON");
  // A queued mail holds its code in clear until it is sent; deleted rows are overwritten so
  // the file keeps no trace of it afterwards.
  Exec("PRAGMA secure_delete=ON");
}

Connection::~Connection() {
  // Statements go first, because sqlite3_close refuses to close a handle that still has some.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void Connection::Exec(const char* sql) {
  const char* tail = sql;
  while (tail && *tail) {
    sqlite3_stmt* statement = nullptr;
    // Each round compiles one statement and moves the tail to the text after it.
    if (sqlite3_prepare_v2(db_, tail, -1, &statement, &tail) != SQLITE_OK) Fail("prepare");
    if (!statement) break;  // only whitespace left
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) Fail("exec");
  }
}

sqlite3_stmt* Connection::Prepared(const char* sql) {
  // The lookup compares addresses, not text, so a reused buffer holding different SQL would get
  // the old statement back.
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    Fail("prepare");
  }
  statements_.emplace(sql, statement);
  return statement;
}

void Connection::Fail(const char* what) {
  throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
}

WriteTransaction::WriteTransaction(Connection& connection) : connection_(connection) {
  Query(connection_, "BEGIN IMMEDIATE").Run();
}

WriteTransaction::~WriteTransaction() {
  if (!done_) {
    try {
      Query(connection_, "ROLLBACK").Run();
    } catch (const std::exception&) {
      // The transaction is gone already when SQLite rolled it back by itself.
    }
  }
}

void WriteTransaction::Commit() {
  Query(connection_, "COMMIT").Run();
  // Reached only when COMMIT did not throw; otherwise the destructor still tries to roll back.
  done_ = true;
}

Pool::Pool(const std::filesystem::path& file, int size) {
  auto first = std::make_unique<Connection>(file);
  Migrate(*first);
  idle_.push_back(std::move(first));
  // Counts from 1 because the migrated connection is already in: a size of 4 opens three more, and
  // a size of 0 still leaves one.
  for (int i = 1; i < size; ++i) idle_.push_back(std::make_unique<Connection>(file));
}

Pool::Lease Pool::Acquire() {
  std::unique_lock lock(mutex_);
  // Waits without a time limit until a lease is returned.
  available_.wait(lock, [this] { return !idle_.empty(); });
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(connection));
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  available_.notify_one();
}

}  // namespace kivora::server::sqlite
