#pragma once
// Patient sessions: the token a sign-in hands out, and the check that a request for a patient's
// personal data carries that patient's token.

#include "server/http_message.hpp"
#include "server/server_context.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

// A token is 32 bytes from the CSPRNG, sent as 64 lower-case hex digits.
constexpr std::size_t kSessionTokenBytes = 32;

// Starts a session for the account of `email` and puts its token in the reply's Kivora-Session
// header. Adds nothing when the account is gone.
void StartSession(ServerContext& context, const std::string& email, HttpResponse& response);

// True when the request may read or change the personal data of the patient whose address is
// `email`. Otherwise `response` holds the 401 refusal and the caller must neither read nor change
// anything.
bool AuthorizePatient(ServerContext& context, const HttpRequest& request, std::string_view email,
                      HttpResponse& response);

// The stored hash of the token an Authorization header carries ("Bearer" and 64 hex digits);
// nothing for any other value.
std::optional<std::vector<unsigned char>> PresentedTokenHash(std::string_view authorization);

}  // namespace kivora::server
