/*
 * Turns the text of a database setting into an open storage: the prefix alone picks the engine,
 * and for SQLite the file's folder is created before the file is opened.
 */
#include "server/storage/storage_factory.hpp"

#include "server/command_line.hpp"
#include "server/pg/pg_storage.hpp"
#include "server/sqlite/sqlite_storage.hpp"

#include <cstdlib>

namespace kivora::server {

std::unique_ptr<Storage> OpenStorage(const std::string& database, const std::filesystem::path& dataFolder,
                                     const StorageOptions& options) {
  if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
    return std::make_unique<PgStorage>(database, options.poolSize);
  }
  std::filesystem::path file;
  if (database.empty()) {
    file = dataFolder / "kivora.sqlite3";
  } else if (database.rfind("sqlite:", 0) == 0 && database.size() > 7) {
    // Cuts off the seven characters of the prefix, so "sqlite:data/a.db" opens data/a.db; a bare
    // "sqlite:" fails the size test above and is refused.
    file = database.substr(7);
  } else {
    throw UsageError("--db wants sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE, got \"" + database + "\"");
  }
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  return std::make_unique<SqliteStorage>(file, options.poolSize);
}

std::string DatabaseSetting(const std::optional<std::string>& option) {
  // An option given as empty text still wins over the environment.
  if (option) return *option;
  const char* fromEnvironment = std::getenv("KIVORA_DB");
  return fromEnvironment ? fromEnvironment : "";
}

}  // namespace kivora::server
