/*
 * Keeps the jobs in a deque under a mutex, which is held only to add, take or clear them, not
 * while they run.
 */
#include "frontends/desktop/main_thread_queue.hpp"

namespace kivora::frontends {

MainThreadQueue::MainThreadQueue() : eventType_(SDL_RegisterEvents(1)) {}

void MainThreadQueue::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  SDL_Event wake{};
  wake.type = eventType_;
  SDL_PushEvent(&wake);
}

void MainThreadQueue::RunAll() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole deque lets a job call Post without deadlocking; what it posts waits for the
    // next RunAll.
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
}

void MainThreadQueue::Drop() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
}

}  // namespace kivora::frontends
