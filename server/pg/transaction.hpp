#pragma once
// A transaction on one connection: BEGIN when made, ROLLBACK when it ends without Commit().

#include "server/pg/connection.hpp"

namespace kivora::server::pg {

enum class Isolation { ReadCommitted, RepeatableRead, Serializable };

class Transaction {
 public:
  // Throws Error when the connection already has a transaction open: PostgreSQL would only warn
  // and carry on in the outer one.
  explicit Transaction(Connection& connection, Isolation isolation = Isolation::ReadCommitted);
  // Rolls back unless committed; a connection that is lost has nothing to roll back.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws Error when a statement of the transaction failed (the server then rolls it back
  // rather than commit), or when the commit itself fails, as a serializable one may.
  void Commit();

 private:
  Connection& connection_;
};

}  // namespace kivora::server::pg
