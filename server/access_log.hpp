#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace kivora::server {

// One line per request: UTC time, method, path, status, duration. The path is the one the client
// sent, before percent-decoding, with blanks, control and non-ASCII bytes percent-encoded. Never
// a query, a form value or a header, and the name of a profile photo (an e-mail address) is masked.
class AccessLog {
 public:
  explicit AccessLog(std::ostream& out) : out_(out) {}

  void Write(std::string_view method, std::string_view path, int status,
             std::chrono::steady_clock::duration duration);

  // `path`: the request target's path as received, without its query.
  static std::string LoggedPath(std::string_view path);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace kivora::server
