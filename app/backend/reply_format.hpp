#pragma once
// The plain-text reply conventions of the backend: record replies split on a marker with every
// empty piece kept, and lists whose fields all end with the marker.

#include <string>
#include <string_view>
#include <vector>

namespace kivora::app {

inline constexpr std::string_view kFieldMarker = ";";
inline constexpr std::string_view kMessageMarker = "*;*";

// "a;;b;" on ";" gives "a", "", "b", "". An empty text gives one empty piece.
std::vector<std::string> SplitKeepEmpty(std::string_view text, std::string_view marker);
// A list of records of `width` fields each, every field ended by the marker, carries
// (pieces - 1) / width records; a reply without the final marker loses its last record.
int RecordCount(const std::vector<std::string>& pieces, int width);

// A number as the device's general format writes it: the shortest text that reads back as the
// same single-precision value, with no fixed decimals ("25", "33.333332", "0.5").
std::string FormatGeneral(float value);

}  // namespace kivora::app
