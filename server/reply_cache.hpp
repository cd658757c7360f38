#pragma once

#include "server/storage/change_feed.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivora::server {

// Rendered replies that are the same for every client (the message list of a language), kept
// for a short time. Content is published by the admin commands, often from another process:
// where the storage hears of such changes (its change feed) every entry is dropped at once,
// and otherwise a change shows within the time to live.
class ReplyCache {
 public:
  using Clock = std::chrono::steady_clock;

  // `feed`: the storage's changes, or null for a cache that only expires.
  ReplyCache(Clock::duration timeToLive, ChangeFeed* feed);

  // Drops every entry; a render that began before is served but not kept.
  void Clear();

  std::shared_ptr<const std::string> Get(const std::string& key, const std::function<std::string()>& render);
  // The reply if a fresh one is kept, else null; never renders.
  std::shared_ptr<const std::string> Peek(const std::string& key);

 private:
  struct Entry {
    std::shared_ptr<const std::string> reply;
    Clock::time_point renderedAt;
  };
  const Clock::duration timeToLive_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t generation_ = 0;  // bumped by Clear
  ChangeFeed::Subscription subscription_;  // last: ends before the entries go
};

}  // namespace kivora::server
