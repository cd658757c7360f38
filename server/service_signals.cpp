/*
 * Blocks three signals at construction and hands them to one thread that waits in sigwait and runs
 * the callbacks itself.
 */
#include "server/service_signals.hpp"

#include <pthread.h>

namespace kivora::server {

ServiceSignals::ServiceSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

ServiceSignals::~ServiceSignals() { End(); }

void ServiceSignals::End() {
  // Not joinable means never started or already joined, so a second End() does nothing.
  if (!waiter_.joinable()) return;
  // Set before the signal goes out, so the waiter returns instead of taking that SIGTERM as a
  // request to stop.
  ending_ = true;
  // Wakes a waiter still in sigwait; one that has stopped already ends by itself.
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

void ServiceSignals::Start(std::function<void()> stop, std::function<void()> reopen) {
  waiter_ = std::thread([this, stop = std::move(stop), reopen = std::move(reopen)] {
    for (;;) {
      int received = 0;
      if (sigwait(&signals_, &received) != 0 || ending_) return;
      if (received == SIGHUP) {
        reopen();
        continue;
      }
      stop();
      return;
    }
  });
}

}  // namespace kivora::server
