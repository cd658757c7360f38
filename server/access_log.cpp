#include "server/access_log.hpp"

#include <cstdio>
#include <ctime>

namespace kivora::server {

std::string AccessLog::MaskedPath(std::string_view path) {
  constexpr std::string_view kProfileFolder = "/backend/Images/Profile/";
  if (path.substr(0, kProfileFolder.size()) == kProfileFolder) {
    return std::string(kProfileFolder) + "*";
  }
  // Control characters would let a client forge log lines.
  std::string out;
  for (char c : path.substr(0, 200)) {
    out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  }
  return out;
}

void AccessLog::Write(std::string_view method, std::string_view path, int status,
                      std::chrono::steady_clock::duration duration) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char line[512];
  double ms = std::chrono::duration<double, std::milli>(duration).count();
  std::snprintf(line, sizeof line, "%s.%03dZ %.*s %s %d %.3fms\n", stamp, static_cast<int>(millis),
                static_cast<int>(std::min<std::size_t>(method.size(), 16)), method.data(),
                MaskedPath(path).c_str(), status, ms);
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
}

}  // namespace kivora::server
