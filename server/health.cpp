#include "server/health.hpp"

#include <exception>

namespace kivora::server {

using Clock = std::chrono::steady_clock;

StorageHealth::StorageHealth(Storage& storage, std::function<void(const std::string&)> notice,
                             Clock::duration interval)
    : storage_(storage), notice_(std::move(notice)), interval_(interval) {}

std::optional<bool> StorageHealth::Fresh() const {
  std::lock_guard lock(mutex_);
  if (!askedAt_ || Clock::now() - *askedAt_ >= interval_) return std::nullopt;
  return answered_;
}

bool StorageHealth::Answers() {
  std::unique_lock asking(asking_, std::try_to_lock);
  if (!asking.owns_lock()) {
    // Another check is asking: take the last answer rather than hold a worker, unless the
    // database has kept that check waiting too long, which is an answer too.
    std::unique_lock lock(mutex_);
    if (askedAt_) return answered_ && Clock::now() - askingSince_ < kPatience;
    lock.unlock();
    asking.lock();
  }
  if (auto fresh = Fresh()) return *fresh;
  {
    std::lock_guard lock(mutex_);
    askingSince_ = Clock::now();
  }
  bool answered = true;
  std::string failure;
  try {
    storage_.CheckAnswers();
  } catch (const std::exception& error) {
    answered = false;
    failure = error.what();
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // The first answer counts as a change only when it is a failure.
    changed = askedAt_ ? answered != answered_ : !answered;
    askedAt_ = Clock::now();
    answered_ = answered;
  }
  if (changed && notice_) {
    notice_(answered ? "kivora-server: storage answers again"
                     : "kivora-server: storage does not answer: " + failure);
  }
  return answered;
}

}  // namespace kivora::server
