#pragma once

#include "server/storage.hpp"

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivora::server {

// Makes the stored form of a picture: its bytes and a strong ETag over them.
Picture MakePicture(std::string bytes);

// Pictures most recently served, in front of the database. Writes through this server drop
// their entry at once, and so does a change another instance or tool makes, where the storage
// hears of it (its change feed). An entry also expires after a few seconds, the bound on how
// long a picture changed elsewhere can be served stale where the storage hears of nothing.
class PictureCache {
 public:
  using Clock = std::chrono::steady_clock;

  PictureCache(Storage& storage, std::size_t maxBytes = 64u << 20,
               Clock::duration timeToLive = std::chrono::seconds(5));

  std::shared_ptr<const Picture> Get(PictureFolder folder, const std::string& name);
  // The picture if a fresh copy is in memory, else null; never touches the database.
  std::shared_ptr<const Picture> Peek(PictureFolder folder, const std::string& name);
  void Put(PictureFolder folder, const std::string& name, const Picture& picture);
  void Forget(PictureFolder folder, const std::string& name);
  void ForgetAll();

 private:
  struct Entry {
    std::shared_ptr<const Picture> picture;
    Clock::time_point loadedAt;
    std::list<std::string>::iterator recency;
  };
  static std::string Key(PictureFolder folder, const std::string& name);
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator entry);

  Storage& storage_;
  const std::size_t maxBytes_;
  const Clock::duration timeToLive_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> recency_;  // most recent first
  std::size_t bytes_ = 0;
  // Bumped by every write; a load that raced with one is served but not kept.
  std::uint64_t generation_ = 0;
  ChangeFeed::Subscription subscription_;  // last: ends before the entries go
};

}  // namespace kivora::server
