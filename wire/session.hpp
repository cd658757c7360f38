#pragma once
// The patient's session. A sign-in reply (CheckCode's "Correct!", Register's success) carries a
// fresh token in this response header; the app sends it back on every request to the backend as
// "Authorization: Bearer TOKEN", and the backend answers a patient's personal data only to it.

namespace kivora::wire {

inline constexpr const char* kSessionHeader = "Kivora-Session";
inline constexpr const char* kAuthorizationHeader = "Authorization";
inline constexpr const char* kBearerScheme = "Bearer";

}  // namespace kivora::wire
