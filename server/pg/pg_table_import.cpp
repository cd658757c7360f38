/*
 * Copies whole tables into PostgreSQL with SQL built from the MigratedTables() list. An import
 * locks the tables before it asks which hold rows, then writes rows through a RowWriter and moves
 * the id counters past the ids written; CountRows and StoredColumns report what the database
 * holds. Statement texts live in function statics because the connection knows them by address.
 */
#include "server/pg/pg_table_import.hpp"

#include <map>

namespace kivora::server::pg {
namespace {

struct TableStatements {
  std::string insert;
  std::string count;
};

// Made once and kept for the process's lifetime, as the connection keeps its prepared
// statements by the address of their text. The names are the table list's own constants.
const TableStatements& StatementsFor(const MigratedTable& table) {
  // The map is filled once and not changed afterwards, so pointers into its strings stay valid.
  static const auto statements = [] {
    std::map<std::string, TableStatements> made;
    for (const auto& each : MigratedTables()) {
      std::string columns, values;
      for (const auto& column : each.columns) {
        columns += (columns.empty() ? "" : ", ") + std::string(column.name);
        // The placeholder number is the column's position in the list plus one: columns a and b
        // give "(a, b) VALUES ($1, $2)".
        values += (values.empty() ? "$" : ", $") + std::to_string(&column - each.columns.data() + 1);
      }
      made[each.name] = {
          "INSERT INTO " + std::string(each.name) + " (" + columns + ") VALUES (" + values + ")",
          "SELECT COUNT(*) FROM " + std::string(each.name)};
    }
    return made;
  }();
  // Throws std::out_of_range for a table that is not in MigratedTables().
  return statements.at(table.name);
}

// One SELECT per table, joined by UNION ALL, each giving the table's name if it has a row. EXISTS
// can stop at the first row, so large tables are not counted.
const std::string& TablesWithRowsStatement() {
  static const std::string statement = [] {
    std::string selects;
    for (const auto& table : MigratedTables()) {
      selects += std::string(selects.empty() ? "" : " UNION ALL ") + "SELECT '" + table.name +
                 "'::text WHERE EXISTS (SELECT 1 FROM " + table.name + ")";
    }
    return selects;
  }();
  return statement;
}

}  // namespace

std::vector<StoredColumn> StoredColumns(Connection& connection) {
  auto rows = connection.Run(
      "SELECT c.table_name::text, c.column_name::text, c.data_type::text, c.is_identity::text = 'YES' "
      "FROM information_schema.columns AS c JOIN information_schema.tables AS t USING (table_schema, table_name) "
      "WHERE c.table_schema = current_schema() AND t.table_type = 'BASE TABLE' AND c.table_name <> 'kivora_schema' "
      "ORDER BY c.table_name, c.ordinal_position");
  std::vector<StoredColumn> columns;
  for (int row = 0; row < rows.Rows(); ++row) {
    // The kind stays empty for a type not matched below, such as boolean, and the caller sees that
    // it has no mapping.
    StoredColumn column{rows.Text(row, 0), rows.Text(row, 1), rows.Text(row, 2), std::nullopt};
    if (column.type == "bigint" || column.type == "integer" || column.type == "smallint") {
      column.kind = rows.Int(row, 3) ? ColumnKind::Id : ColumnKind::Integer;
    } else if (column.type == "text") {
      column.kind = ColumnKind::Text;
    } else if (column.type == "bytea") {
      column.kind = ColumnKind::Bytes;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

void LockTables(Connection& connection) {
  std::string names;
  for (const auto& table : MigratedTables()) names += (names.empty() ? "" : ", ") + std::string(table.name);
  // EXCLUSIVE conflicts with the locks that INSERT, UPDATE and DELETE take, but not with that of a
  // plain SELECT.
  connection.Exec("LOCK TABLE " + names + " IN EXCLUSIVE MODE");
}

std::vector<std::string> TablesWithRows(Connection& connection) {
  auto rows = connection.Run(TablesWithRowsStatement().c_str());
  std::vector<std::string> names;
  for (int row = 0; row < rows.Rows(); ++row) names.push_back(rows.Text(row, 0));
  return names;
}

// Keeps references to the connection and the table, so both must outlive the writer.
RowWriter::RowWriter(Connection& connection, const MigratedTable& table)
    : connection_(connection), table_(table), insert_(StatementsFor(table).insert.c_str()) {}

void RowWriter::Write(const MigratedRow& row) {
  Params params;
  // Value i is bound to placeholder i + 1, so a row must hold its values in the table's column
  // order.
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (std::holds_alternative<std::monostate>(row[i])) {
      params.Null();
    } else if (const auto* number = std::get_if<std::int64_t>(&row[i])) {
      params.Int(*number);
    } else if (table_.columns[i].kind == ColumnKind::Bytes) {
      params.Bytes(std::get<std::string>(row[i]));
    } else {
      params.Text(std::get<std::string>(row[i]));
    }
  }
  connection_.Run(insert_, params);
}

// A highest id of 41 makes the next one 42. For 0 the value is raised to 1, as the sequence does
// not accept 0, and marked as not yet used.
void MoveIdCounterPast(Connection& connection, const MigratedTable& table, const MigratedColumn& id,
                       std::int64_t highest) {
  // setval(…, 1, false) for a table that never had a row: its next id is 1, as in a fresh one.
  auto moved = connection.Run("SELECT setval(pg_get_serial_sequence($1, $2), GREATEST($3, 1), $3 > 0)",
                              Params().Text(table.name).Text(id.name).Int(highest));
  // A column without a sequence makes setval return null instead of failing, so it has to be
  // caught here.
  if (moved.IsNull(0, 0)) {
    throw Error(std::string("column ") + table.name + "." + id.name + " has no identity to move");
  }
}

std::int64_t CountRows(Connection& connection, const MigratedTable& table) {
  return connection.Run(StatementsFor(table).count.c_str()).Int(0, 0);
}

}  // namespace kivora::server::pg
