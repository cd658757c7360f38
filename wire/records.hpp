#pragma once
// How replies carry records: plain text in which every field is followed by its marker, the
// last one included. Profiles and pharmacies end their fields with ";", messages with "*;*"
// (their texts may hold a ";" of their own).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::wire {

inline constexpr std::string_view kFieldMarker = ";";
inline constexpr std::string_view kMessageMarker = "*;*";

// "a;;b;" on ";" gives "a", "", "b", "". An empty text gives one empty piece.
inline std::vector<std::string> SplitKeepEmpty(std::string_view text, std::string_view marker) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(marker, start)) != std::string_view::npos;
       start = at + marker.size()) {
    pieces.emplace_back(text.substr(start, at - start));
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

// Every field followed by the marker, the last one included.
inline void AppendFields(std::string& out, const std::vector<std::string_view>& fields,
                         std::string_view marker) {
  for (std::string_view field : fields) {
    out.append(field);
    out.append(marker);
  }
}

}  // namespace kivora::wire
