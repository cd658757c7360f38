#pragma once
// Work handed to the window's thread by helper threads (the gallery picker), run between frames.
// Posting wakes the loop with an SDL event of the queue's own.

#include <SDL.h>

#include <deque>
#include <functional>
#include <mutex>

namespace kivora::frontends {

class MainThreadQueue {
 public:
  // Call once SDL is up: the queue registers its wake-up event type.
  MainThreadQueue();
  // From any thread.
  void Post(std::function<void()> job);
  // On the window's thread: runs what was posted, in order.
  void RunAll();
  // What is still posted is never run (the app it would reach is going).
  void Drop();

 private:
  Uint32 eventType_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace kivora::frontends
