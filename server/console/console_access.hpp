#pragma once
// What every signed-in console route shares: the session and role it needs, the form token of
// its posts, the form itself, and the audit log entry of a change.

#include "server/form_fields.hpp"
#include "server/multipart.hpp"
#include "server/router.hpp"
#include "server/server_context.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivora::server::console {

using StaffPageHandler = std::function<void(const HttpRequest&, HttpResponse&, const StaffSession&)>;
// A post, once its session, role and form token have passed; `parts` holds the multipart parts
// of an upload (files included) and is empty for a URL-encoded form.
struct StaffPost {
  const StaffSession& staff;
  const FormFields& form;
  const std::vector<MultipartPart>& parts;
};
using StaffPostHandler = std::function<void(const HttpRequest&, HttpResponse&, const StaffPost&)>;

// A page for staff of at least `least`: without a live session, a redirect to the sign-in page;
// with too small a role, 403.
HttpHandler StaffPage(ServerContext& context, StaffRole least, StaffPageHandler page);
// A post for staff of at least `least`: without a live session 401, with too small a role or a
// missing or wrong form token 403, a malformed form 400; in each case nothing changes.
HttpHandler StaffForm(ServerContext& context, StaffRole least, StaffPostHandler post);
// The same for a post whose body may be large (pictures, text pages, rota files): its head must
// carry a live session before a byte of the body is read.
void AddStaffUpload(Router& router, ServerContext& context, const std::string& path, StaffRole least,
                    StaffPostHandler post);

// The first file part of that name, or nothing.
const MultipartPart* FilePart(const StaffPost& post, const std::string& name);
// A text field, "" when absent.
std::string Field(const StaffPost& post, const std::string& name);

// Writes one entry of the audit log for a change `staff` made.
void Audit(ServerContext& context, const StaffSession& staff, const std::string& action, const std::string& detail);

// The query parameter `name` of a GET, decoded; nothing when absent or malformed.
std::optional<std::string> QueryValue(const HttpRequest& request, const std::string& name);

// The languages content is kept in.
inline const char* const kLanguages[] = {"English", "Papiamentu"};
bool IsContentLanguage(const std::string& language);

}  // namespace kivora::server::console
