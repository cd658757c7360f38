/*
 * Reads a SQLite database table by table: it describes the columns, counts rows, finds the highest
 * id issued and streams the rows to a caller's sink. The statement texts are built once from the
 * list of migrated tables and looked up by table name. Reads that must agree with one another,
 * such as a count and the rows it counts, belong in the scope of one ReadSnapshot on the same
 * connection.
 */
#include "server/sqlite/sqlite_table_export.hpp"

#include <map>
#include <stdexcept>

namespace kivora::server::sqlite {
namespace {

struct TableStatements {
  std::string select;
  std::string count;
  std::map<std::string, std::string> highestId;  // by id column
};

// Made once and kept for the process's lifetime: a connection keeps its prepared statements by
// the address of their text. The names are the table list's own constants, never input.
const TableStatements& StatementsFor(const MigratedTable& table) {
  static const auto statements = [] {
    std::map<std::string, TableStatements> made;
    for (const auto& each : MigratedTables()) {
      TableStatements& statement = made[each.name];
      std::string columns;
      for (const auto& column : each.columns) {
        columns += (columns.empty() ? "" : ", ") + std::string(column.name);
        if (column.kind == ColumnKind::Id) {
          // Takes the larger of the highest stored id and the AUTOINCREMENT counter: rows up to 7
          // with a counter of 9 give 9. Each side falls back to 0, since max() of two values is
          // NULL when either is NULL.
          statement.highestId[column.name] =
              "SELECT max(COALESCE((SELECT MAX(" + std::string(column.name) + ") FROM " + each.name +
              "), 0), COALESCE((SELECT seq FROM sqlite_sequence WHERE name = ?), 0))";
        }
      }
      statement.select = "SELECT " + columns + " FROM " + each.name;
      statement.count = "SELECT COUNT(*) FROM " + std::string(each.name);
    }
    return made;
  }();
  // Throws std::out_of_range for a table that is not in MigratedTables().
  return statements.at(table.name);
}

const char* StorageClassName(int type) {
  switch (type) {
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "bytes";
    default:
      return "a value";
  }
}

}  // namespace

std::vector<StoredColumn> StoredColumns(Connection& connection) {
  // The fourth column is 1 only when the primary key is this one column. In a key of three columns
  // the first also has pk = 1, but the count of 3 rules it out.
  Query query(connection,
              "SELECT m.name, p.name, upper(p.type), "
              "p.pk = 1 AND (SELECT COUNT(*) FROM pragma_table_info(m.name) WHERE pk > 0) = 1 "
              "FROM sqlite_master AS m, pragma_table_info(m.name) AS p "
              "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY m.name, p.cid");
  std::vector<StoredColumn> columns;
  while (query.Step()) {
    StoredColumn column{query.Text(0), query.Text(1), query.Text(2), std::nullopt};
    // Other declared types leave the kind empty, so the caller can see that the column has no
    // match.
    if (column.type == "INTEGER") {
      column.kind = query.Int(3) ? ColumnKind::Id : ColumnKind::Integer;
    } else if (column.type == "TEXT") {
      column.kind = ColumnKind::Text;
    } else if (column.type == "BLOB") {
      column.kind = ColumnKind::Bytes;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

void ReadRows(Connection& connection, const MigratedTable& table, const RowSink& take) {
  Query query(connection, StatementsFor(table).select.c_str());
  // One row buffer is filled again for each row, so the sink must copy what it wants to keep.
  MigratedRow row(table.columns.size());
  while (query.Step()) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const int at = static_cast<int>(i);
      const int type = query.ColumnType(at);
      const ColumnKind kind = table.columns[i].kind;
      if (type == SQLITE_NULL) {
        row[i] = std::monostate{};
      } else if (kind == ColumnKind::Id || kind == ColumnKind::Integer) {
        if (type != SQLITE_INTEGER) {
          throw std::runtime_error("column " + std::string(table.name) + "." + table.columns[i].name +
                                   " holds " + StorageClassName(type) + " where an integer belongs");
        }
        row[i] = query.Int(at);
      } else {
        row[i] = kind == ColumnKind::Bytes ? query.Blob(at) : query.Text(at);
      }
    }
    take(row);
  }
}

std::int64_t CountRows(Connection& connection, const MigratedTable& table) {
  Query query(connection, StatementsFor(table).count.c_str());
  return query.Step() ? query.Int(0) : 0;
}

std::int64_t HighestIdIssued(Connection& connection, const MigratedTable& table, const MigratedColumn& id) {
  Query query(connection, StatementsFor(table).highestId.at(id.name).c_str());
  // Fills the placeholder for the table's name in sqlite_sequence.
  query.Bind(table.name);
  return query.Step() ? query.Int(0) : 0;
}

ReadSnapshot::ReadSnapshot(Connection& connection) : connection_(connection) { connection_.Exec("BEGIN"); }

ReadSnapshot::~ReadSnapshot() {
  try {
    // Ends the transaction, so the connection is not left holding an old view of the database.
    connection_.Exec("ROLLBACK");
  } catch (const std::exception&) {
    // Nothing was written; a transaction SQLite ended by itself has nothing left to end.
  }
}

}  // namespace kivora::server::sqlite
