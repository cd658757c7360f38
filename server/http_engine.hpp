#pragma once

#include "server/access_log.hpp"
#include "server/connection_table.hpp"
#include "server/http_limits.hpp"
#include "server/router.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kivora::server {

// The HTTP/1.1 front: event-driven connection handling on a few I/O threads, the routes on a
// pool of worker threads, every limit of HttpLimits enforced before a route runs. The routes
// see only HttpRequest and HttpResponse.
class HttpEngine {
 public:
  HttpEngine(const Router& router, const HttpLimits& limits, AccessLog* accessLog,
             std::function<void(const std::string&)> notice);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Binds the listening socket; port 0 picks a free one. Returns the bound port.
  int Bind(const std::string& host, int port);
  // Serves until Stop() is called from another thread; returns once every connection is closed.
  void Run();
  void Stop();
  // The start of a graceful stop: no new connection is taken and idle ones are closed, while
  // requests under way are read and answered (their connections close after the answer).
  void StopAccepting();
  // After StopAccepting(): waits until every connection has closed, or `deadline`; true when
  // they all did. Stop() then closes what is left.
  bool AwaitClosed(std::chrono::steady_clock::time_point deadline);

  std::size_t OpenConnections() const;
  std::size_t ConnectionsIn(ConnectionTable::State state) const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// Raises this process's open-file limit to its hard limit, so the front can hold as many
// connections as the system allows. Returns the soft limit now in force.
std::size_t RaiseOpenFileLimit();

}  // namespace kivora::server
