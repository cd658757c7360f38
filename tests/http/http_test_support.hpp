#pragma once
// What the HTTP client's tests share: polling as a frame loop does, and a listening socket on
// 127.0.0.1 that a hand-written test server accepts on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/curl_http.hpp"

namespace kivora::testing {

inline constexpr std::chrono::seconds kPatience{30};

// Polls as a frame loop does until the condition holds or patience runs out.
inline bool PollUntil(platform::CurlHttp& http, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    http.Poll();
    http.Wait(5);
  }
  return true;
}

// A listening socket on 127.0.0.1 with a port of the system's choosing; `port` reads it back.
inline int ListenOnLoopback(int& port, const char* who) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string(who) + ": cannot listen");
  }
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace kivora::testing
