#pragma once

#include "server/push_hub.hpp"
#include "server/router.hpp"
#include "server/server_context.hpp"

namespace kivora::server {

// Registration, code login, profile and the favourite and deleted lists.
void AddAccountRoutes(Router& router, ServerContext& context);
// Messages, favourites by id, pharmacies, the two text pages and the health check.
void AddContentRoutes(Router& router, ServerContext& context);
// The three picture folders and the profile photo upload.
void AddPictureRoutes(Router& router, ServerContext& context);
// The push service: device registration, tags and the long poll, whose waits `hub` holds.
void AddPushRoutes(Router& router, ServerContext& context, PushHub& hub);

}  // namespace kivora::server
