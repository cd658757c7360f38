#pragma once

#include "server/field_limits.hpp"
#include "server/form_fields.hpp"
#include "server/http_message.hpp"

#include <optional>
#include <string>

namespace kivora::server {

inline void ReplyText(HttpResponse& response, std::string text, int status = 200) {
  response.status = status;
  response.SetBody(std::move(text), "text/plain; charset=utf-8");
}

// The app picks English texts for exactly "English" and Papiamentu ones for any other value;
// content is chosen by the same rule.
inline std::string ContentLanguage(const std::string& requested) {
  return requested == "English" ? "English" : "Papiamentu";
}

// Parses the form of a request, or answers 400 (malformed) or 413 (a field past its limit) and
// returns nothing.
inline std::optional<FormFields> ReadForm(const HttpRequest& request, HttpResponse& response) {
  auto form = FormFields::FromRequest(request);
  if (!form) {
    ReplyText(response, "Malformed form", 400);
    return std::nullopt;
  }
  if (auto name = OverlongField(*form)) {
    ReplyText(response, "Field " + *name + " too long", 413);
    return std::nullopt;
  }
  return form;
}

}  // namespace kivora::server
