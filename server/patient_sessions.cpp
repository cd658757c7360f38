#include "server/patient_sessions.hpp"

#include "server/digest.hpp"
#include "server/route_helpers.hpp"
#include "wire/session.hpp"

namespace kivora::server {
namespace {

void Refuse(HttpResponse& response, const char* reason) {
  response.SetHeader("WWW-Authenticate", wire::kBearerScheme);
  ReplyText(response, reason, 401);
}

}  // namespace

std::optional<std::vector<unsigned char>> PresentedTokenHash(std::string_view authorization) {
  const std::string_view scheme = wire::kBearerScheme;
  // The scheme's name is case-insensitive; blanks may follow it.
  if (authorization.size() <= scheme.size() ||
      !EqualsIgnoringCase(authorization.substr(0, scheme.size()), scheme))
    return std::nullopt;
  std::string_view rest = authorization.substr(scheme.size());
  if (rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  std::string_view token = Trim(rest);
  if (!IsHexOfBytes(token, kSessionTokenBytes)) return std::nullopt;
  // A 256-bit random token needs no salt or slow hash: nobody can guess one to test against it.
  return Sha256(token);
}

void StartSession(ServerContext& context, const std::string& email, HttpResponse& response) {
  std::string token = HexOf(SecureRandomBytes(kSessionTokenBytes));
  const std::int64_t now = context.now();
  if (!context.storage.Sessions().Create(email, Sha256(token), now, now - context.settings.sessions.idleSeconds))
    return;
  response.SetHeader(wire::kSessionHeader, std::move(token));
  // The reply holds a credential: no cache on the way may keep it.
  response.SetHeader("Cache-Control", "no-store");
}

bool AuthorizePatient(ServerContext& context, const HttpRequest& request, std::string_view email,
                      HttpResponse& response) {
  // Only the header counts: a token in the query string would end up in logs and browser
  // histories, so one there is never looked at.
  auto header = request.Header(wire::kAuthorizationHeader);
  if (!header) {
    if (context.settings.sessions.allowAnonymousPersonalRequests) return true;
    Refuse(response, "Sign in first: this request needs the patient's session");
    return false;
  }
  auto presented = PresentedTokenHash(*header);
  if (!presented) {
    Refuse(response, "Malformed session token");
    return false;
  }
  const std::int64_t now = context.now();
  auto session = context.storage.Sessions().Use(*presented, now, now - context.settings.sessions.idleSeconds);
  // The session is found by its hash alone, never by the address the request names, so how long
  // this takes tells nothing about whether that address has an account. Both comparisons run
  // without an early exit, on values of fixed length.
  if (!session || !ConstantTimeEqual(session->tokenHash, *presented)) {
    Refuse(response, "Session ended or unknown: sign in again");
    return false;
  }
  if (!ConstantTimeEqual(Sha256(session->emailKey), Sha256(EmailKey(email)))) {
    Refuse(response, "This session belongs to another patient");
    return false;
  }
  return true;
}

}  // namespace kivora::server
