// The staff accounts and their roles, for admins: adding one (with its set-up link), changing
// a role, ending an account.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"
#include "server/console/staff_accounts.hpp"
#include "server/mail_address.hpp"
#include "server/picture_names.hpp"

namespace kivora::server::console {
namespace {

// The id ties the list to its label and has to be unique on the page. The option values are the
// role names, which the POST handlers turn back into a role with StaffRoleFromName.
std::string RoleSelect(const std::string& id, StaffRole selected) {
  std::string select = "<select id=\"" + id + "\" name=\"role\">";
  for (StaffRole role : {StaffRole::Editor, StaffRole::Admin}) {
    select += std::string("<option value=\"") + StaffRoleName(role) + "\"" + (role == selected ? " selected" : "") +
              ">" + StaffRoleName(role) + "</option>";
  }
  return select + "</select>";
}

// The notice goes into the page as HTML, because the add handler passes markup in it. A caller has
// to escape whatever it puts there that came from a request.
void ListPage(ServerContext& context, HttpResponse& response, const StaffSession& staff, const std::string& notice) {
  std::string body;
  if (!notice.empty()) body += "<div class=\"notice\" role=\"status\">" + notice + "</div>";
  body += "<div class=\"table\"><table><caption>Staff accounts</caption><thead><tr><th scope=\"col\">Address</th>"
          "<th scope=\"col\">Role</th><th scope=\"col\">Password</th><th scope=\"col\">Added</th>"
          "<th scope=\"col\">Change</th></tr></thead><tbody>";
  int row = 0;
  for (const auto& member : context.storage.Staff().List()) {
    // Numbers every row, also the one without forms, so each role list has its own id: if your
    // account is second of three, the page holds role-1 and role-3.
    const std::string id = "role-" + std::to_string(++row);
    body += "<tr><td>" + Escape(member.email) + "</td><td>" + StaffRoleName(member.role) + "</td><td>" +
            (member.passwordSet ? "set" : "not set yet") + "</td><td>" + UtcMinute(member.createdAt) + "</td><td>";
    // Your own row offers no forms. The POST handlers refuse your own address as well, since a
    // request need not come from this page.
    if (member.id == staff.member.id) {
      body += "(you)";
    } else {
      // Both forms of a row share these fields. The account is named by its address, which the
      // handlers look up again, and the token is the session's, as StaffForm handlers are for
      // signed-in staff.
      const std::string hidden = FormTokenField(staff.formToken) + "<input type=\"hidden\" name=\"email\" value=\"" +
                                 Escape(member.email) + "\">";
      body += "<form class=\"inline\" method=\"post\" action=\"/console/staff/role\">" + hidden + "<label for=\"" + id +
              "\">Role of " + Escape(member.email) + "</label>" + RoleSelect(id, member.role) +
              "<button type=\"submit\">Change role</button></form> "
              "<form class=\"inline\" method=\"post\" action=\"/console/staff/remove\">" +
              hidden + "<button type=\"submit\" class=\"quiet\">End the account of " + Escape(member.email) +
              "</button></form>";
    }
    body += "</td></tr>";
  }
  body += "</tbody></table></div><h2>Add a staff member</h2>"
          "<p>The page then shows a set-up link, valid for a day, to hand to them; with it they choose their "
          "password. Adding an address that has an account gives it a new link (for a forgotten password).</p>"
          "<form method=\"post\" action=\"/console/staff/add\">" +
          FormTokenField(staff.formToken) +
          "<label for=\"email\">E-mail address</label><input type=\"email\" id=\"email\" name=\"email\" required>"
          "<label for=\"role-new\">Role</label>" +
          RoleSelect("role-new", StaffRole::Editor) + "<button type=\"submit\">Add</button></form>";
  ReplyPage(response, "Staff", body, &staff);
}

}  // namespace

// Every route here asks for the Admin role, for the page as well as for the posts. The handlers
// keep a reference to the context, which has to outlive the router.
void AddStaffRoutes(Router& router, ServerContext& context) {
  router.Get("/console/staff", StaffPage(context, StaffRole::Admin, [&context](const HttpRequest&,
                                                                               HttpResponse& response,
                                                                               const StaffSession& staff) {
               ListPage(context, response, staff, "");
             }));

  router.Post("/console/staff/add",
              StaffForm(context, StaffRole::Admin,
                        [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                          const std::string email = Field(post, "email");
                          auto role = StaffRoleFromName(Field(post, "role"));
                          // The role is empty when the form names none that is known. This test
                          // has to stand before the role is dereferenced below.
                          if (!IsAcceptableEmail(email) || !IsPlainMailbox(email) || email.size() > 254 || !role) {
                            return ReplyProblem(response, 400, "Staff member refused",
                                                "Give one plain e-mail address and a role.", &post.staff,
                                                "/console/staff");
                          }
                          // Inviting an existing account also sets its role, so without this an
                          // admin could turn their own account into an editor's. The keys are
                          // compared instead of the typed text, as in the two handlers below.
                          if (EmailKey(email) == EmailKey(post.staff.member.email)) {
                            return ReplyProblem(response, 400, "Staff member refused",
                                                "That is your own account.", &post.staff, "/console/staff");
                          }
                          const auto& settings = context.settings;
                          // The link can be shown from this result only, since storage gets just
                          // the hash of its token.
                          auto invitation = InviteStaff(context.storage, email, *role, settings.console.publicAddress,
                                                        settings.mailFrom, context.now(),
                                                        settings.console.setUpLinkSeconds);
                          // The entry says that a link was issued but leaves the link out, because
                          // whoever holds it can choose the password.
                          Audit(context, post.staff, "staff invited",
                                email + " (" + StaffRoleName(*role) + "), set-up link issued");
                          // Unlike the other two posts, this one answers with the page itself:
                          // after a redirect the link would be lost. Sending the form again issues
                          // another link. Address and link are escaped here because ListPage
                          // inserts the notice as it is.
                          ListPage(context, response, post.staff,
                                   "<p>Hand this set-up link to " + Escape(email) +
                                       " (it works once, for a day):</p><p><code>" + Escape(invitation.link) + "</code></p>");
                        }));

  router.Post("/console/staff/role",
              StaffForm(context, StaffRole::Admin,
                        [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                          const std::string email = Field(post, "email");
                          auto role = StaffRoleFromName(Field(post, "role"));
                          // The order matters: SetRole runs only once the role is known and the
                          // account is not the sender's own. If it reports failure, the answer is
                          // the same refusal and nothing is audited.
                          if (!role || EmailKey(email) == EmailKey(post.staff.member.email) ||
                              !context.storage.Staff().SetRole(email, *role)) {
                            return ReplyProblem(response, 400, "Role not changed",
                                                "Choose another staff member's account and a role.", &post.staff,
                                                "/console/staff");
                          }
                          Audit(context, post.staff, "staff role changed", email + " is now " + StaffRoleName(*role));
                          // The redirect loads the list afresh, so it shows the stored role.
                          RedirectTo(response, "/console/staff");
                        }));

  router.Post("/console/staff/remove",
              StaffForm(context, StaffRole::Admin,
                        [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                          const std::string email = Field(post, "email");
                          // Remove is not reached for the sender's own address, so an admin cannot
                          // end the account they are working with. A failed removal gets the same
                          // reply as that case.
                          if (EmailKey(email) == EmailKey(post.staff.member.email) ||
                              !context.storage.Staff().Remove(email)) {
                            return ReplyProblem(response, 400, "Account not ended",
                                                "Choose another staff member's account.", &post.staff,
                                                "/console/staff");
                          }
                          // Written after the removal has succeeded, so the log holds no entry for
                          // a refused one.
                          Audit(context, post.staff, "staff removed", email);
                          RedirectTo(response, "/console/staff");
                        }));
}

}  // namespace kivora::server::console
