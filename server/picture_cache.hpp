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
// their entry at once; an entry also expires after a few seconds so that a picture changed
// by another server instance on the same database shows up soon.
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
};

}  // namespace kivora::server
