#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/records.hpp"

namespace kivora::server {

// The app splits its record replies on these markers and cannot unescape anything, so values
// are made safe when they are written (see the README's "Markers inside values").
using wire::kFieldMarker;
using wire::kMessageMarker;

// For values of ";"-ended records (profile, pharmacies): every ";" becomes ",".
std::string SanitizeForFieldMarker(std::string_view value);
// For values of "*;*"-ended records (messages): every ";" touching a "*" becomes ",", so no
// "*;*" can form inside a value nor across its end and the marker that follows it.
std::string SanitizeForMessageMarker(std::string_view value);

using wire::AppendFields;

// "january".."december" (any letter case) to 1..12.
std::optional<int> MonthFromName(std::string_view name);
const char* MonthName(int month);

}  // namespace kivora::server
