#pragma once
// One libpq connection and what runs on it: values bound by position, statements prepared once
// per connection, results in binary format read by column type.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kivora::server::pg {

// What fails in this layer: a refused connection, a failed statement, a value of the wrong type.
// Never holds a password; statement errors name the statement, never its values.
struct Error : std::runtime_error {
  explicit Error(const std::string& message, std::string sqlState = {}, bool connectionLost = false);

  // The server's SQLSTATE ("40001", "23505", ...); empty when the error arose in the client.
  std::string sqlState;

  // A serialization failure or a deadlock: the transaction may succeed when run again.
  bool Retryable() const;
  bool UniqueViolation() const;
  // The connection is gone (the server ended the session or the socket closed); a statement
  // that failed this way may or may not have been carried out.
  bool ConnectionLost() const;

 private:
  bool connectionLost_;
};

// Values bound to $1, $2, ... in order. They travel apart from the SQL text, so no value is ever
// read as SQL.
class Params {
 public:
  // Sent as text with no type of its own, so the server reads it as the type the statement needs.
  Params& Text(std::string_view value);
  // Sent in binary as int8; cast it in the SQL where a function wants another integer type
  // (`$1::int4`).
  Params& Int(std::int64_t value);
  // Sent in binary as bytea, NUL bytes and all.
  Params& Bytes(std::string_view value);
  Params& Null();

 private:
  friend class Connection;
  enum class Kind { Text, Int, Bytes, Null };
  struct Value {
    Kind kind;
    std::string data;  // Int: its eight bytes in network order
    std::int64_t number;
  };
  std::vector<Value> values_;
};

// The rows (or the count) a statement produced. Columns arrive in binary format, so each
// accessor checks the column's type: cast other types in the SQL (`created::text`,
// `extract(epoch FROM t)::int8`).
class Result {
 public:
  explicit Result(pg_result* result);
  Result(Result&&) noexcept = default;
  Result& operator=(Result&&) noexcept = default;

  int Rows() const;
  int Columns() const;
  // Rows inserted, updated, deleted or returned (the command tag's count); 0 for commands
  // without one.
  std::int64_t Affected() const;

  bool IsNull(int row, int column) const;
  // text, varchar, char or name. NULL reads as "".
  std::string Text(int row, int column) const;
  // int2, int4, int8, oid or bool (1 for true). NULL reads as 0.
  std::int64_t Int(int row, int column) const;
  // bytea, or the raw bytes of a text column. NULL reads as "".
  std::string Bytes(int row, int column) const;

 private:
  struct Clear {
    void operator()(pg_result* result) const;
  };
  std::string_view Raw(int row, int column) const;
  unsigned Type(int column) const;

  std::unique_ptr<pg_result, Clear> result_;
};

// One libpq connection, used by one thread at a time.
class Connection {
 public:
  // postgresql://user@host:port/db?... (any libpq connection string). application_name is
  // kivora-server unless the URL names one; connecting gives up after connect_timeout seconds
  // (10 unless the URL says). When `abandonFd` is given, connecting is also given up as soon as
  // that descriptor turns readable (a stopping thread's wake-up pipe). Throws Error naming the
  // host, never the password.
  explicit Connection(const std::string& url, int abandonFd = -1);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares `sql` on first use on this connection and runs it. Statements are cached by the
  // address of their text, so `sql` must be a string literal (or otherwise live as long as the
  // connection); a different text at a known address is prepared anew.
  Result Run(const char* sql, const Params& params = {});
  // Fixed text, run as it is: may hold several statements (DDL, LISTEN); no values.
  void Exec(const std::string& sql);

  // The connection is lost: a statement failed with ConnectionLost() or the socket closed.
  bool Broken() const;
  // Quoted for use as a name in SQL text (a channel, a database), for names that cannot be
  // bound as values.
  std::string QuoteIdentifier(std::string_view name) const;
  // For what this wrapper does not cover (waiting for notifications, transaction status).
  pg_conn* Handle() const { return connection_; }

 private:
  struct Prepared {
    std::string name;
    std::string text;
    std::vector<unsigned> parameterTypes;  // as the server resolved them
  };
  const Prepared& Prepare(const char* sql, const Params& params);
  [[noreturn]] void FailConnect(const std::string& url, const std::string& reason);
  [[noreturn]] void FailStatement(pg_result* result, std::string_view sql);

  pg_conn* connection_ = nullptr;
  // Set when a statement failed for a lost session: libpq may not have seen the socket close yet.
  bool lost_ = false;
  std::unordered_map<const char*, Prepared> statements_;
  int preparedCount_ = 0;
};

}  // namespace kivora::server::pg
