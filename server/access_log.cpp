#include "server/access_log.hpp"

#include "server/percent_decoding.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kivora::server {
namespace {

constexpr std::string_view kProfileFolder = "/backend/Images/Profile/";
// The longest path a line shows, escapes included.
constexpr std::size_t kLoggedPathMaxChars = 200;

}  // namespace

std::string AccessLog::LoggedPath(std::string_view path) {
  path = path.substr(0, path.find('?'));
  // However it is spelt, a profile photo's name is an address.
  if (PercentDecoded(path, PercentDecoding::Lenient)->substr(0, kProfileFolder.size()) == kProfileFolder) {
    return std::string(kProfileFolder) + "*";
  }
  // A line is split on blanks and ends at a line break: every byte that could end a field or a
  // line, or that a terminal would act on, is percent-encoded, so a path cannot pose as another
  // request. "%" itself stays: what the client sent is shown as it was sent.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = byte > 0x20 && byte < 0x7f && c != '"' && c != '\\';
    std::size_t width = plain ? 1 : 3;
    if (out.size() + width > kLoggedPathMaxChars) break;
    if (plain) {
      out.push_back(c);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 0xf]};
    }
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
                LoggedPath(path).c_str(), status, ms);
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
}

}  // namespace kivora::server
