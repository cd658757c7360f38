// The wire's record splitting and id lists, as both the app and the server use them: the first
// line selects the marker ("m" messages, "f" fields, "i" an id list with the id to find and
// remove on the second line), the rest is the reply or the stored list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "wire/id_list.hpp"
#include "wire/records.hpp"

using kivora::fuzz::Check;
using namespace kivora;

namespace {

std::string Joined(const std::vector<std::string>& pieces, std::string_view marker) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text.append(marker);
    text.append(pieces[i]);
  }
  return text;
}

void CheckSplit(std::string_view text, std::string_view marker) {
  auto pieces = wire::SplitKeepEmpty(text, marker);
  Check(!pieces.empty(), "a split gives at least one piece");
  Check(Joined(pieces, marker) == text, "the pieces joined again give the text");
  std::string appended;
  std::vector<std::string_view> fields(pieces.begin(), pieces.end());
  wire::AppendFields(appended, fields, marker);
  Check(appended.size() == text.size() + marker.size(), "every field is followed by its marker");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::SplitFirstLine(data, size);
  if (input.firstLine == "m") return CheckSplit(input.rest, wire::kMessageMarker), 0;
  if (input.firstLine == "f") return CheckSplit(input.rest, wire::kFieldMarker), 0;
  if (input.firstLine != "i") return 0;
  auto second = fuzz::SplitFirstLine(reinterpret_cast<const std::uint8_t*>(input.rest.data()), input.rest.size());
  const std::string_view id = second.firstLine;
  const std::string_view list = second.rest;
  CheckSplit(list, wire::kIdSeparator);
  std::string without = wire::IdListWithout(list, id);
  Check(without.size() <= list.size(), "removing never lengthens a list");
  if (id.find(',') == std::string_view::npos && !id.empty()) {
    Check(!wire::IdListHas(wire::SplitIdList(without), id), "a removed id is gone");
    // Appending keeps the form of a list whose entries all have their comma.
    if (without.empty() || without.back() == ',') {
      std::string added = without;
      wire::AppendToIdList(added, id);
      Check(wire::IdListHas(wire::SplitIdList(added), id), "an added id is there");
    }
  }
  return 0;
}
