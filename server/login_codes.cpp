/*
 * Draws sign-in codes and bindings from secure random bytes and turns them into the hashed forms
 * that are kept, so a typed code is checked by hashing it again with the stored salt.
 */
#include "server/login_codes.hpp"

#include "server/digest.hpp"

#include <cstdint>
#include <cstring>

namespace kivora::server {
namespace {

constexpr std::uint32_t kCodeSpace = 1000000;
constexpr std::size_t kSaltBytes = 16;

std::vector<unsigned char> HashCode(const std::vector<unsigned char>& salt, const std::string& code) {
  std::string input(salt.begin(), salt.end());
  input += code;
  return Sha256(input);
}

}  // namespace

std::string DrawLoginCode() {
  // Rejection sampling: values at or above the largest multiple of the code space would make
  // the low codes more likely.
  constexpr std::uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kCodeSpace);
  std::uint32_t value;
  // The limit works out to 4294000000, a multiple of 1000000; the few values from there up are
  // drawn again.
  do {
    auto bytes = SecureRandomBytes(sizeof value);
    std::memcpy(&value, bytes.data(), sizeof value);
  } while (value >= kLimit);
  std::string code = std::to_string(value % kCodeSpace);
  // Restores leading zeros: 42 becomes "000042". The remainder has at most six digits, so the
  // subtraction cannot wrap.
  return std::string(6 - code.size(), '0') + code;
}

LoginCode SealLoginCode(const std::string& code, std::int64_t now) {
  LoginCode sealed;
  sealed.salt = SecureRandomBytes(kSaltBytes);
  sealed.hash = HashCode(sealed.salt, code);
  sealed.expiresAt = now + kLoginCodeLifetimeSeconds;
  sealed.attempts = 0;
  return sealed;
}

bool LoginCodeMatches(const LoginCode& stored, const std::string& typed) {
  // Compares the hash alone; expiry and the attempt count are left to the caller.
  return ConstantTimeEqual(HashCode(stored.salt, typed), stored.hash);
}

std::string DrawCodeBinding() { return HexOf(SecureRandomBytes(kCodeBindingBytes)); }

bool IsCodeBinding(std::string_view value) { return IsHexOfBytes(value, kCodeBindingBytes); }

std::vector<unsigned char> CodeBindingHash(std::string_view binding) {
  return binding.empty() ? std::vector<unsigned char>() : Sha256(binding);
}

}  // namespace kivora::server
