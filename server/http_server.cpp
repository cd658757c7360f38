#include "server/http_server.hpp"

#include "server/routes.hpp"

namespace kivora::server {

Router HttpServer::Routes(ServerContext& context) {
  Router router;
  AddAccountRoutes(router, context);
  AddContentRoutes(router, context);
  AddPictureRoutes(router, context);
  return router;
}

HttpServer::HttpServer(ServerContext& context, AccessLog* accessLog)
    : router_(Routes(context)), engine_(router_, context.settings.http, accessLog, context.notice) {}

}  // namespace kivora::server
