#include "server/http_server.hpp"

#include "server/console/console_routes.hpp"
#include "server/routes.hpp"

namespace kivora::server {

Router HttpServer::Routes(ServerContext& context, PushHub& pushHub) {
  Router router;
  AddAccountRoutes(router, context);
  AddContentRoutes(router, context);
  AddPictureRoutes(router, context);
  AddPushRoutes(router, context, pushHub);
  AddConsoleRoutes(router, context);
  return router;
}

HttpServer::HttpServer(ServerContext& context, AccessLog* accessLog)
    : pushHub_(context.storage, context.now, WithPollBudget(context.settings.push, context.settings.http),
               context.notice),
      router_(Routes(context, pushHub_)),
      engine_(router_, context.settings.http, accessLog, context.notice) {
  pushHub_.Start();
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Stop() {
  // Waiting polls are answered first, so that most of them get their empty list out before the
  // front closes their connections; the front returns only once every poll is answered.
  pushHub_.Stop();
  engine_.Stop();
}

}  // namespace kivora::server
