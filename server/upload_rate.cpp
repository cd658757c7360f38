/*
 * Keeps the times of admitted uploads per key under one mutex and admits another while fewer than
 * the limit remain in the window.
 */
#include "server/upload_rate.hpp"

namespace kivora::server {

bool UploadRate::Allow(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto expired = [now](const std::deque<std::int64_t>& times) {
    return times.empty() || times.back() <= now - kWindowSeconds;
  };
  if (recent_.size() > kPruneAbove)
    std::erase_if(recent_, [&](const auto& entry) { return expired(entry.second); });
  auto& times = recent_[key];
  while (!times.empty() && times.front() <= now - kWindowSeconds) times.pop_front();
  // A refused upload is not recorded, so retrying does not prolong the wait.
  if (times.size() >= perMinute_) return false;
  times.push_back(now);
  return true;
}

}  // namespace kivora::server
