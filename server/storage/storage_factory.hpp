#pragma once

#include "server/storage.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kivora::server {

struct StorageOptions {
  // Connections each server keeps to the database. SQLite takes one writer at a time, so more
  // only contend for its lock; PostgreSQL runs as many statements at once as it has connections.
  int poolSize = 16;
};

// The storage a --db value names: "sqlite:PATH", "postgresql://…" (or "postgres://…"), or empty
// for kivora.sqlite3 in the data folder.
std::unique_ptr<Storage> OpenStorage(const std::string& database, const std::filesystem::path& dataFolder,
                                     const StorageOptions& options = {});

// The --db value a command uses: the option if given, else $KIVORA_DB, else empty.
std::string DatabaseSetting(const std::optional<std::string>& option);

}  // namespace kivora::server
