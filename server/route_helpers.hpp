#pragma once

#include "server/form_fields.hpp"

#include <httplib.h>

#include <optional>
#include <string>

namespace kivora::server {

inline void ReplyText(httplib::Response& response, const std::string& text, int status = 200) {
  response.status = status;
  response.set_content(text, "text/plain; charset=utf-8");
}

// The app picks English texts for exactly "English" and Papiamentu ones for any other value;
// content is chosen by the same rule.
inline std::string ContentLanguage(const std::string& requested) {
  return requested == "English" ? "English" : "Papiamentu";
}

// Route patterns are regular expressions; endpoint paths are matched literally.
inline std::string LiteralPath(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (c == '.') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Parses the form of a request, or answers 400 and returns nothing.
inline std::optional<FormFields> ReadForm(const httplib::Request& request,
                                          httplib::Response& response) {
  auto form = FormFields::FromRequest(request);
  if (!form) ReplyText(response, "Malformed form", 400);
  return form;
}

}  // namespace kivora::server
