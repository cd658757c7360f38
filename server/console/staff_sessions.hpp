#pragma once
// Staff sessions in the browser: the cookie, who it signs in, the form token that every post
// must carry, and the sign-in itself with its limits.

#include "server/form_fields.hpp"
#include "server/http_message.hpp"
#include "server/server_context.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kivora::server::console {

// The session's cookie, and the one that carries the form token of the pages without a session
// (sign-in, set-up). Both are scoped to the console's paths.
inline constexpr std::string_view kSessionCookie = "kivora_console";
inline constexpr std::string_view kFormCookie = "kivora_console_form";

// The value of one cookie of the request; nothing when it is not there.
std::optional<std::string> CookieValue(const HttpRequest& request, std::string_view name);
// The request reached the server over TLS: the public address is https, or a trusted proxy
// says so in X-Forwarded-Proto. Cookies are then Secure.
bool ServedOverTls(const ServerContext& context, const HttpRequest& request);
// A Set-Cookie value: HttpOnly, SameSite=Strict, Path=/console/, Secure over TLS. An empty
// value removes the cookie.
std::string CookieHeader(std::string_view name, std::string_view value, bool secure);

// The staff member whose live session the request's cookie names.
std::optional<StaffSession> CurrentStaff(ServerContext& context, const HttpRequest& request);
// The form's token is the session's (compared in constant time).
bool FormTokenMatches(std::string_view expected, const FormFields& form);
// A fresh token for a cookie, a form or a set-up link: 32 bytes from the CSPRNG as hex.
std::string NewToken();
// Whether `token` has the form NewToken gives (64 lower-case hex digits).
bool IsToken(std::string_view token);

enum class SignInResult { SignedIn, Refused, TooManyTries };
// Checks the address and password, within the limits of failed tries for this client; on
// success starts a session and sets its cookie on `response`.
SignInResult SignIn(ServerContext& context, const HttpRequest& request, const std::string& email,
                    const std::string& password, HttpResponse& response);
// Ends the request's session, if any, and removes its cookie.
void SignOut(ServerContext& context, const HttpRequest& request, HttpResponse& response);

}  // namespace kivora::server::console
