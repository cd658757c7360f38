// The audit log, newest first, a page at a time. It is only ever read here: no route changes it.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"

#include <charconv>

namespace kivora::server::console {

// Both the limit asked of the store and the count that tells a full page, so the two must stay the
// same value.
constexpr std::size_t kAuditPageEntries = 100;

void AddAuditRoutes(Router& router, ServerContext& context) {
  router.Get("/console/audit",
             StaffPage(context, StaffRole::Editor,
                       [&context](const HttpRequest& request, HttpResponse& response, const StaffSession& staff) {
                         std::int64_t before = 0;
                         const std::string text = QueryValue(request, "before").value_or("");
                         // A missing, non-numeric or overflowing value leaves before at 0, the
                         // same as a first visit; "12x" is read as 12.
                         std::from_chars(text.data(), text.data() + text.size(), before);
                         if (before < 0) before = 0;
                         auto entries = context.storage.Staff().ListAudit(kAuditPageEntries, before);
                         std::string body =
                             "<div class=\"table\"><table><caption>Changes made through the console, newest "
                             "first</caption><thead><tr><th scope=\"col\">When</th><th scope=\"col\">Who</th>"
                             "<th scope=\"col\">What</th><th scope=\"col\">Details</th></tr></thead><tbody>";
                         for (const auto& entry : entries) {
                           // The e-mail address, action and detail are stored text and go through
                           // Escape, as ReplyPage inserts the body as it is.
                           body += "<tr><td>" + UtcMinute(entry.at) + "</td><td>" + Escape(entry.staffEmail) +
                                   "</td><td>" + Escape(entry.action) + "</td><td>" + Escape(entry.detail) +
                                   "</td></tr>";
                         }
                         body += "</tbody></table></div>";
                         // A full page offers a link that starts from the id of its last, oldest
                         // entry. When exactly 100 entries were left, the link still appears and
                         // leads to an empty table. The size test also keeps back() from being
                         // called on an empty list.
                         if (entries.size() == kAuditPageEntries) {
                           body += "<p><a href=\"/console/audit?before=" + std::to_string(entries.back().id) +
                                   "\">Older entries</a></p>";
                         }
                         ReplyPage(response, "Audit log", body, &staff);
                       }));
}

}  // namespace kivora::server::console
