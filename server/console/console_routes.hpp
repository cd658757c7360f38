#pragma once

#include "server/router.hpp"
#include "server/server_context.hpp"

namespace kivora::server {

// The staff console under /console/: its sign-in and set-up pages, and behind a staff session
// the pages that publish messages, pharmacies, texts, the menu picture and notifications, the
// staff list and the audit log.
void AddConsoleRoutes(Router& router, ServerContext& context);

}  // namespace kivora::server
