#pragma once

#include "server/access_log.hpp"
#include "server/http_engine.hpp"
#include "server/router.hpp"
#include "server/server_context.hpp"

#include <string>

namespace kivora::server {

// kivora-server's routes on the HTTP front, around one ServerContext.
class HttpServer {
 public:
  HttpServer(ServerContext& context, AccessLog* accessLog);

  // Binds the listening socket; port 0 picks a free one. Returns the bound port.
  int Bind(const std::string& host, int port) { return engine_.Bind(host, port); }
  // Serves until Stop() is called from another thread.
  void Run() { engine_.Run(); }
  void Stop() { engine_.Stop(); }
  std::size_t OpenConnections() const { return engine_.OpenConnections(); }

 private:
  static Router Routes(ServerContext& context);

  Router router_;
  HttpEngine engine_;
};

}  // namespace kivora::server
