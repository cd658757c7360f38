#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivora::server {

// Counts each account's uploads over a sliding minute, in this process.
class UploadRate {
 public:
  explicit UploadRate(unsigned perMinute) : perMinute_(perMinute) {}

  // Whether the account `key` may upload at `now` (Unix seconds); an upload allowed is counted.
  bool Allow(const std::string& key, std::int64_t now);

 private:
  static constexpr std::int64_t kWindowSeconds = 60;
  // Past this many accounts, those without an upload in the window are forgotten.
  static constexpr std::size_t kPruneAbove = 4096;

  const unsigned perMinute_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<std::int64_t>> recent_;
};

}  // namespace kivora::server
