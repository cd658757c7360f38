#pragma once

#include "server/access_log.hpp"
#include "server/server_context.hpp"

#include <httplib.h>

#include <string>

namespace kivora::server {

// The HTTP front: routes, limits, thread pool and access log around one ServerContext.
class HttpServer {
public:
  HttpServer(ServerContext& context, AccessLog* accessLog);

  // Binds the listening socket; port 0 picks a free one. Returns the bound port.
  int Bind(const std::string& host, int port);
  // Serves until Stop() is called from another thread.
  void Run();
  void Stop();

private:
  ServerContext& context_;
  AccessLog* accessLog_;
  httplib::Server server_;
};

}  // namespace kivora::server
