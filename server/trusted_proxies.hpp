#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

// The request header a trusted reverse proxy sets to the address of the client it forwards
// for. Our nginx configuration overwrites it with `$remote_addr`, so a client cannot forge it
// through the proxy; from any other peer the server ignores it.
inline constexpr std::string_view kForwardedClientHeader = "X-Real-IP";

// The peers whose forwarded client address the server believes: networks of IPv4 and IPv6
// addresses. Empty (the default): no peer is trusted and the header means nothing.
class TrustedProxies {
 public:
  // Defined out of line: GCC 12 at -O3 warns falsely (-Wmaybe-uninitialized) where the vector's
  // destructor is inlined into the temporaries of settings structs that hold this.
  TrustedProxies();
  ~TrustedProxies();
  TrustedProxies(const TrustedProxies&);
  TrustedProxies(TrustedProxies&&) noexcept;
  TrustedProxies& operator=(const TrustedProxies&);
  TrustedProxies& operator=(TrustedProxies&&) noexcept;

  // Adds "ADDRESS" or "ADDRESS/PREFIX" (IPv4 or IPv6; bits past the prefix are ignored).
  // Throws std::invalid_argument, naming the text, for anything else or a prefix longer than
  // the address.
  void Add(std::string_view network);

  bool Empty() const { return networks_.empty(); }
  // Whether connections from this peer address (as text) come from a trusted proxy. An IPv4
  // peer seen on an IPv6 socket (::ffff:a.b.c.d) is the IPv4 address it maps.
  bool Trusts(std::string_view peerAddress) const;

  // The client address a trusted proxy forwarded in kForwardedClientHeader, written the way
  // peer addresses are; nothing when the value is not exactly one IP address.
  static std::optional<std::string> ForwardedClient(std::string_view headerValue);

 private:
  // Every address is kept as IPv6; an IPv4 one as its mapped form, its prefix 96 longer.
  struct Network {
    std::array<unsigned char, 16> bytes{};
    unsigned prefix = 0;
  };
  std::vector<Network> networks_;
};

}  // namespace kivora::server
