/*
 * Wraps OpenSSL's hashing, random and comparison calls behind byte vectors, turning failed hashing
 * or random calls into exceptions, and writes bytes as the lowercase hex that IsHexOfBytes checks
 * for.
 */
#include "server/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace kivora::server {

std::vector<unsigned char> Sha256(std::string_view data) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  // The buffer starts at EVP_MAX_MD_SIZE, the most any digest needs; this cuts it to the 32 bytes
  // SHA-256 wrote.
  digest.resize(size);
  return digest;
}

std::string HexOf(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High half first: 0xA7 gives "a", then "7".
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xf]);
  }
  return hex;
}

std::vector<unsigned char> SecureRandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no secure random bytes available");
  }
  return bytes;
}

bool ConstantTimeEqual(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // The size test must come first, since CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsHexOfBytes(std::string_view text, std::size_t bytes) {
  // For 32 bytes the text must have 64 characters.
  if (text.size() != 2 * bytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kivora::server
