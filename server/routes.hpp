#pragma once

#include "server/server_context.hpp"

namespace httplib {
class Server;
}

namespace kivora::server {

// Registration, code login, profile and the favourite and deleted lists.
void AddAccountRoutes(httplib::Server& server, ServerContext& context);
// Messages, favourites by id, pharmacies, the two text pages and the health check.
void AddContentRoutes(httplib::Server& server, ServerContext& context);
// The three picture folders and the profile photo upload.
void AddPictureRoutes(httplib::Server& server, ServerContext& context);

}  // namespace kivora::server
