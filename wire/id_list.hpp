#pragma once
// Id lists: the seen, deleted and favourite messages as text, each id in decimal followed by ","
// ("3,12,"), the empty text for none. A list is read by splitting on "," with the empty piece
// after the last comma kept; an id belongs to it when it equals one whole piece.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "wire/records.hpp"

namespace kivora::wire {

inline constexpr std::string_view kIdSeparator = ",";

inline std::vector<std::string> SplitIdList(std::string_view list) {
  return SplitKeepEmpty(list, kIdSeparator);
}

inline bool IdListHas(const std::vector<std::string>& pieces, std::string_view id) {
  return std::find(pieces.begin(), pieces.end(), id) != pieces.end();
}

inline void AppendToIdList(std::string& list, std::string_view id) {
  list.append(id);
  list.append(kIdSeparator);
}

// The list without every entry equal to `id` and its comma; the other entries keep their order,
// and a last entry that lacks its comma stays without one.
inline std::string IdListWithout(std::string_view list, std::string_view id) {
  std::vector<std::string> pieces = SplitIdList(list);
  std::string kept;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] == id) continue;
    kept.append(pieces[i]);
    if (i + 1 < pieces.size()) kept.append(kIdSeparator);
  }
  return kept;
}

}  // namespace kivora::wire
