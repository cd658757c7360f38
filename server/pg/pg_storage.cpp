#include "server/pg/pg_storage.hpp"

#include "server/pg/listener.hpp"
#include "server/pg/pg_schema.hpp"
#include "server/pg/pg_stores.hpp"

#include <mutex>

namespace kivora::server {

// The feed listens on the schema's channels over a connection of its own, opened when the
// first cache or hub subscribes.
class PgStorage::Feed final : public ChangeFeed {
 public:
  explicit Feed(std::string url) : url_(std::move(url)) {}
  ~Feed() override {
    // Stopped before the handlers go: no call arrives after this.
    std::lock_guard lock(listenerMutex_);
    listener_.reset();
  }

  bool Live() const override { return true; }

 protected:
  void StartListening() override {
    std::lock_guard lock(listenerMutex_);
    if (listener_) return;
    listener_ = std::make_unique<pg::Listener>(
        url_, std::vector<std::string>{pg::kPictureChannel, pg::kContentChannel, pg::kPushChannel},
        [this](const std::string& channel, const std::string& payload) {
          if (channel == pg::kPictureChannel) {
            Publish({StoredChange::Kind::Picture, payload});
          } else if (channel == pg::kContentChannel) {
            Publish({StoredChange::Kind::Content, payload});
          } else if (channel == pg::kPushChannel) {
            Publish({StoredChange::Kind::PushQueued, payload});
          }
        },
        // Whatever was sent while the listener was away is lost: everything may have changed.
        [this] { Publish({StoredChange::Kind::Anything, ""}); });
  }

 private:
  const std::string url_;
  std::mutex listenerMutex_;
  std::unique_ptr<pg::Listener> listener_;
};

namespace {

// The first connection brings the schema up to date before the pool hands out any.
std::string Migrated(const std::string& url) {
  pg::Connection connection(url);
  pg::Migrate(connection);
  return url;
}

}  // namespace

PgStorage::PgStorage(const std::string& url, int poolSize)
    : pool_(Migrated(url), poolSize), feed_(std::make_unique<Feed>(url)) {
  Adopt({pg::MakeAccountStore(pool_), pg::MakeLoginCodeStore(pool_), pg::MakeMailQueueStore(pool_),
         pg::MakeContentStore(pool_), pg::MakePictureStore(pool_), pg::MakePushStore(pool_),
         pg::MakeSessionStore(pool_), pg::MakeStaffStore(pool_)});
}

// The feed, declared last, stops its listener before the pool goes.
PgStorage::~PgStorage() = default;

ChangeFeed& PgStorage::Changes() { return *feed_; }

// A connection of the pool: a lost one is dropped by the failure and the next check opens a new one,
// so the check answers again once the database is back.
void PgStorage::CheckAnswers() { pool_.Acquire()->Run("SELECT 1"); }

}  // namespace kivora::server
