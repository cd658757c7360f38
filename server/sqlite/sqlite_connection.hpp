#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kivora::server::sqlite {

// One open database handle and the statements prepared on it. Used by one thread at a time.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements of fixed text (no values) to their end, e.g. a pragma or DDL.
  void Exec(const char* sql);
  // The statement for `sql`, prepared once for the connection's lifetime.
  sqlite3_stmt* Prepared(const char* sql);
  [[noreturn]] void Fail(const char* what);

  std::int64_t LastInsertId() { return sqlite3_last_insert_rowid(db_); }
  int Changes() { return sqlite3_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
  // Keyed by the address of the statement text: every query is a string literal.
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// A prepared statement in use: values bound by position, reset when the scope ends so the
// cached statement is ready for the next caller.
class Query {
 public:
  Query(Connection& connection, const char* sql) : connection_(connection), statement_(connection.Prepared(sql)) {}
  ~Query() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Bind(const std::string& value) {
    Check(sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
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
  template <typename Bytes>
  Query& BindBlob(const Bytes& bytes) {
    return BindBlob(bytes.data(), bytes.size());
  }

  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    connection_.Fail("step");
  }
  void Run() {
    while (Step()) {
    }
  }

  std::string Text(int column) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  std::string Blob(int column) {
    auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  std::vector<unsigned char> Bytes(int column) {
    std::string blob = Blob(column);
    return {blob.begin(), blob.end()};
  }
  int ColumnType(int column) { return sqlite3_column_type(statement_, column); }
  int Columns() { return sqlite3_column_count(statement_); }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) connection_.Fail("bind");
  }

  Connection& connection_;
  sqlite3_stmt* statement_;
  int index_ = 0;
};

// BEGIN IMMEDIATE takes the write lock up front, so the busy time-out applies instead of the
// deadlock error a deferred transaction gets when it upgrades from reading to writing.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

// A small pool of connections on one file in WAL mode, so that readers run beside the single
// writer; every connection keeps its prepared statements for its lifetime.
class Pool {
 public:
  class Lease {
   public:
    Lease(Pool& owner, std::unique_ptr<Connection> connection)
        : owner_(owner), connection_(std::move(connection)) {}
    ~Lease() { owner_.Release(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

   private:
    Pool& owner_;
    std::unique_ptr<Connection> connection_;
  };

  // Opens the file, brings its schema up to date on the first connection, then opens the rest.
  Pool(const std::filesystem::path& file, int size);
  Lease Acquire();

 private:
  void Release(std::unique_ptr<Connection> connection);

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace kivora::server::sqlite
