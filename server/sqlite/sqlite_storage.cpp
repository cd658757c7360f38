#include "server/sqlite/sqlite_storage.hpp"

#include "server/sqlite/sqlite_stores.hpp"

namespace kivora::server {

SqliteStorage::SqliteStorage(const std::filesystem::path& file, int poolSize) : pool_(file, poolSize) {
  Adopt({sqlite::MakeAccountStore(pool_), sqlite::MakeLoginCodeStore(pool_), sqlite::MakeMailQueueStore(pool_),
         sqlite::MakeContentStore(pool_), sqlite::MakePictureStore(pool_), sqlite::MakePushStore(pool_),
         sqlite::MakeSessionStore(pool_), sqlite::MakeStaffStore(pool_)});
}

}  // namespace kivora::server
