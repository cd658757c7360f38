#pragma once
// The patient's session with the backend: the token that a sign-in reply carried, kept in a file
// of its own in the data folder (readable by the user only, written atomically) and sent as
// "Authorization: Bearer TOKEN" on every request to the backend. Without a token nothing is
// sent, so a backend that hands out none sees exactly the requests it always saw.
//
// The token is a credential: nothing here writes it to the log.

#include <filesystem>
#include <string>
#include <string_view>

namespace kivora::platform {

class DebugLog;

// The file in the app's data folder that holds the token.
inline constexpr const char* kSessionFileName = "session-token";

class Session {
 public:
  // `file` holds the token between runs. Only requests to addresses under `backendBaseUrl` carry
  // it, so a picture or page from anywhere else never sees it.
  Session(std::filesystem::path file, std::string backendBaseUrl, DebugLog& log);

  // Replaces the token with the one a sign-in reply carried. An empty value (a backend without
  // sessions) or one that could not travel in a header leaves no token.
  void Keep(std::string_view token);
  // Deletes the token from memory and from the data folder.
  void Forget();
  bool HasToken() const { return !token_.empty(); }
  // The header line for a request to `url`, "Authorization: Bearer TOKEN"; empty when there is
  // no token or the address is not the backend's.
  std::string AuthorizationFor(std::string_view url) const;

  // Whether `token` is a bearer token as HTTP allows it (RFC 6750 b64token), of a sane length.
  static bool IsWellFormed(std::string_view token);

 private:
  std::filesystem::path file_;
  std::string backendBaseUrl_;
  DebugLog& log_;
  std::string token_;
};

}  // namespace kivora::platform
