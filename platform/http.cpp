#include "platform/http.hpp"

#include <algorithm>

namespace kivora::platform {

namespace {
const std::string kEmpty;
}

const std::string& Request::Error() const { return state_ ? state_->error : kEmpty; }
const std::string& Request::Text() const { return state_ ? state_->text : kEmpty; }

std::string Request::Header(std::string_view name) const {
  if (!state_) return {};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : state_->headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [&](char a, char b) { return lower(a) == lower(b); }))
      return value;
  }
  return {};
}

void Request::Release() {
  if (state_) state_->released = true;
  state_.reset();
}

}  // namespace kivora::platform
