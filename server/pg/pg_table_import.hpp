#pragma once
// Whole tables written into a PostgreSQL database, for the move from another engine
// (storage/storage_migration.hpp). Every function runs on the caller's connection, inside the
// caller's transaction.

#include "server/pg/connection.hpp"
#include "server/storage/storage_migration.hpp"

namespace kivora::server::pg {

// The columns of every table in the connection's schema but the schema's own version table,
// as the information schema describes them. An identity column is the id kind.
std::vector<StoredColumn> StoredColumns(Connection& connection);

// Keeps every other writer out of the tables of MigratedTables() until the transaction ends,
// so no row arrives between finding them empty and the commit. Readers are not held up.
void LockTables(Connection& connection);

// Those of MigratedTables() that hold at least one row.
std::vector<std::string> TablesWithRows(Connection& connection);

// Inserts rows of one table with the values they had, ids included.
class RowWriter {
 public:
  RowWriter(Connection& connection, const MigratedTable& table);
  void Write(const MigratedRow& row);

 private:
  Connection& connection_;
  const MigratedTable& table_;
  const char* insert_;
};

// Sets the identity of `id` so that the next row gets an id above `highest`. Not undone by a
// rollback, as no sequence change is.
void MoveIdCounterPast(Connection& connection, const MigratedTable& table, const MigratedColumn& id,
                       std::int64_t highest);

std::int64_t CountRows(Connection& connection, const MigratedTable& table);

}  // namespace kivora::server::pg
