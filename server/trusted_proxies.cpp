/*
 * Answers whether a peer may name the client it speaks for, and reads the address such a peer
 * forwarded. Network, peer and header text all pass through one parser that yields 16 IPv6 bytes,
 * so adding, matching and printing work on the same form. Networks are added first and then tried
 * one by one until a prefix matches; with none added, no peer matches. A malformed network throws,
 * while a malformed peer or header value is just a negative answer.
 */
#include "server/trusted_proxies.hpp"

#include "server/http_message.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace kivora::server {

TrustedProxies::TrustedProxies() = default;
TrustedProxies::~TrustedProxies() = default;
TrustedProxies::TrustedProxies(const TrustedProxies&) = default;
TrustedProxies::TrustedProxies(TrustedProxies&&) noexcept = default;
TrustedProxies& TrustedProxies::operator=(const TrustedProxies&) = default;
TrustedProxies& TrustedProxies::operator=(TrustedProxies&&) noexcept = default;
namespace {

constexpr unsigned kMappedPrefix = 96;

// The address as IPv6 bytes (IPv4 as ::ffff:a.b.c.d) and whether it was written as IPv4.
std::optional<std::pair<std::array<unsigned char, 16>, bool>> ParseAddress(std::string_view text) {
  // The limit counts the terminating zero, so the longest textual address still passes; inet_pton
  // needs that zero, hence the copy.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string terminated(text);
  std::array<unsigned char, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    return std::pair{bytes, true};
  }
  if (inet_pton(AF_INET6, terminated.c_str(), bytes.data()) == 1) return std::pair{bytes, false};
  return std::nullopt;
}

bool SamePrefix(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b,
                unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
  // Besides skipping the mask, this return keeps a[16] from being read when the prefix is 128. For
  // 108, 13 bytes compare whole and the mask is 0xf0.
  if (prefix % 8 == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - prefix % 8));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

void TrustedProxies::Add(std::string_view network) {
  const auto slash = network.find('/');
  auto address = ParseAddress(network.substr(0, slash));
  if (!address) {
    throw std::invalid_argument("not an IP address or network: \"" + std::string(network) + "\"");
  }
  const unsigned longest = address->second ? 32 : 128;
  unsigned prefix = longest;
  if (slash != std::string_view::npos) {
    std::string_view digits = network.substr(slash + 1);
    // Three digits at most keep the number below 1000, so it cannot overflow before the range
    // check.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      throw std::invalid_argument("bad prefix length in \"" + std::string(network) + "\"");
    }
    prefix = 0;
    for (char c : digits) prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    if (prefix > longest) {
      throw std::invalid_argument("prefix longer than the address in \"" + std::string(network) + "\"");
    }
  }
  networks_.push_back({address->first, address->second ? prefix + kMappedPrefix : prefix});
}

bool TrustedProxies::Trusts(std::string_view peerAddress) const {
  if (networks_.empty()) return false;
  auto address = ParseAddress(peerAddress);
  if (!address) return false;
  for (const auto& network : networks_) {
    if (SamePrefix(network.bytes, address->first, network.prefix)) return true;
  }
  return false;
}

std::optional<std::string> TrustedProxies::ForwardedClient(std::string_view headerValue) {
  auto address = ParseAddress(Trim(headerValue));
  if (!address) return std::nullopt;
  // Written again from its bytes, so that one client is one key however the proxy spelt it.
  char text[INET6_ADDRSTRLEN] = {};
  const bool v4 = address->second;
  if (!inet_ntop(v4 ? AF_INET : AF_INET6, address->first.data() + (v4 ? 12 : 0), text, sizeof text)) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace kivora::server
