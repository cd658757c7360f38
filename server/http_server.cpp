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

void HttpServer::Drain(std::chrono::steady_clock::duration grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Accepting ends first, so that no new connection brings a poll once the hub has answered the
  // waiting ones (a poll still being read then is answered at once).
  engine_.StopAccepting();
  pushHub_.Stop();
  engine_.AwaitClosed(deadline);
  Stop();
}

}  // namespace kivora::server
