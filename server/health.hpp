#pragma once

#include "server/storage.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kivora::server {

// Whether this instance can serve, for a load balancer's health check: its storage answers a
// trivial query. The database is asked at most once per `interval`; every check in between
// takes the last answer, so a load balancer polling often costs the database nothing more.
class StorageHealth {
 public:
  StorageHealth(Storage& storage, std::function<void(const std::string&)> notice,
                std::chrono::steady_clock::duration interval = std::chrono::seconds(1));

  // The last answer while it is fresh; nothing when the database is due to be asked.
  std::optional<bool> Fresh() const;
  // Asks the database when that is due and returns whether it answers. One caller asks at a
  // time; the others meanwhile take the last answer (a failure once the asking has taken
  // kPatience), so checks never pile up on workers behind a database that hangs. A change either
  // way is told to the operator.
  bool Answers();

  static constexpr std::chrono::seconds kPatience{5};

 private:
  Storage& storage_;
  std::function<void(const std::string&)> notice_;
  const std::chrono::steady_clock::duration interval_;
  std::mutex asking_;  // held while the database is asked
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> askedAt_;
  std::chrono::steady_clock::time_point askingSince_;
  bool answered_ = false;
};

}  // namespace kivora::server
