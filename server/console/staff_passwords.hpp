#pragma once
// Staff passwords: what is accepted, and how they are kept (Argon2id through libsodium).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivora::server::console {

constexpr std::size_t kStaffPasswordMinCharacters = 12;
// Hashing reads every byte, so a long paste costs nothing much; this is only a sane cap.
constexpr std::size_t kStaffPasswordMaxBytes = 256;

// Why `password` cannot be a staff password (in English, for the set-up page), or nothing.
std::optional<std::string> StaffPasswordProblem(std::string_view password);
// The Argon2id string (salt and parameters included) to store for `password`.
std::string HashStaffPassword(std::string_view password);
// Whether `password` matches the stored string. An empty one (an account not set up yet) is
// checked against a hash of the server's own, so that the answer takes as long as a real check.
bool StaffPasswordMatches(const std::string& stored, std::string_view password);

}  // namespace kivora::server::console
