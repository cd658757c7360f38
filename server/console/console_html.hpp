#pragma once
// The console's pages: HTML escaping, the frame every page shares and the headers that keep a
// page to itself (its strict Content-Security-Policy, no caching, no framing).

#include "server/http_message.hpp"
#include "server/storage/staff_store.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kivora::server::console {

// Text made safe for an element's content or a quoted attribute value.
std::string Escape(std::string_view text);

// The page's frame: the stylesheet, the navigation for `staff` (none on the sign-in and set-up
// pages, which have no session) with the sign-out button carrying `formToken`, then `body`.
void ReplyPage(HttpResponse& response, std::string_view title, std::string_view body, const StaffSession* staff,
               int status = 200);
// A short page that says what went wrong, with a link back.
void ReplyProblem(HttpResponse& response, int status, std::string_view title, std::string_view explanation,
                  const StaffSession* staff, std::string_view backTo = "/console/");
// After a change, the browser asks for `location` again (303), so a reload repeats no post.
void RedirectTo(HttpResponse& response, const std::string& location);

// The hidden field every form of a signed-in page carries.
std::string FormTokenField(std::string_view formToken);
// UTC, to the minute, as the audit log and the staff list show times.
std::string UtcMinute(std::int64_t unixSeconds);

// The value of the Content-Security-Policy header every console page carries.
const std::string& ContentSecurityPolicy();

}  // namespace kivora::server::console
