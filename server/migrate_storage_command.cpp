#include "server/migrate_storage_command.hpp"

#include "server/commands.hpp"
#include "server/sqlite/sqlite_storage.hpp"
#include "server/storage/storage_migration.hpp"

#include <iostream>

namespace kivora::server {

int RunMigrateStorage(const CommandLine& line) {
  // Neither URL is repeated in a message: a PostgreSQL URL may hold a password.
  if (line.Option("db")) throw UsageError("migrate-storage takes --from and --to, not --db");
  std::filesystem::path file;
  if (auto from = line.Option("from")) {
    if (!from->starts_with("sqlite:") || from->size() == 7) {
      throw UsageError("--from wants sqlite:PATH, the SQLite database to move");
    }
    file = from->substr(7);
  } else {
    file = std::filesystem::path(line.Option("data", kDefaultDataFolder)) / "kivora.sqlite3";
  }
  const std::string to = line.Required("to");
  if (!to.starts_with("postgresql://") && !to.starts_with("postgres://")) {
    throw UsageError(
        "--to wants postgresql://USER@HOST:PORT/DATABASE, the empty PostgreSQL database to fill");
  }
  // Opening a file that is not there would make an empty database and move nothing.
  if (!std::filesystem::is_regular_file(file)) {
    throw std::runtime_error("there is no SQLite database at " + file.string());
  }

  // Each engine brings its schema up to date as a server would: an older SQLite file is
  // upgraded first, an empty PostgreSQL database gets the tables.
  SqliteStorage source(file, 1);
  std::string differing;
  for (const auto& count : MigrateStorage(source, to)) {
    std::cout << count.table << ": " << count.source << " → " << count.target << "\n";
    if (count.source != count.target) differing += (differing.empty() ? "" : ", ") + count.table;
  }
  if (!differing.empty()) {
    std::cerr << "migrate-storage: the row counts differ in " << differing
              << ": the SQLite database was written to while it was copied. Stop every server on it, "
                 "make the PostgreSQL database anew and move it again\n";
    return 1;
  }
  std::cout << "every table is copied; serve with --db and the --to URL\n";
  return 0;
}

}  // namespace kivora::server
