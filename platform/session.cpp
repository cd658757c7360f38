#include "platform/session.hpp"

#include "platform/atomic_file.hpp"
#include "platform/debug_log.hpp"

namespace kivora::platform {

namespace {

constexpr std::size_t kMaxTokenLength = 1024;

}  // namespace

Session::Session(std::filesystem::path file, std::string backendBaseUrl, DebugLog& log)
    : file_(std::move(file)), backendBaseUrl_(std::move(backendBaseUrl)), log_(log) {
  // "https://lab.example" must not match "https://lab.example.other/": the base ends at a slash.
  if (!backendBaseUrl_.empty() && backendBaseUrl_.back() != '/') backendBaseUrl_.push_back('/');
  std::error_code ec;
  // A writer killed between creating its temporary file and the rename leaves that file behind,
  // and it may hold a token.
  const std::string strayPrefix = "." + file_.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(strayPrefix)) std::filesystem::remove(entry.path(), ec);
  }
  if (!std::filesystem::exists(file_, ec)) return;
  auto bytes = ReadWholeFile(file_);
  std::string token = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  if (IsWellFormed(token)) {
    token_ = std::move(token);
  } else {
    log_.LogError("Session file unreadable, signed out: " + file_.string());
  }
}

bool Session::IsWellFormed(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  std::size_t end = token.find_last_not_of('=');
  if (end == std::string_view::npos) return false;
  for (char c : token.substr(0, end + 1)) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    if (!allowed) return false;
  }
  return true;
}

void Session::Keep(std::string_view token) {
  if (!IsWellFormed(token)) return Forget();
  token_ = token;
  // The temporary file that WriteFileAtomically renames into place is made by mkstemp, which
  // creates it readable and writable by the user alone.
  std::string error =
      WriteFileAtomically(file_, {reinterpret_cast<const std::uint8_t*>(token_.data()), token_.size()});
  if (!error.empty()) log_.LogError("Session not saved: " + error);
}

void Session::Forget() {
  token_.clear();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  if (ec) log_.LogError("Session not deleted: " + file_.string() + ": " + ec.message());
}

std::string Session::AuthorizationFor(std::string_view url) const {
  if (token_.empty() || backendBaseUrl_.empty() || !url.starts_with(backendBaseUrl_)) return {};
  return "Authorization: Bearer " + token_;
}

}  // namespace kivora::platform
