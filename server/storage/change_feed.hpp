#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kivora::server {

// A change another process made to the database, as the engine heard of it.
struct StoredChange {
  enum class Kind {
    Picture,        // `detail` is the picture's key, "FOLDER/NAME" (FolderKey)
    Content,        // messages, pharmacies or texts changed
    PushQueued,     // a notification was queued
    Anything,       // the engine may have missed changes (its listener reconnected): assume all
  } kind;
  std::string detail;
};

// Tells caches and waiters what other instances and tools changed, so that what an instance
// keeps in memory stays correct. An engine that cannot hear other processes never calls its
// handlers; the caches then rely on their time to live (server/README.md, "Storage").
class ChangeFeed {
 public:
  using Handler = std::function<void(const StoredChange&)>;

  // Calls `handler` for every change heard, on the feed's own thread, until the returned
  // subscription is destroyed; after its destructor returns the handler is never called again.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(ChangeFeed* feed, std::uint64_t id) : feed_(feed), id_(id) {}
    Subscription(Subscription&& other) noexcept
        : feed_(std::exchange(other.feed_, nullptr)), id_(other.id_) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        Reset();
        feed_ = std::exchange(other.feed_, nullptr);
        id_ = other.id_;
      }
      return *this;
    }
    ~Subscription() { Reset(); }
    void Reset() {
      if (feed_) std::exchange(feed_, nullptr)->Remove(id_);
    }

   private:
    ChangeFeed* feed_ = nullptr;
    std::uint64_t id_ = 0;
  };

  ChangeFeed() = default;
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;
  virtual ~ChangeFeed() = default;

  // True when this feed hears other processes at all.
  virtual bool Live() const { return false; }

  [[nodiscard]] Subscription Subscribe(Handler handler) {
    std::uint64_t id;
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = nextId_ == 0;
      id = ++nextId_;
      handlers_.emplace_back(id, std::move(handler));
    }
    if (first) StartListening();
    return Subscription(this, id);
  }

  // For the engine: hands a change to every handler. Handlers run under the feed's lock, so a
  // subscription that ends waits for a call in progress.
  void Publish(const StoredChange& change) {
    std::lock_guard lock(mutex_);
    for (auto& [id, handler] : handlers_) handler(change);
  }

 protected:
  // Called once, when the first handler subscribes: a feed that needs a connection of its own
  // opens it only for a process that listens (a server, not a one-shot admin command).
  virtual void StartListening() {}

 private:
  void Remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
  }

  std::mutex mutex_;
  std::uint64_t nextId_ = 0;
  std::vector<std::pair<std::uint64_t, Handler>> handlers_;
};

}  // namespace kivora::server
