#include "server/storage/storage_factory.hpp"

#include "server/command_line.hpp"
#include "server/sqlite/sqlite_storage.hpp"

namespace kivora::server {

std::unique_ptr<Storage> OpenStorage(const std::string& database, const std::filesystem::path& dataFolder) {
  std::filesystem::path file;
  if (database.empty()) {
    file = dataFolder / "kivora.sqlite3";
  } else if (database.rfind("sqlite:", 0) == 0 && database.size() > 7) {
    file = database.substr(7);
  } else if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
    throw UsageError("PostgreSQL storage is not built into this kivora-server yet");
  } else {
    throw UsageError("--db wants sqlite:PATH, got \"" + database + "\"");
  }
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  return std::make_unique<SqliteStorage>(file);
}

}  // namespace kivora::server
