/*
 * Keeps staff signed in by random tokens: the browser holds a token in a cookie, and storage is
 * handed its SHA-256. SignIn weighs recent failures, checks the password, starts the session and
 * sets the cookie. CurrentStaff turns that cookie back into a session on later requests, and
 * SignOut ends it. The cookie and token helpers also serve the forms of pages without a session.
 */
#include "server/console/staff_sessions.hpp"

#include "server/console/staff_passwords.hpp"
#include "server/digest.hpp"

namespace kivora::server::console {
namespace {

// In hexadecimal a token is therefore 64 characters long.
constexpr std::size_t kTokenBytes = 32;

std::optional<std::vector<unsigned char>> TokenHash(std::string_view token) {
  if (!IsToken(token)) return std::nullopt;
  return Sha256(token);
}

}  // namespace

// Header names are compared without regard to case, cookie names exactly. The first match wins,
// and a part without an equals sign is passed over.
std::optional<std::string> CookieValue(const HttpRequest& request, std::string_view name) {
  for (const auto& [header, value] : request.headers) {
    if (!EqualsIgnoringCase(header, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      std::size_t end = rest.find(';');
      std::string_view pair = Trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Only the first equals sign separates, so k=a=b gives the value a=b.
      std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name) {
        return std::string(Trim(pair.substr(equals + 1)));
      }
    }
  }
  return std::nullopt;
}

bool ServedOverTls(const ServerContext& context, const HttpRequest& request) {
  if (context.settings.console.publicAddress.rfind("https://", 0) == 0) return true;
  // The forwarded header counts only from a trusted proxy, as any client can send one.
  if (!request.viaTrustedProxy) return false;
  auto proto = request.Header("X-Forwarded-Proto");
  return proto && EqualsIgnoringCase(Trim(*proto), "https");
}

// An empty value makes the browser drop the cookie, which works because the path is the same as
// when it was set. The value is not escaped, so it must hold no semicolon; the hexadecimal tokens
// never do.
std::string CookieHeader(std::string_view name, std::string_view value, bool secure) {
  std::string cookie = std::string(name) + "=" + std::string(value) + "; Path=/console/; HttpOnly; SameSite=Strict";
  if (value.empty()) cookie += "; Max-Age=0";
  if (secure) cookie += "; Secure";
  return cookie;
}

std::optional<StaffSession> CurrentStaff(ServerContext& context, const HttpRequest& request) {
  auto token = CookieValue(request, kSessionCookie);
  if (!token) return std::nullopt;
  auto hash = TokenHash(*token);
  if (!hash) return std::nullopt;
  const std::int64_t now = context.now();
  // The last argument is the idle limit as a moment: at 10000 with 1800 seconds allowed it is
  // 8200.
  return context.storage.Staff().UseSession(*hash, now, now - context.settings.console.sessionIdleSeconds);
}

bool FormTokenMatches(std::string_view expected, const FormFields& form) {
  auto sent = form.Get("form_token");
  // An empty expected token matches nothing, not even an empty field.
  if (!sent || expected.empty() || sent->size() != expected.size()) return false;
  return ConstantTimeEqual(std::vector<unsigned char>(sent->begin(), sent->end()),
                           std::vector<unsigned char>(expected.begin(), expected.end()));
}

std::string NewToken() { return HexOf(SecureRandomBytes(kTokenBytes)); }

bool IsToken(std::string_view token) { return IsHexOfBytes(token, kTokenBytes); }

SignInResult SignIn(ServerContext& context, const HttpRequest& request, const std::string& email,
                    const std::string& password, HttpResponse& response) {
  const auto& settings = context.settings.console;
  auto& staff = context.storage.Staff();
  const std::int64_t now = context.now();
  auto failures = staff.CountFailures(email, request.clientAddress, now - settings.failureWindowSeconds);
  // Checked before the password, so a blocked try costs no hash and is not recorded as a further
  // failure.
  if (failures.forAddressFromClient >= settings.failuresPerAddressPerClient ||
      failures.fromClient >= settings.failuresPerClient) {
    return SignInResult::TooManyTries;
  }
  auto credentials = staff.FindCredentials(email);
  // An unknown address costs one hash check too, so the time taken does not tell it apart.
  const bool matches = StaffPasswordMatches(credentials ? credentials->second : std::string(), password);
  if (!credentials || !matches) {
    staff.RecordFailure(email, request.clientAddress, now, now - settings.failureWindowSeconds);
    return SignInResult::Refused;
  }
  staff.ClearFailures(email, request.clientAddress);
  const std::string token = NewToken();
  // The cookie's token is passed as a hash. If no session starts, no cookie is set and the
  // failures stay cleared.
  if (!staff.StartSession(credentials->first.id, Sha256(token), NewToken(), now, now - settings.sessionIdleSeconds)) {
    return SignInResult::Refused;
  }
  response.SetHeader("Set-Cookie", CookieHeader(kSessionCookie, token, ServedOverTls(context, request)));
  return SignInResult::SignedIn;
}

void SignOut(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  if (auto token = CookieValue(request, kSessionCookie)) {
    if (auto hash = TokenHash(*token)) context.storage.Staff().EndSession(*hash);
  }
  // The cookie is cleared even when it named no session.
  response.SetHeader("Set-Cookie", CookieHeader(kSessionCookie, "", ServedOverTls(context, request)));
}

}  // namespace kivora::server::console
