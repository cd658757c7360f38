#pragma once
// The patient's session. A sign-in reply (CheckCode's "Correct!", Register's success) carries a
// fresh token in this response header; the app sends it back on every request to the backend as
// "Authorization: Bearer TOKEN", and the backend answers a patient's personal data only to it.

namespace kivora::wire {

inline constexpr const char* kSessionHeader = "Kivora-Session";
inline constexpr const char* kAuthorizationHeader = "Authorization";
inline constexpr const char* kBearerScheme = "Bearer";

// The sign-in binding. An app that keeps one posts this field with SendCode: empty on its first
// request, the binding it holds on a repeated one for the same address. The "Email sent" reply
// then carries the binding in the response header, and the app posts it with CheckCode: only
// that device's checks can sign in with the codes mailed for it, or use up their attempts. A
// server that sends no header leaves the app posting an empty value, as with no binding.
inline constexpr const char* kSignInBindingField = "SignInBinding";
inline constexpr const char* kSignInBindingHeader = "Kivora-Sign-In-Binding";

}  // namespace kivora::wire
