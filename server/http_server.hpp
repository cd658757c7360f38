#pragma once

#include "server/access_log.hpp"
#include "server/http_engine.hpp"
#include "server/push_hub.hpp"
#include "server/router.hpp"
#include "server/server_context.hpp"

#include <chrono>
#include <string>

namespace kivora::server {

// kivora-server's routes on the HTTP front, around one ServerContext.
class HttpServer {
 public:
  HttpServer(ServerContext& context, AccessLog* accessLog);
  ~HttpServer();

  // Binds the listening socket; port 0 picks a free one. Returns the bound port.
  int Bind(const std::string& host, int port) { return engine_.Bind(host, port); }
  // Serves until Stop() is called from another thread.
  void Run() { engine_.Run(); }
  // Waiting polls are answered (with nothing) as the front stops.
  void Stop();
  // Stops gracefully: takes no new connection, answers the waiting polls with nothing and lets
  // the requests under way be answered for up to `grace`, then stops. Run() returns after it.
  void Drain(std::chrono::steady_clock::duration grace);
  std::size_t OpenConnections() const { return engine_.OpenConnections(); }
  std::size_t ConnectionsIn(ConnectionTable::State state) const { return engine_.ConnectionsIn(state); }
  // Polls of the push service that are waiting for a notification.
  std::size_t WaitingPolls() const { return pushHub_.Waiting(); }

 private:
  static Router Routes(ServerContext& context, PushHub& pushHub);

  PushHub pushHub_;
  Router router_;
  HttpEngine engine_;
};

}  // namespace kivora::server
