#pragma once

#include "server/sqlite/sqlite_connection.hpp"
#include "server/sqlite/sqlite_schema.hpp"
#include "server/sqlite/sqlite_stores.hpp"
#include "server/storage.hpp"

#include <filesystem>

namespace kivora::server {

// Storage on one SQLite file in WAL mode. Other processes on the same file (a second instance,
// the admin commands) are not heard: the caches in front rely on their time to live.
class SqliteStorage final : public Storage {
 public:
  static constexpr int kSchemaVersion = sqlite::kSchemaVersion;

  explicit SqliteStorage(const std::filesystem::path& file, int poolSize = 16);

  AccountStore& Accounts() override { return accounts_; }
  LoginCodeStore& LoginCodes() override { return loginCodes_; }
  MailQueueStore& MailQueue() override { return mailQueue_; }
  ContentStore& Content() override { return content_; }
  PictureStore& Pictures() override { return pictures_; }
  PushStore& Push() override { return push_; }
  SessionStore& Sessions() override { return sessions_; }
  ChangeFeed& Changes() override { return changes_; }

  // The engine's connections, for tools that read whole tables (the storage migration).
  sqlite::Pool& Connections() { return pool_; }

 private:
  sqlite::Pool pool_;
  sqlite::AccountStore accounts_{pool_};
  sqlite::LoginCodeStore loginCodes_{pool_};
  sqlite::MailQueueStore mailQueue_{pool_};
  sqlite::ContentStore content_{pool_};
  sqlite::PictureStore pictures_{pool_};
  sqlite::PushStore push_{pool_};
  sqlite::SessionStore sessions_{pool_};
  ChangeFeed changes_;
};

}  // namespace kivora::server
