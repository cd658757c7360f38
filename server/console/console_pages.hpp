#pragma once
// The console's route groups, one per page (or pair of pages) and file; AddConsoleRoutes adds
// them all.

#include "server/router.hpp"
#include "server/server_context.hpp"

namespace kivora::server::console {

void AddSignInRoutes(Router& router, ServerContext& context);
void AddMessageRoutes(Router& router, ServerContext& context);
void AddPharmacyRoutes(Router& router, ServerContext& context);
void AddNotificationRoutes(Router& router, ServerContext& context);
void AddTextRoutes(Router& router, ServerContext& context);
void AddMenuPictureRoutes(Router& router, ServerContext& context);
void AddStaffRoutes(Router& router, ServerContext& context);
void AddAuditRoutes(Router& router, ServerContext& context);

}  // namespace kivora::server::console
