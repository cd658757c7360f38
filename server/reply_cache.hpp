#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivora::server {

// Rendered replies that are the same for every client (the message list of a language), kept
// for a short time. Content is published by the admin commands, often from another process,
// so entries are not invalidated but expire: a change shows within the time to live.
class ReplyCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReplyCache(Clock::duration timeToLive) : timeToLive_(timeToLive) {}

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
};

}  // namespace kivora::server
