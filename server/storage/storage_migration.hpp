#pragma once
// Moving a deployment from one storage engine to another, table by table: the tables as the
// move knows them, the check of that list against what an engine actually holds, and the copy
// from a SQLite database into an empty PostgreSQL one.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kivora::server {

class SqliteStorage;

// How a column's values are read on one side and written on the other.
enum class ColumnKind {
  Id,  // an integer key drawn from the table's own counter (AUTOINCREMENT, an identity)
  Integer,
  Text,
  Bytes,
};

const char* KindName(ColumnKind kind);

struct MigratedColumn {
  const char* name;
  ColumnKind kind;
};

struct MigratedTable {
  const char* name;
  std::span<const MigratedColumn> columns;
};

// Every table of the schema, each before the tables whose rows refer to its rows.
std::span<const MigratedTable> MigratedTables();

// A column as an engine's own catalogue describes it; `kind` is empty for a type the move does
// not copy.
struct StoredColumn {
  std::string table;
  std::string column;
  std::string type;
  std::optional<ColumnKind> kind;
};

// What differs between MigratedTables() and the columns an engine holds, one line each; empty
// when they agree. A table or column the list lacks is a difference: a schema change that
// forgets the move must stop it, not lose the column.
std::vector<std::string> SchemaDifferences(const std::vector<StoredColumn>& stored);

// One row's values in the order of its table's columns; NULL is std::monostate.
using MigratedValue = std::variant<std::monostate, std::int64_t, std::string>;
using MigratedRow = std::vector<MigratedValue>;
using RowSink = std::function<void(const MigratedRow&)>;

struct TableCount {
  std::string table;
  std::int64_t source = 0;
  std::int64_t target = 0;
};

// Copies every table of `source` into the PostgreSQL database at `targetUrl` in one
// transaction, ids kept, and moves the target's id counters past every id the source ever
// handed out; then counts each table on both sides. The target is opened (and given the
// schema, if it has none) only once the source's tables are found to be the list's. Throws,
// leaving the target as it was, when either schema differs from the list, when the target holds
// any row, or when a row cannot be written. No message holds a stored value.
std::vector<TableCount> MigrateStorage(SqliteStorage& source, const std::string& targetUrl);

}  // namespace kivora::server
