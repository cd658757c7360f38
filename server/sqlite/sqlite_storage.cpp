#include "server/sqlite/sqlite_storage.hpp"

namespace kivora::server {

SqliteStorage::SqliteStorage(const std::filesystem::path& file, int poolSize) : pool_(file, poolSize) {}

}  // namespace kivora::server
