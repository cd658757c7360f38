#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

struct MultipartPart {
  std::string name;
  std::string fileName;  // empty for a text field
  std::string contentType;
  std::string content;
};

// The boundary of a "multipart/form-data; boundary=…" content type, or nothing for any other type.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// The parts of a multipart/form-data body. Strict: every part needs a form-data disposition
// with a name, and the closing delimiter must be there; anything else is malformed.
std::optional<std::vector<MultipartPart>> ParseMultipart(std::string_view body, std::string_view boundary);

}  // namespace kivora::server
