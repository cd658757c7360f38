/*
 * Matches and trims header text and fills in a response, whose two body setters each undo the
 * other because Body() returns the shared window whenever an owner is set.
 */
#include "server/http_message.hpp"

namespace kivora::server {

// The result is a view into the caller's text, empty when that is all blanks.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only: 'A' (65) becomes 'a' (97), and other bytes must match exactly.
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// The view points into this request's headers and holds only while they stay unchanged.
std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void HttpResponse::SetHeader(std::string name, std::string value) {
  // Room for the few fields an answer has (a picture's three), in one allocation.
  if (headers_.capacity() == 0) headers_.reserve(4);
  headers_.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::SetBody(std::string body, std::string contentType) {
  own_ = std::move(body);
  owner_.reset();
  shared_ = {};
  contentType_ = std::move(contentType);
}

// With a null owner Body() would return the cleared own text, not this window.
void HttpResponse::SetSharedBody(std::shared_ptr<const void> owner, std::string_view bytes,
                                 std::string contentType) {
  own_.clear();
  owner_ = std::move(owner);
  shared_ = bytes;
  contentType_ = std::move(contentType);
}

}  // namespace kivora::server
