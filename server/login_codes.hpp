#pragma once

#include "server/storage.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

constexpr std::int64_t kLoginCodeLifetimeSeconds = 10 * 60;
constexpr int kLoginCodeMaxAttempts = 5;

// Six decimal digits, uniform over 000000..999999, from the CSPRNG.
std::string DrawLoginCode();
// The stored form of a code: a fresh random salt and SHA-256(salt || code).
LoginCode SealLoginCode(const std::string& code, std::int64_t now);
bool LoginCodeMatches(const LoginCode& stored, const std::string& typed);

// A sign-in binding: 32 bytes from the CSPRNG as 64 lower-case hex digits. SendCode hands one to
// an app that keeps it (wire/session.hpp), the code is mailed for it, and only a check that
// presents it can sign in with that code or count against it.
constexpr std::size_t kCodeBindingBytes = 32;
std::string DrawCodeBinding();
// True for a value DrawCodeBinding could have made; anything else is no binding.
bool IsCodeBinding(std::string_view value);
// What the database keeps of a binding: its SHA-256. Empty for no binding.
std::vector<unsigned char> CodeBindingHash(std::string_view binding);

}  // namespace kivora::server
