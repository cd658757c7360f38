#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kivora::server {

// The signals a service manager and logrotate send: SIGTERM (and SIGINT, from a terminal) to
// stop, SIGHUP to reopen the log files. They are taken by one thread of their own, never by a
// handler interrupting whatever runs, so what they start may lock and wait like any code.
class ServiceSignals {
 public:
  // Blocks the three in the calling thread. Make it before any other thread starts, so that every
  // thread inherits the mask and only the waiter receives them; one sent meanwhile stays pending.
  ServiceSignals();
  // End().
  ~ServiceSignals();
  ServiceSignals(const ServiceSignals&) = delete;
  ServiceSignals& operator=(const ServiceSignals&) = delete;

  // Starts the waiter: `reopen` on every SIGHUP, and `stop` on the first SIGTERM or SIGINT, after
  // which the waiter ends.
  void Start(std::function<void()> stop, std::function<void()> reopen);
  // Ends the waiter, after a `stop` under way has returned; no signal is acted on after it.
  void End();

 private:
  sigset_t signals_;
  std::atomic<bool> ending_{false};
  std::thread waiter_;
};

}  // namespace kivora::server
