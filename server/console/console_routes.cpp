/*
 * Adds the routes of the whole staff console to the router by calling each page group in turn; a
 * new group needs its call here to be reachable.
 */
#include "server/console/console_routes.hpp"

#include "server/console/console_pages.hpp"

namespace kivora::server {

void AddConsoleRoutes(Router& router, ServerContext& context) {
  console::AddSignInRoutes(router, context);
  console::AddMessageRoutes(router, context);
  console::AddPharmacyRoutes(router, context);
  console::AddNotificationRoutes(router, context);
  console::AddTextRoutes(router, context);
  console::AddMenuPictureRoutes(router, context);
  console::AddStaffRoutes(router, context);
  console::AddAuditRoutes(router, context);
}

}  // namespace kivora::server
