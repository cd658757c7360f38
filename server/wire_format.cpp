/*
 * Rewrites semicolons that would collide with the record markers, and converts month names to
 * numbers and back. Each replacement is one character for one, so lengths stay.
 */
#include "server/wire_format.hpp"

#include <algorithm>
#include <cctype>

namespace kivora::server {
namespace {

constexpr const char* kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};

}  // namespace

std::string SanitizeForFieldMarker(std::string_view value) {
  std::string out(value);
  std::replace(out.begin(), out.end(), ';', ',');
  return out;
}

std::string SanitizeForMessageMarker(std::string_view value) {
  std::string out(value);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != ';') continue;
    // Stars are never rewritten, so changing in place does not disturb later checks: "a*;b"
    // becomes "a*,b" while "a;b" stays.
    bool starBefore = i > 0 && out[i - 1] == '*';
    bool starAfter = i + 1 < out.size() && out[i + 1] == '*';
    if (starBefore || starAfter) out[i] = ',';
  }
  return out;
}

std::optional<int> MonthFromName(std::string_view name) {
  std::string lower(name);
  // tolower is undefined for negative char values, hence the unsigned cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int i = 0; i < 12; ++i) {
    if (lower == kMonthNames[i]) return i + 1;
  }
  return std::nullopt;
}

const char* MonthName(int month) { return month >= 1 && month <= 12 ? kMonthNames[month - 1] : ""; }

}  // namespace kivora::server
