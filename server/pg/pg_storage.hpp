#pragma once

#include "server/pg/pool.hpp"
#include "server/storage.hpp"

#include <memory>
#include <string>

namespace kivora::server {

// Storage on a PostgreSQL database that several instances may share. The schema is made and
// migrated at open; the database's notifications (LISTEN/NOTIFY) tell each instance of
// pictures, content and push notifications that another one (or an admin command) changed.
class PgStorage final : public Storage {
 public:
  // `url`: postgresql://user@host:port/database (any libpq connection URL).
  PgStorage(const std::string& url, int poolSize);
  ~PgStorage() override;

  ChangeFeed& Changes() override;
  void CheckAnswers() override;

  // The engine's connections, for tools that write whole tables (the storage migration).
  pg::Pool& Connections() { return pool_; }

 private:
  class Feed;

  pg::Pool pool_;
  std::unique_ptr<Feed> feed_;
};

}  // namespace kivora::server
