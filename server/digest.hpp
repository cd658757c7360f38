#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

std::vector<unsigned char> Sha256(std::string_view data);
std::string HexOf(const std::vector<unsigned char>& bytes);
// Bytes from the operating system's CSPRNG (through OpenSSL); throws if none are available.
std::vector<unsigned char> SecureRandomBytes(std::size_t count);
// Compares without an early exit, so the time taken tells nothing about where bytes differ.
bool ConstantTimeEqual(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

}  // namespace kivora::server
