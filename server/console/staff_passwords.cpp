/*
 * Decides which staff passwords are accepted, and makes and checks their hashes.
 * StaffPasswordProblem measures a candidate and looks it up in a built-in list of common
 * passwords, while HashStaffPassword and StaffPasswordMatches work through libsodium. The hashing
 * functions start the library themselves, so callers need no set-up step.
 */
#include "server/console/staff_passwords.hpp"

#include "server/form_fields.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace kivora::server::console {
namespace {

// Generated at build time from common_passwords.txt.
constexpr std::string_view kCommonPasswordsText =
#include "common_passwords.inc"
    ;

void StartSodium() {
  static std::once_flag once;
  // If the start throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

// Applied to the list and to the candidate alike, so changing the case of a common password does
// not get it past the list.
std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

const std::unordered_set<std::string>& CommonPasswords() {
  static const std::unordered_set<std::string> passwords = [] {
    std::unordered_set<std::string> set;
    std::size_t start = 0;
    while (start < kCommonPasswordsText.size()) {
      std::size_t end = kCommonPasswordsText.find('\n', start);
      if (end == std::string_view::npos) end = kCommonPasswordsText.size();
      std::string_view line = kCommonPasswordsText.substr(start, end - start);
      // Empty lines and lines starting with # are not passwords.
      if (!line.empty() && line.front() != '#') set.insert(Lowered(line));
      start = end + 1;
    }
    return set;
  }();
  return passwords;
}

// Counts the bytes that do not continue a UTF-8 sequence: é is C3 A9, and only C3 counts, giving
// 1. The result is meaningful for valid UTF-8 alone.
std::size_t CodePoints(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Hash(std::string_view password) {
  StartSodium();
  char stored[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(stored, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory for a password hash");
  }
  return stored;
}

}  // namespace

std::optional<std::string> StaffPasswordProblem(std::string_view password) {
  // Has to come first, as the character count below relies on valid text.
  if (!IsValidUtf8(password)) return "The password is not valid text.";
  if (CodePoints(password) < kStaffPasswordMinCharacters) {
    return "The password needs at least " + std::to_string(kStaffPasswordMinCharacters) + " characters.";
  }
  if (password.size() > kStaffPasswordMaxBytes) {
    return "The password may have at most " + std::to_string(kStaffPasswordMaxBytes) + " bytes.";
  }
  if (CommonPasswords().count(Lowered(password))) {
    return "That password is one of the most common ones, which are tried first. Choose another.";
  }
  return std::nullopt;
}

std::string HashStaffPassword(std::string_view password) { return Hash(password); }

bool StaffPasswordMatches(const std::string& stored, std::string_view password) {
  StartSodium();
  static const std::string standIn = Hash("no account has this password");
  const std::string& against = stored.empty() ? standIn : stored;
  const bool matches = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
  return matches && !stored.empty();
}

}  // namespace kivora::server::console
