#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivora::server {

struct HttpRequest;

// The named text fields of one posted form. A name sent twice keeps its first value.
class FormFields {
 public:
  // Strict application/x-www-form-urlencoded: a "%" must start two hex digits and every name
  // and value must decode to valid UTF-8; anything else is malformed.
  static std::optional<FormFields> ParseUrlEncoded(std::string_view body);
  // The text fields of a request: its multipart text parts, or else its URL-encoded body.
  static std::optional<FormFields> FromRequest(const HttpRequest& request);

  std::optional<std::string> Get(const std::string& name) const;
  void Set(const std::string& name, std::string value) { fields_.emplace(name, std::move(value)); }

 private:
  std::map<std::string, std::string> fields_;
};

bool IsValidUtf8(std::string_view text);

}  // namespace kivora::server
