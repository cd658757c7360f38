#pragma once

#include "server/router.hpp"
#include "server/server_context.hpp"

namespace kivora::server {

// Registration, code login, profile and the favourite and deleted lists.
void AddAccountRoutes(Router& router, ServerContext& context);
// Messages, favourites by id, pharmacies, the two text pages and the health check.
void AddContentRoutes(Router& router, ServerContext& context);
// The three picture folders and the profile photo upload.
void AddPictureRoutes(Router& router, ServerContext& context);

}  // namespace kivora::server
