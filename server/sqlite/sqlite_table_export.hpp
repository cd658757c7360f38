#pragma once
// Whole tables read out of a SQLite database, for the move to another engine
// (storage/storage_migration.hpp).

#include "server/sqlite/sqlite_connection.hpp"
#include "server/storage/storage_migration.hpp"

namespace kivora::server::sqlite {

// The columns of every table of the database but SQLite's own, as their declarations say.
// The one INTEGER column that is a table's whole primary key is its rowid, the id kind.
std::vector<StoredColumn> StoredColumns(Connection& connection);

// Hands `take` every row of `table`, one at a time, so a table of pictures is never held
// whole. Throws on an integer column that holds anything but an integer or NULL, rather than
// read it as 0.
void ReadRows(Connection& connection, const MigratedTable& table, const RowSink& take);

std::int64_t CountRows(Connection& connection, const MigratedTable& table);

// The highest id the table ever handed out: its AUTOINCREMENT counter, which stays when the
// row that had it is deleted (an acknowledged notification, a removed message), or the highest
// id stored if that is more.
std::int64_t HighestIdIssued(Connection& connection, const MigratedTable& table, const MigratedColumn& id);

// A read transaction: the reads in its scope all see the database as it was at the first one.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& connection);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Connection& connection_;
};

}  // namespace kivora::server::sqlite
