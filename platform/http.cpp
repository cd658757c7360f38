/*
 * Reads a request's outcome through its handle and ends the request when the handle is reassigned;
 * a handle without state reads as empty.
 */
#include "platform/http.hpp"

#include <algorithm>

namespace kivora::platform {

namespace {
// Error() and Text() return references, so an empty handle needs a string that outlives the call.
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

Request& Request::operator=(Request&& other) noexcept {
  if (this != &other) {
    End();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Request::End() noexcept {
  // Forget takes the state by reference, so it must run before the reset frees it.
  if (state_ && state_->client) state_->client->Forget(*state_);
  // A task still waiting is woken by the state's Completion as it goes.
  state_.reset();
}

}  // namespace kivora::platform
