/*
 * Builds the console's HTML replies. ReplyPage puts a title and a ready-made body into the shared
 * frame, adds the navigation when there is a session, and sets the status and protective headers;
 * ReplyProblem goes through it with a short alert. Escape is the step that turns plain text into
 * HTML, and callers must apply it to the text they put in a body. The page's style element and the
 * hash in the policy must agree, so both come from kStyle.
 */
#include "server/console/console_html.hpp"

#include "server/digest.hpp"

#include <openssl/evp.h>

#include <ctime>

namespace kivora::server::console {
namespace {

// The one stylesheet, inline so that the sign-in page needs no asset and the policy can name it
// by its hash. Sizes are relative, so the pages reflow at any zoom; focus is always visible.
constexpr std::string_view kStyle = R"css(
*{box-sizing:border-box}
body{font:1rem/1.5 system-ui,sans-serif;margin:0;color:#1d232a;background:#f6f7f9}
header{background:#1f4e79;color:#fff;padding:.5rem 1rem}
header a,header button{color:#fff}
nav ul{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:.25rem 1rem;align-items:center}
main{max-width:60rem;margin:0 auto;padding:1rem}
h1{font-size:1.5rem}
a{color:#1f4e79}
:focus-visible{outline:3px solid #e08a00;outline-offset:2px}
label{display:block;font-weight:600;margin-top:.75rem}
input,select,textarea,button{font:inherit;max-width:100%}
input[type=text],input[type=email],input[type=password],select,textarea{width:100%;padding:.4rem;border:1px solid #6b7580;border-radius:4px}
textarea{min-height:10rem}
button{margin-top:.75rem;padding:.4rem 1rem;border:1px solid #1f4e79;border-radius:4px;background:#1f4e79;color:#fff;cursor:pointer}
button.quiet{background:none;color:#1f4e79}
header button{background:none;border-color:#fff;margin:0}
table{border-collapse:collapse;width:100%}
th,td{border:1px solid #c5ccd3;padding:.3rem;text-align:left;vertical-align:top}
td input[type=text]{min-width:8rem}
.table{overflow-x:auto}
.notice{border-left:4px solid #1f4e79;background:#fff;padding:.5rem 1rem}
.problem{border-left:4px solid #b00020;background:#fff;padding:.5rem 1rem}
.row{display:flex;gap:.75rem;background:#fff;border:1px solid #c5ccd3;border-radius:6px;padding:.5rem;margin:.5rem 0;flex-wrap:wrap}
.row img{width:8rem;height:5rem;object-fit:cover;border-radius:4px}
.row .text{flex:1;min-width:12rem}
.row .title{font-weight:700}
.lines{white-space:pre-wrap;background:#fff;border:1px solid #c5ccd3;padding:.5rem;border-radius:4px}
.menu{max-width:100%;height:auto}
form.inline{display:inline}
)css";

std::string Base64(const std::vector<unsigned char>& bytes) {
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes. A
  // 32-byte SHA-256 digest needs 4 * 11 + 1 = 45 bytes, and resize then drops the NUL to leave 44
  // characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string Navigation(const StaffSession& staff) {
  std::string nav =
      "<header><nav aria-label=\"Console\"><ul>"
      "<li><a href=\"/console/\">Console</a></li>"
      "<li><a href=\"/console/messages\">Messages</a></li>"
      "<li><a href=\"/console/pharmacies\">Pharmacies</a></li>"
      "<li><a href=\"/console/texts\">Texts</a></li>"
      "<li><a href=\"/console/menu-picture\">Menu picture</a></li>"
      "<li><a href=\"/console/notification\">Notification</a></li>";
  // This only hides the link from editors; it is not an access check.
  if (staff.member.role == StaffRole::Admin) nav += "<li><a href=\"/console/staff\">Staff</a></li>";
  // Sign-out is a form post carrying the session's token, not a link, so following or prefetching
  // links does not send it.
  nav += "<li><a href=\"/console/audit\">Audit log</a></li>"
         "<li>" + Escape(staff.member.email) + " (" + StaffRoleName(staff.member.role) + ")</li>"
         "<li><form class=\"inline\" method=\"post\" action=\"/console/sign-out\">" +
         FormTokenField(staff.formToken) + "<button type=\"submit\">Sign out</button></form></li>"
         "</ul></nav></header>";
  return nav;
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Each character is looked at once, so the & of an added entity is not escaped again: a<b
  // becomes a&lt;b. Running the result through a second time would give a&amp;lt;b, so text must
  // be escaped exactly once.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The policy is built on the first call and kept, since kStyle does not change while the server
// runs; a static local is initialized once even when threads call together.
const std::string& ContentSecurityPolicy() {
  // Nothing runs and nothing loads from elsewhere: no script at all, the one inline style by its
  // hash, pictures and forms only from this server, and no page may frame the console.
  static const std::string policy = "default-src 'none'; style-src 'sha256-" +
                                    Base64(Sha256(kStyle)) +
                                    "'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
  return policy;
}

void ReplyPage(HttpResponse& response, std::string_view title, std::string_view body, const StaffSession* staff,
               int status) {
  std::string page;
  page.reserve(body.size() + kStyle.size() + 2048);
  page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<title>";
  // The title is plain text and escaped here, in both places; the body is already HTML and goes in
  // unchanged.
  page += Escape(title);
  page += " – Kivora console</title><style>";
  // Nothing may be added between the style tags and kStyle: the browser hashes the element's exact
  // content, and one extra space would make it drop the style.
  page += kStyle;
  page += "</style></head><body>";
  if (staff) page += Navigation(*staff);
  page += "<main><h1>";
  page += Escape(title);
  page += "</h1>";
  page += body;
  page += "</main></body></html>\n";
  response.status = status;
  response.SetBody(std::move(page), "text/html; charset=utf-8");
  response.SetHeader("Content-Security-Policy", ContentSecurityPolicy());
  response.SetHeader("Cache-Control", "no-store");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  // Says the same as frame-ancestors in the policy, for browsers that do not know that directive.
  response.SetHeader("X-Frame-Options", "DENY");
  response.SetHeader("Referrer-Policy", "no-referrer");
}

void ReplyProblem(HttpResponse& response, int status, std::string_view title, std::string_view explanation,
                  const StaffSession* staff, std::string_view backTo) {
  ReplyPage(response, title,
            "<p class=\"problem\" role=\"alert\">" + Escape(explanation) + "</p><p><a href=\"" + Escape(backTo) +
                "\">Back</a></p>",
            staff, status);
}

void RedirectTo(HttpResponse& response, const std::string& location) {
  response.status = 303;
  response.SetHeader("Location", location);
  response.SetHeader("Cache-Control", "no-store");
  response.SetBody("", "text/plain; charset=utf-8");
}

std::string FormTokenField(std::string_view formToken) {
  return "<input type=\"hidden\" name=\"form_token\" value=\"" + Escape(formToken) + "\">";
}

std::string UtcMinute(std::int64_t unixSeconds) {
  std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  // gmtime_r fills this local value instead of a shared static one, so requests on several threads
  // do not overwrite each other's time.
  gmtime_r(&time, &utc);
  char text[32];
  // Seconds are cut off, not rounded: 119 gives 1970-01-01 00:01 UTC, whose 20 characters and NUL
  // fit the buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

}  // namespace kivora::server::console
