#pragma once

#include <cstdint>
#include <string>

namespace kivora::server {

// How the staff console behaves (server/README.md, "Staff console").
struct ConsoleSettings {
  // The address patients and staff reach the server by (behind nginx, its public https
  // address), without a trailing slash. Set-up links start with it; an https one also marks the
  // console's cookies Secure whatever the request says.
  std::string publicAddress = "http://127.0.0.1:8080";
  // A staff session not used for this long ends: a console left open on a shared desk does not
  // stay signed in for long.
  std::int64_t sessionIdleSeconds = 30 * 60;
  // How long a set-up link can be used.
  std::int64_t setUpLinkSeconds = 24 * 60 * 60;
  // Failed sign-ins are counted per address and client together, and per client: a stranger
  // who guesses at an address uses up only their own tries, never the staff member's.
  int failuresPerAddressPerClient = 5;
  int failuresPerClient = 30;
  std::int64_t failureWindowSeconds = 15 * 60;
};

}  // namespace kivora::server
