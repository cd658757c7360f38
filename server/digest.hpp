#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

std::vector<unsigned char> Sha256(std::string_view data);
std::string HexOf(const std::vector<unsigned char>& bytes);
// True when `text` is what HexOf gives for `bytes` random bytes: that many pairs of lowercase
// hex digits, as the server's tokens are written.
bool IsHexOfBytes(std::string_view text, std::size_t bytes);
// Bytes from the operating system's CSPRNG (through OpenSSL); throws if none are available.
std::vector<unsigned char> SecureRandomBytes(std::size_t count);
// Compares without an early exit, so the time taken tells nothing about where bytes differ.
bool ConstantTimeEqual(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

}  // namespace kivora::server
