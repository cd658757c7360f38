#include "server/pg/transaction.hpp"

#include <libpq-fe.h>

namespace kivora::server::pg {

namespace {
const char* BeginStatement(Isolation isolation) {
  switch (isolation) {
    case Isolation::RepeatableRead:
      return "BEGIN ISOLATION LEVEL REPEATABLE READ";
    case Isolation::Serializable:
      return "BEGIN ISOLATION LEVEL SERIALIZABLE";
    case Isolation::ReadCommitted:
      break;
  }
  return "BEGIN";
}
}  // namespace

Transaction::Transaction(Connection& connection, Isolation isolation) : connection_(connection) {
  if (!connection_.Broken() && PQtransactionStatus(connection_.Handle()) != PQTRANS_IDLE) {
    throw Error("a transaction is already open on this connection");
  }
  connection_.Exec(BeginStatement(isolation));
}

Transaction::~Transaction() {
  if (connection_.Broken() || PQtransactionStatus(connection_.Handle()) == PQTRANS_IDLE) return;
  try {
    connection_.Exec("ROLLBACK");
  } catch (const Error&) {
    // The connection broke on the way; the server rolls back what a lost session left open.
  }
}

void Transaction::Commit() {
  // COMMIT in a failed transaction answers ROLLBACK without an error: the caller must hear it.
  if (PQtransactionStatus(connection_.Handle()) == PQTRANS_INERROR) {
    throw Error("the transaction cannot commit: one of its statements failed, so it is rolled back");
  }
  connection_.Exec("COMMIT");
}

}  // namespace kivora::server::pg
