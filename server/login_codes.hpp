#pragma once

#include "server/storage.hpp"

#include <chrono>
#include <string>

namespace kivora::server {

constexpr std::int64_t kLoginCodeLifetimeSeconds = 10 * 60;
constexpr int kLoginCodeMaxAttempts = 5;

// Six decimal digits, uniform over 000000..999999, from the CSPRNG.
std::string DrawLoginCode();
// The stored form of a code: a fresh random salt and SHA-256(salt || code).
LoginCode SealLoginCode(const std::string& code, std::int64_t now);
bool LoginCodeMatches(const LoginCode& stored, const std::string& typed);

}  // namespace kivora::server
