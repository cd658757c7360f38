/*
 * Wraps the console's page and form handlers in the checks they share, so a handler runs only with
 * a live session and a sufficient role. StaffPage guards pages; StaffForm and AddStaffUpload both
 * go through RunPost, which also parses the body and compares the form token before calling the
 * handler. The remaining functions help those handlers read fields, files and query values and
 * write the audit log.
 */
#include "server/console/console_access.hpp"

#include "server/console/console_html.hpp"
#include "server/console/staff_sessions.hpp"

namespace kivora::server::console {
namespace {

// Asking for Editor passes every signed-in member; asking for anything else needs an admin.
bool HasRole(const StaffSession& staff, StaffRole least) {
  return least == StaffRole::Editor || staff.member.role == StaffRole::Admin;
}

void RefuseUnsigned(HttpResponse& response) {
  ReplyProblem(response, 401, "Signed out", "Your session has ended. Sign in again.", nullptr, "/console/sign-in");
}

void RefuseRole(HttpResponse& response, const StaffSession& staff) {
  ReplyProblem(response, 403, "Not allowed", "This needs an admin account.", &staff);
}

// Checks a post's session, role and token, parses it, and runs `post`.
void RunPost(ServerContext& context, StaffRole least, const StaffPostHandler& post, const HttpRequest& request,
             HttpResponse& response) {
  auto staff = CurrentStaff(context, request);
  if (!staff) return RefuseUnsigned(response);
  std::vector<MultipartPart> parts;
  std::optional<FormFields> form;
  if (auto boundary = MultipartBoundary(request.Header("Content-Type").value_or(""))) {
    auto parsed = ParseMultipart(request.body, *boundary);
    if (parsed) {
      parts = std::move(*parsed);
      // form is filled only once the parts parse; otherwise it stays empty and the handler is not
      // run.
      form = FormFields();
      for (const auto& part : parts) {
        // A part with a file name stays in parts for FilePart and is not checked as text, since a
        // picture need not be UTF-8.
        if (part.fileName.empty()) {
          if (!IsValidUtf8(part.content)) {
            form.reset();
            break;
          }
          form->Set(part.name, part.content);
        }
      }
    }
  } else {
    form = FormFields::ParseUrlEncoded(request.body);
  }
  // The token first: a forged post learns nothing, not even whether its form was well made.
  if (!form || !FormTokenMatches(staff->formToken, *form)) {
    return ReplyProblem(response, 403, "Form expired",
                        "This form was not sent from a console page of your session. Open the page again and "
                        "repeat the change.",
                        &*staff);
  }
  if (!HasRole(*staff, least)) return RefuseRole(response, *staff);
  // StaffPost holds references to this function's locals, so the handler must not keep it after it
  // returns.
  post(request, response, StaffPost{*staff, *form, parts});
}

}  // namespace

HttpHandler StaffPage(ServerContext& context, StaffRole least, StaffPageHandler page) {
  // context is captured by reference and must outlive the handler.
  return [&context, least, page = std::move(page)](const HttpRequest& request, HttpResponse& response) {
    auto staff = CurrentStaff(context, request);
    if (!staff) return RedirectTo(response, "/console/sign-in");
    if (!HasRole(*staff, least)) return RefuseRole(response, *staff);
    page(request, response, *staff);
  };
}

HttpHandler StaffForm(ServerContext& context, StaffRole least, StaffPostHandler post) {
  return [&context, least, post = std::move(post)](const HttpRequest& request, HttpResponse& response) {
    RunPost(context, least, post, request, response);
  };
}

void AddStaffUpload(Router& router, ServerContext& context, const std::string& path, StaffRole least,
                    StaffPostHandler post) {
  router.PostUpload(
      path,
      [&context, least, post = std::move(post)](const HttpRequest& request, HttpResponse& response) {
        RunPost(context, least, post, request, response);
      },
      [&context](const HttpRequest& request, HttpResponse& response) {
        // Runs on the request head, before the body is read; RunPost checks the session again, as
        // it may have ended during the upload, and only then the token and role.
        if (CurrentStaff(context, request)) return true;
        RefuseUnsigned(response);
        return false;
      });
}

const MultipartPart* FilePart(const StaffPost& post, const std::string& name) {
  for (const auto& part : post.parts) {
    // The pointer leads into post.parts and lasts no longer than they do; a text field of the same
    // name is passed over.
    if (part.name == name && !part.fileName.empty()) return &part;
  }
  return nullptr;
}

std::string Field(const StaffPost& post, const std::string& name) { return post.form.Get(name).value_or(""); }

void Audit(ServerContext& context, const StaffSession& staff, const std::string& action, const std::string& detail) {
  context.storage.Staff().Audit(staff.member.email, action, detail, context.now());
}

std::optional<std::string> QueryValue(const HttpRequest& request, const std::string& name) {
  auto fields = FormFields::ParseUrlEncoded(request.query);
  if (!fields) return std::nullopt;
  return fields->Get(name);
}

bool IsContentLanguage(const std::string& language) {
  for (const char* known : kLanguages) {
    if (language == known) return true;
  }
  return false;
}

}  // namespace kivora::server::console
