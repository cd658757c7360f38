#pragma once
// The numbers of a push poll's query (its ack and wait), apart from the route so that they can
// be read and tested without a server.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "server/form_fields.hpp"

namespace kivora::server {

// A whole number (digits only, at most 18 so that it fits in 64 bits); `fallback` when absent;
// nothing when malformed.
inline std::optional<std::int64_t> PollQueryNumber(const FormFields& query, const char* name,
                                                   std::int64_t fallback) {
  auto text = query.Get(name);
  if (!text) return fallback;
  std::int64_t value = 0;
  if (text->empty() || text->size() > 18) return std::nullopt;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace kivora::server
