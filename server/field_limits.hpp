#pragma once

#include "server/form_fields.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace kivora::server {

// The longest value, in bytes of UTF-8, that a posted field may carry. Every field the server
// stores has one, so no single field can take the whole form limit. The server README lists them.
struct FieldLimit {
  const char* name;
  std::size_t maxBytes;
};

inline constexpr FieldLimit kFieldLimits[] = {
    {"EmailField", 254},    {"IdEmail", 254},         {"Email", 254},
    {"LanguageField", 32},  {"Language", 32},         {"FirsNameField", 100},
    {"LastNameField", 100}, {"PhoneField", 32},       {"AgreeField", 16},
    {"CreationDate", 32},   {"BloodgroupField", 16},  {"AllergiesField", 2000},
    {"NewFavorites", 6000}, {"NewDelete", 6000},      {"Code", 16},
};

// The name of the first field longer than its limit, if any.
inline std::optional<std::string> OverlongField(const FormFields& form) {
  for (const auto& limit : kFieldLimits) {
    auto value = form.Get(limit.name);
    if (value && value->size() > limit.maxBytes) return std::string(limit.name);
  }
  return std::nullopt;
}

}  // namespace kivora::server
