// The pages that need no session: signing in and choosing a password through a set-up link;
// with them signing out and the console's front page.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"
#include "server/console/staff_accounts.hpp"
#include "server/console/staff_passwords.hpp"
#include "server/console/staff_sessions.hpp"

namespace kivora::server::console {
namespace {

// A longer address is answered like a wrong one before SignIn runs, so it reaches neither the
// failure counts nor the password hash.
constexpr std::size_t kEmailMaxBytes = 254;

// The token of the forms of pages without a session: the same value in a cookie and in the
// form, which another site can neither read nor set.
std::string PreSessionToken(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto token = CookieValue(request, kFormCookie);
  // A well-formed cookie is used again, so that forms already open in other tabs keep matching it.
  // Anything else is replaced by a fresh token, which is why this has to run before the reply is
  // finished.
  if (token && IsToken(*token)) return *token;
  std::string fresh = NewToken();
  response.SetHeader("Set-Cookie", CookieHeader(kFormCookie, fresh, ServedOverTls(context, request)));
  return fresh;
}

// True also means that the cookie is there and well formed. The POST handlers below rely on this
// when they read it again without a check. An absent or malformed cookie never matches, whatever
// the form holds.
bool PreSessionTokenMatches(const HttpRequest& request, const FormFields& form) {
  auto cookie = CookieValue(request, kFormCookie);
  return cookie && IsToken(*cookie) && FormTokenMatches(*cookie, form);
}

// Serves the first visit and every refused try. The address is put back into the form, escaped
// because it comes from the request; the password is not sent back. The flag chooses between an
// alert and a quiet status for the message, and null stands for the session these pages do not
// have.
void SignInPage(HttpResponse& response, const std::string& formToken, const std::string& email,
                const std::string& message, bool problem, int status) {
  std::string body;
  if (!message.empty()) {
    body += problem ? "<p class=\"problem\" role=\"alert\">" : "<p class=\"notice\" role=\"status\">";
    body += Escape(message) + "</p>";
  }
  body += "<form method=\"post\" action=\"/console/sign-in\">" + FormTokenField(formToken) +
          "<label for=\"email\">E-mail address</label>"
          "<input type=\"email\" id=\"email\" name=\"email\" autocomplete=\"username\" required value=\"" +
          Escape(email) +
          "\"><label for=\"password\">Password</label>"
          "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
          "<button type=\"submit\">Sign in</button></form>";
  ReplyPage(response, "Sign in", body, nullptr, status);
}

// The link's token travels in a hidden field, so that the POST can find the same account again,
// also after a refused password. The hidden address is there for password managers; the POST
// handler does not read it. The browser's minimum length is a convenience, and
// StaffPasswordProblem decides on the server.
void SetUpPage(HttpResponse& response, const std::string& formToken, const std::string& linkToken,
               const StaffMember& member, const std::string& problem, int status) {
  std::string body = "<p>Choose the password of <strong>" + Escape(member.email) +
                     "</strong>: at least " + std::to_string(kStaffPasswordMinCharacters) +
                     " characters, and not one of the commonest passwords.</p>";
  if (!problem.empty()) body += "<p class=\"problem\" role=\"alert\">" + Escape(problem) + "</p>";
  body += "<form method=\"post\" action=\"/console/set-up\">" + FormTokenField(formToken) +
          "<input type=\"hidden\" name=\"token\" value=\"" + Escape(linkToken) +
          "\"><input type=\"hidden\" name=\"email\" autocomplete=\"username\" value=\"" + Escape(member.email) +
          "\"><label for=\"password\">New password</label>"
          "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"new-password\" required "
          "minlength=\"" + std::to_string(kStaffPasswordMinCharacters) +
          "\"><label for=\"repeat\">The same password again</label>"
          "<input type=\"password\" id=\"repeat\" name=\"repeat\" autocomplete=\"new-password\" required>"
          "<button type=\"submit\">Set the password</button></form>";
  ReplyPage(response, "Set up your account", body, nullptr, status);
}

// One answer for a malformed, unknown, used or expired link, so the page does not tell which of
// them it was.
void ExpiredLink(HttpResponse& response) {
  ReplyProblem(response, 404, "Link not valid",
               "This set-up link has been used, has expired or was replaced by a newer one. Ask an admin for a "
               "new link.",
               nullptr, "/console/sign-in");
}

// Given when the body cannot be parsed or its token does not match the cookie. The page at the way
// back hands out a token again if the cookie is gone.
void FormExpired(HttpResponse& response, const std::string& back) {
  ReplyProblem(response, 403, "Form expired", "This form has expired. Open the page again and repeat.", nullptr,
               back);
}

}  // namespace

// The handlers keep a reference to the context, which therefore has to outlive the router.
void AddSignInRoutes(Router& router, ServerContext& context) {
  router.Get("/console/sign-in", [&context](const HttpRequest& request, HttpResponse& response) {
    if (CurrentStaff(context, request)) return RedirectTo(response, "/console/");
    std::string token = PreSessionToken(context, request, response);
    // The query merely selects a fixed sentence; its own text is not put on the page.
    const bool setUp = QueryValue(request, "done").value_or("") == "set-up";
    SignInPage(response, token, "", setUp ? "Your password is set. Sign in with it." : "", false, 200);
  });

  router.Post("/console/sign-in", [&context](const HttpRequest& request, HttpResponse& response) {
    auto form = FormFields::ParseUrlEncoded(request.body);
    if (!form || !PreSessionTokenMatches(request, *form)) return FormExpired(response, "/console/sign-in");
    const std::string email = form->Get("email").value_or("");
    const std::string password = form->Get("password").value_or("");
    // The cookie is known to be present here, because the token check above has passed. Refused
    // tries show the form again with the same token, so it can be sent once more.
    const std::string token = *CookieValue(request, kFormCookie);
    // These get the same words and status as a wrong password. An address over the limit is not
    // echoed into the page, while one that came with an overlong password is.
    if (email.empty() || email.size() > kEmailMaxBytes || password.size() > kStaffPasswordMaxBytes) {
      return SignInPage(response, token, email.size() > kEmailMaxBytes ? "" : email,
                        "The address or the password is wrong.", true, 401);
    }
    // On success SignIn has already put the session cookie on the response, so the redirect
    // carries it to the browser.
    switch (SignIn(context, request, email, password, response)) {
      case SignInResult::SignedIn:
        return RedirectTo(response, "/console/");
      case SignInResult::TooManyTries:
        return SignInPage(response, token, email, "Too many wrong tries from here. Wait a quarter of an hour.", true,
                          429);
      case SignInResult::Refused:
        return SignInPage(response, token, email, "The address or the password is wrong.", true, 401);
    }
  });

  router.Get("/console/set-up", [&context](const HttpRequest& request, HttpResponse& response) {
    const std::string linkToken = QueryValue(request, "token").value_or("");
    auto hash = SetUpLinkHash(linkToken);
    // A token of the wrong form has no hash, and storage is not asked. Opening the page does not
    // complete the set-up; that happens in the POST.
    auto member = hash ? context.storage.Staff().FindByLink(*hash, context.now()) : std::nullopt;
    if (!member) return ExpiredLink(response);
    SetUpPage(response, PreSessionToken(context, request, response), linkToken, *member, "", 200);
  });

  router.Post("/console/set-up", [&context](const HttpRequest& request, HttpResponse& response) {
    auto form = FormFields::ParseUrlEncoded(request.body);
    if (!form || !PreSessionTokenMatches(request, *form)) return FormExpired(response, "/console/sign-in");
    const std::string linkToken = form->Get("token").value_or("");
    auto hash = SetUpLinkHash(linkToken);
    auto& staff = context.storage.Staff();
    // Looked up again, since the link may have expired or been used while the page was open. The
    // account comes from the link alone, not from the address in the form.
    auto member = hash ? staff.FindByLink(*hash, context.now()) : std::nullopt;
    if (!member) return ExpiredLink(response);
    const std::string password = form->Get("password").value_or("");
    const std::string formToken = *CookieValue(request, kFormCookie);
    // Checked before the password rules, so a typing slip is named as such. Both refusals show the
    // form again with the link's token, and the link has not been spent.
    if (password != form->Get("repeat").value_or("")) {
      return SetUpPage(response, formToken, linkToken, *member, "The two passwords differ.", 400);
    }
    if (auto problem = StaffPasswordProblem(password)) {
      return SetUpPage(response, formToken, linkToken, *member, *problem, 400);
    }
    // Hashing takes time and another request may use the link meanwhile, so the result of this
    // call decides, not the lookup above. With nothing returned, the reply is the expired link
    // page and no audit entry is written.
    auto done = staff.CompleteSetUp(*hash, HashStaffPassword(password), context.now());
    if (!done) return ExpiredLink(response);
    staff.Audit(done->email, "password set", "through a set-up link", context.now());
    // No session is started here: the new password is first used on the sign-in page, which shows
    // its notice for this query.
    RedirectTo(response, "/console/sign-in?done=set-up");
  });

  // Signing out is a form post with the session's token, not a plain link, so that merely
  // following an address does not end a session.
  router.Post("/console/sign-out",
              StaffForm(context, StaffRole::Editor, [&context](const HttpRequest& request, HttpResponse& response,
                                                               const StaffPost&) {
                SignOut(context, request, response);
                RedirectTo(response, "/console/sign-in");
              }));

  auto home = StaffPage(context, StaffRole::Editor, [](const HttpRequest&, HttpResponse& response,
                                                       const StaffSession& staff) {
    std::string body =
        "<p>What patients see in the app is published here.</p><ul>"
        "<li><a href=\"/console/messages\">Messages</a> of each language, with their pictures</li>"
        "<li><a href=\"/console/pharmacies\">Pharmacies on duty</a>, month by month</li>"
        "<li><a href=\"/console/texts\">General information and privacy texts</a></li>"
        "<li><a href=\"/console/menu-picture\">Menu picture</a></li>"
        "<li><a href=\"/console/notification\">Send a notification</a></li>";
    // This only spares editors a link they cannot use; the staff routes ask for the Admin role
    // themselves.
    if (staff.member.role == StaffRole::Admin) body += "<li><a href=\"/console/staff\">Staff accounts</a></li>";
    body += "<li><a href=\"/console/audit\">Audit log</a>: who changed what, and when</li></ul>";
    ReplyPage(response, "Console", body, &staff);
  });
  router.Get("/console/", home);
  // The cookies have the path /console/, which does not cover /console without the slash. A
  // browser sends no session here, so this redirects without looking for one.
  router.Get("/console", [](const HttpRequest&, HttpResponse& response) { RedirectTo(response, "/console/"); });
}

}  // namespace kivora::server::console
