/*
 * Copies all rows of a SQLite storage into an empty PostgreSQL one. A single list, kTables, drives
 * every step: SchemaDifferences holds each database against it, and MigrateStorage walks it to
 * copy rows, move the id counters and count the result. Both schemas must match the list before a
 * row is written. Checking that the target is empty, filling it and moving its counters happen
 * inside one target transaction, so a failure on the way leaves no copied rows behind.
 */
#include "server/storage/storage_migration.hpp"

#include "server/pg/pg_storage.hpp"
#include "server/pg/pg_table_import.hpp"
#include "server/sqlite/sqlite_storage.hpp"
#include "server/sqlite/sqlite_table_export.hpp"

#include <map>
#include <stdexcept>

namespace kivora::server {
namespace {

using enum ColumnKind;

// The tables of schema version 7 with every column, in the order of the schema files. A new
// version that changes a table changes it here too; SchemaDifferences stops every move until
// it does.
constexpr MigratedColumn kAccounts[] = {
    {"id", Id},
    {"email", Text},
    {"language", Text},
    {"first_name", Text},
    {"last_name", Text},
    {"phone", Text},
    {"agree", Text},
    {"favorites", Text},
    {"deleted", Text},
    {"bloodgroup", Text},
    {"allergies", Text},
    {"creation_date", Text},
    {"created_at", Integer},
    {"email_key", Text},
    {"code_signed_in", Integer},
};
constexpr MigratedColumn kLoginCodes[] = {
    {"id", Id},      {"email", Text},         {"salt", Bytes},
    {"hash", Bytes}, {"expires_at", Integer}, {"attempts", Integer},
    {"binding", Bytes},
};
// account_id refers to a row of another table, so its kind is Integer: Id marks a table's own
// numbered column, for which MigrateStorage moves a counter. Tables with no Id column, like this
// one, are copied alike and passed over in that step.
constexpr MigratedColumn kCodeMails[] = {{"account_id", Integer}, {"mailed_at", Integer}, {"client", Text}};
constexpr MigratedColumn kCodeRequests[] = {{"client", Text}, {"requested_at", Integer}};
constexpr MigratedColumn kCodeGuesses[] = {{"client", Text}, {"guessed_at", Integer}};
constexpr MigratedColumn kRegistrations[] = {{"client", Text}, {"registered_at", Integer}};
constexpr MigratedColumn kMailQueue[] = {
    {"id", Id},
    {"account_id", Integer},
    {"sender", Text},
    {"recipient", Text},
    {"subject", Text},
    {"body", Text},
    {"due_at", Integer},
    {"attempts", Integer},
    {"leased_until", Integer},
    {"expires_at", Integer},
};
constexpr MigratedColumn kMessages[] = {
    {"id", Id}, {"language", Text}, {"title", Text}, {"body", Text}, {"picture", Text},
};
constexpr MigratedColumn kPharmacies[] = {
    {"year", Integer}, {"month", Integer}, {"position", Integer}, {"field0", Text},
    {"field1", Text},  {"field2", Text},   {"field3", Text},
};
constexpr MigratedColumn kTexts[] = {{"page", Text}, {"language", Text}, {"body", Text}};
constexpr MigratedColumn kPictures[] = {
    {"folder", Text}, {"name", Text}, {"bytes", Bytes}, {"etag", Text}, {"updated_at", Integer},
};
constexpr MigratedColumn kPushDevices[] = {
    {"id", Id}, {"app_id", Text}, {"device_id", Text}, {"created_at", Integer}, {"last_seen", Integer},
};
constexpr MigratedColumn kPushTags[] = {{"device", Integer}, {"key", Text}, {"value", Text}};
constexpr MigratedColumn kPushNotifications[] = {
    {"id", Id},
    {"app_id", Text},
    {"body", Text},
    {"additional_data", Text},
    {"created_at", Integer},
    {"expires_at", Integer},
};
constexpr MigratedColumn kPushDeliveries[] = {{"device", Integer}, {"notification", Integer}};
constexpr MigratedColumn kPushRegistrations[] = {{"client", Text}, {"registered_at", Integer}};
constexpr MigratedColumn kSessions[] = {
    {"id", Id},
    {"account_id", Integer},
    {"token_hash", Bytes},
    {"created_at", Integer},
    {"last_used_at", Integer},
};

constexpr MigratedColumn kStaff[] = {
    {"id", Id},
    {"email", Text},
    {"email_key", Text},
    {"role", Text},
    {"password_hash", Text},
    {"link_hash", Bytes},
    {"link_expires_at", Integer},
    {"created_at", Integer},
};
constexpr MigratedColumn kStaffSessions[] = {
    {"id", Id},           {"staff_id", Integer},   {"token_hash", Bytes},
    {"form_token", Text}, {"created_at", Integer}, {"last_used_at", Integer},
};
constexpr MigratedColumn kStaffSignInFailures[] = {{"email_key", Text}, {"client", Text}, {"failed_at", Integer}};
constexpr MigratedColumn kAuditLog[] = {
    {"id", Id}, {"at", Integer}, {"staff_email", Text}, {"action", Text}, {"detail", Text},
};

// Referenced rows first: accounts before their codes, mails and sessions; devices and
// notifications before their tags and deliveries.
constexpr MigratedTable kTables[] = {
    {"accounts", kAccounts},
    {"login_codes", kLoginCodes},
    {"code_mails", kCodeMails},
    {"code_requests", kCodeRequests},
    {"code_guesses", kCodeGuesses},
    {"registrations", kRegistrations},
    {"mail_queue", kMailQueue},
    {"messages", kMessages},
    {"pharmacies", kPharmacies},
    {"texts", kTexts},
    {"pictures", kPictures},
    {"push_devices", kPushDevices},
    {"push_tags", kPushTags},
    {"push_notifications", kPushNotifications},
    {"push_deliveries", kPushDeliveries},
    {"push_registrations", kPushRegistrations},
    {"sessions", kSessions},
    {"staff", kStaff},
    {"staff_sessions", kStaffSessions},
    {"staff_sign_in_failures", kStaffSignInFailures},
    {"audit_log", kAuditLog},
};

// Lists all differences in one error instead of stopping at the first. It has to run before the
// copying starts, since its message promises that nothing was copied.
void RefuseDifferences(const char* engine, const std::vector<StoredColumn>& stored) {
  auto differences = SchemaDifferences(stored);
  if (differences.empty()) return;
  std::string list;
  for (const auto& difference : differences) list += "\n  " + difference;
  throw std::runtime_error(std::string("the ") + engine +
                           " database does not have the tables this version of migrate-storage copies, "
                           "so nothing was copied:" +
                           list);
}

// An engine's error may go on with the values of the row it refused (a DETAIL line); only its
// first line, which names the column or the constraint, is shown.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

// The words finish the sentence "column ... is ..., copied as ..." that SchemaDifferences builds.
const char* KindName(ColumnKind kind) {
  switch (kind) {
    case Id:
      return "an id";
    case Integer:
      return "an integer";
    case Text:
      return "text";
    case Bytes:
      return "bytes";
  }
  // Reached only by a value that is none of the four kinds.
  return "";
}

std::span<const MigratedTable> MigratedTables() { return kTables; }

// Works by elimination: stored columns are indexed by table, each one the list names is struck
// out, and what remains is unknown to the list and would be lost in a move. An empty result means
// that tables, columns and kinds agree; the order of columns is not compared.
std::vector<std::string> SchemaDifferences(const std::vector<StoredColumn>& stored) {
  // The pointers lead into `stored`, which outlives the map. Sorted maps give the leftovers in
  // order of name.
  std::map<std::string, std::map<std::string, const StoredColumn*>> byTable;
  for (const auto& column : stored) byTable[column.table][column.column] = &column;

  std::vector<std::string> differences;
  for (const auto& table : kTables) {
    auto found = byTable.find(table.name);
    if (found == byTable.end()) {
      differences.push_back(std::string("table ") + table.name + " is missing");
      // A missing table is reported once, without a further line for each of its columns.
      continue;
    }
    auto& columns = found->second;
    for (const auto& column : table.columns) {
      const std::string name = std::string(table.name) + "." + column.name;
      auto stored = columns.find(column.name);
      if (stored == columns.end()) {
        differences.push_back("column " + name + " is missing");
        continue;
      }
      if (stored->second->kind != column.kind) {
        differences.push_back("column " + name + " is " + stored->second->type + ", copied as " +
                              KindName(column.kind));
      }
      // Struck out even when its kind differs; otherwise the loop below would report the same
      // column again as not copied.
      columns.erase(stored);
    }
    // Only unlisted columns are left here: an extra "nickname" of type TEXT in accounts gives
    // "column accounts.nickname (TEXT) is not copied".
    for (const auto& [unknown, column] : columns) {
      differences.push_back("column " + std::string(table.name) + "." + unknown + " (" + column->type +
                            ") is not copied");
    }
    // `columns` refers into this entry, so the entry may go only after the loop over its
    // leftovers.
    byTable.erase(found);
  }
  for (const auto& [unknown, columns] : byTable) differences.push_back("table " + unknown + " is not copied");
  return differences;
}

// Returns the row counts of each table, source first, then target. Unequal counts do not throw, so
// the caller has to compare them. A schema difference, a target with rows or a failing row ends in
// an exception.
std::vector<TableCount> MigrateStorage(SqliteStorage& source, const std::string& targetUrl) {
  auto reading = source.Connections().Acquire();
  // The source is checked before the target is opened, so an unsuitable source ends the move
  // without touching PostgreSQL.
  RefuseDifferences("SQLite", sqlite::StoredColumns(*reading));
  // One connection is enough, as the checks, the writes and the final counts all go through
  // `writing`.
  PgStorage target(targetUrl, 1);
  auto writing = target.Connections().Acquire();
  RefuseDifferences("PostgreSQL", pg::StoredColumns(*writing));
  {
    // The source is read in one snapshot, so a row written meanwhile is either copied whole
    // or not at all (and then the counts below differ).
    sqlite::ReadSnapshot snapshot(*reading);
    // An exception leaves this block without reaching Commit, which is what the messages below
    // rely on when they say that the target is unchanged.
    pg::Transaction transaction(*writing);
    // Locked before looking for rows, so that the answer still holds while the tables are being
    // filled.
    pg::LockTables(*writing);
    auto filled = pg::TablesWithRows(*writing);
    if (!filled.empty()) {
      std::string names;
      for (const auto& name : filled) names += (names.empty() ? "" : ", ") + name;
      throw std::runtime_error("the PostgreSQL database already holds rows (in " + names +
                               "); migrate-storage only fills an empty one, so nothing was copied");
    }
    for (const auto& table : kTables) {
      pg::RowWriter writer(*writing, table);
      std::int64_t written = 0;
      try {
        sqlite::ReadRows(*reading, table, [&](const MigratedRow& row) {
          writer.Write(row);
          ++written;
        });
      } catch (const std::exception& error) {
        // `written` grows only after Write returns: when the third row is refused it is still 2,
        // and the message names row 3. The count starts again with each table.
        throw std::runtime_error("copying " + std::string(table.name) + " stopped at row " +
                                 std::to_string(written + 1) + ": " + FirstLine(error.what()) +
                                 "; the PostgreSQL database is left as it was");
      }
    }
    // Last, just before the commit: a sequence does not roll back, so moved earlier it would
    // stay moved when a later row fails.
    for (const auto& table : kTables) {
      for (const auto& column : table.columns) {
        if (column.kind != Id) continue;
        // Copied rows bring their ids with them, so the target's own counter has to be moved past
        // them, or a later insert could draw an id already in use. The number comes from the
        // source's record of issued ids.
        pg::MoveIdCounterPast(*writing, table, column, sqlite::HighestIdIssued(*reading, table, column));
      }
    }
    transaction.Commit();
  }

  // Counted after the snapshot and the transaction have ended, so rows added to the source
  // meanwhile show up: 100 rows copied and 2 added since give 102 against 100.
  std::vector<TableCount> counts;
  for (const auto& table : kTables) {
    counts.push_back({table.name, sqlite::CountRows(*reading, table), pg::CountRows(*writing, table)});
  }
  return counts;
}

}  // namespace kivora::server
