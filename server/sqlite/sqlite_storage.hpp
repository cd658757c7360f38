#pragma once

#include "server/sqlite/sqlite_connection.hpp"
#include "server/sqlite/sqlite_schema.hpp"
#include "server/storage.hpp"

#include <filesystem>

namespace kivora::server {

// Storage on one SQLite file in WAL mode. Other processes on the same file (a second instance,
// the admin commands) are not heard: the caches in front rely on their time to live.
class SqliteStorage final : public Storage {
 public:
  static constexpr int kSchemaVersion = sqlite::kSchemaVersion;

  explicit SqliteStorage(const std::filesystem::path& file, int poolSize = 16);
  ChangeFeed& Changes() override { return changes_; }
  // Opens the file afresh: the pool's connections would still read a file renamed or deleted
  // since they opened it.
  void CheckAnswers() override;

  // The engine's connections, for tools that read whole tables (the storage migration).
  sqlite::Pool& Connections() { return pool_; }

 private:
  std::filesystem::path file_;
  sqlite::Pool pool_;
  ChangeFeed changes_;
};

}  // namespace kivora::server
