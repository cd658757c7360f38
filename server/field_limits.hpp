#pragma once

#include "server/form_fields.hpp"
#include "wire/form_fields.hpp"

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
    {wire::kEmailField, 254},    {wire::kIdEmail, 254},        {wire::kEmail, 254},
    {wire::kLanguageField, 32},  {wire::kLanguage, 32},        {wire::kFirstNameField, 100},
    {wire::kLastNameField, 100}, {wire::kPhoneField, 32},      {wire::kAgreeField, 16},
    {wire::kCreationDate, 32},   {wire::kBloodgroupField, 16}, {wire::kAllergiesField, 2000},
    {wire::kNewFavorites, 6000}, {wire::kNewDelete, 6000},     {wire::kCode, 16},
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
