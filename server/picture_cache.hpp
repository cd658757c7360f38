#pragma once

#include "server/storage.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kivora::server {

// Makes the stored form of a picture: its bytes and a strong ETag over them.
Picture MakePicture(std::string bytes);

// Pictures most recently served, in front of the database. Writes through this server drop
// their entry at once, and so does a change another instance or tool makes, where the storage
// hears of it (its change feed). An entry also expires after a few seconds, the bound on how
// long a picture changed elsewhere can be served stale where the storage hears of nothing.
//
// A hit takes the lock shared and allocates nothing, so the I/O threads that answer from it
// never wait for one another; past its budget the least recently used pictures go first.
class PictureCache {
 public:
  using Clock = std::chrono::steady_clock;

  PictureCache(Storage& storage, std::size_t maxBytes = 64u << 20,
               Clock::duration timeToLive = std::chrono::seconds(5));

  std::shared_ptr<const Picture> Get(PictureFolder folder, std::string_view name);
  // The picture if a fresh copy is in memory, else null; never touches the database.
  std::shared_ptr<const Picture> Peek(PictureFolder folder, std::string_view name);
  void Put(PictureFolder folder, const std::string& name, const Picture& picture);
  void Forget(PictureFolder folder, std::string_view name);
  void ForgetAll();

 private:
  struct Entry {
    Entry(std::shared_ptr<const Picture> picture, Clock::time_point loadedAt)
        : picture(std::move(picture)), loadedAt(loadedAt), lastUsed(loadedAt.time_since_epoch().count()) {}
    std::shared_ptr<const Picture> picture;
    Clock::time_point loadedAt;
    // Clock ticks of the last hit, written under the shared lock.
    std::atomic<Clock::rep> lastUsed;
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  using Entries = std::unordered_map<std::string, Entry, NameHash, std::equal_to<>>;

  Entries& EntriesOf(PictureFolder folder) { return folders_[static_cast<std::size_t>(folder)]; }
  // The entry's picture while it is fresh, else null; the lock is held, shared at least.
  std::shared_ptr<const Picture> FreshLocked(PictureFolder folder, std::string_view name);
  void EraseLocked(Entries& entries, Entries::iterator entry);
  void EvictLocked();

  Storage& storage_;
  const std::size_t maxBytes_;
  const Clock::duration timeToLive_;
  std::shared_mutex mutex_;
  std::array<Entries, 3> folders_;  // by PictureFolder
  std::size_t bytes_ = 0;
  // Bumped by every write; a load that raced with one is served but not kept.
  std::uint64_t generation_ = 0;
  ChangeFeed::Subscription subscription_;  // last: ends before the entries go
};

}  // namespace kivora::server
