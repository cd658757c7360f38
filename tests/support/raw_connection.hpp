#pragma once
// A plain TCP client for the server tests that must send what an HTTP library will not, or
// from a loopback address of their choice.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivora::support {

// One plain TCP connection, for what an HTTP client library will not send: partial heads,
// thousands of headers, a POST without a length; from any loopback address.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* fromAddress = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddress, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return connected_; }

  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Whatever arrives within `wait`; stops early at the end of one whole reply or at EOF.
  std::string Receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::string text;
    while (!ReplyComplete(text)) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(left)) break;
      char chunk[16 * 1024];
      ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }

  // True when the server closes the connection within `wait` (data before the end is dropped).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    if (closed_) return true;
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(left)) return false;
      char chunk[4096];
      ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return closed_ = true;
    }
  }

  bool Readable(std::chrono::milliseconds wait) {
    pollfd one{fd_, POLLIN, 0};
    return poll(&one, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  static bool ReplyComplete(const std::string& text) {
    auto headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    auto at = text.find("Content-Length: ");
    if (at == std::string::npos || at > headEnd) return true;
    auto length = std::stoul(text.substr(at + 16));
    return text.size() >= headEnd + 4 + length;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

inline int StatusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

inline std::string BodyOf(const std::string& reply) {
  auto headEnd = reply.find("\r\n\r\n");
  return headEnd == std::string::npos ? "" : reply.substr(headEnd + 4);
}

inline std::string PostRequest(const std::string& path, const std::string& body,
                               const std::string& extraHeaders = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kivora::support
