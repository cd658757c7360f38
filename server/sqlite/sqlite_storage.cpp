/*
 * Ties the stores of the engine to one connection pool and can prove that the database file still
 * answers. The stores keep using the pool after construction, so it must outlive them.
 */
#include "server/sqlite/sqlite_storage.hpp"

#include "server/sqlite/sqlite_stores.hpp"

#include <stdexcept>
#include <string>

namespace kivora::server {

SqliteStorage::SqliteStorage(const std::filesystem::path& file, int poolSize)
    : file_(file), pool_(file, poolSize) {
  Adopt({sqlite::MakeAccountStore(pool_), sqlite::MakeLoginCodeStore(pool_),
         sqlite::MakeMailQueueStore(pool_), sqlite::MakeContentStore(pool_), sqlite::MakePictureStore(pool_),
         sqlite::MakePushStore(pool_), sqlite::MakeSessionStore(pool_), sqlite::MakeStaffStore(pool_)});
}

void SqliteStorage::CheckAnswers() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* statement = nullptr;
  // Opening alone reads nothing from the file; this query makes SQLite read it, so a damaged or
  // foreign file fails here.
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
  // Copied before the close, because the message belongs to the handle.
  std::string error = rc == SQLITE_OK ? "" : (db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("database " + file_.string() + ": " + error);
}

}  // namespace kivora::server
