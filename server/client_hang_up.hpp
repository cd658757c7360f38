#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace kivora::server {

// Tells a route that holds its answer back (a push poll) that the client closed its end of the
// connection while it waited, so that the route lets go at once rather than at its deadline.
// The HTTP engine signals it; the route listens. Either may come first.
class ClientHangUp {
 public:
  // `listener` runs once, on the engine's thread, when the client hangs up; at once when it has
  // already. A later call replaces it.
  void Listen(std::function<void()> listener) {
    std::unique_lock lock(mutex_);
    if (hungUp_) {
      lock.unlock();
      if (listener) listener();
      return;
    }
    listener_ = std::move(listener);
  }
  // The route no longer waits: nothing runs after this returns.
  void Forget() {
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
  }
  void Signal() {
    std::lock_guard lock(mutex_);
    if (hungUp_) return;
    hungUp_ = true;
    // Run under the lock, so that Forget() returns only once a running listener is done.
    if (listener_) std::exchange(listener_, nullptr)();
  }

 private:
  std::mutex mutex_;
  std::function<void()> listener_;
  bool hungUp_ = false;
};

}  // namespace kivora::server
