#pragma once
// The plain-text reply conventions of the backend: record replies split on a marker with every
// empty piece kept, and lists whose fields all end with the marker. The markers and the split
// are the wire protocol's (wire/records.hpp); what only the app reads a reply for is here.

#include <string>
#include <vector>

#include "wire/records.hpp"

namespace kivora::app {

using wire::kFieldMarker;
using wire::kMessageMarker;
using wire::SplitKeepEmpty;

// A list of records of `width` fields each, every field ended by the marker, carries
// (pieces - 1) / width records; a reply without the final marker loses its last record.
int RecordCount(const std::vector<std::string>& pieces, int width);

// A number as the device's general format writes it: the shortest text that reads back as the
// same single-precision value, with no fixed decimals ("25", "33.333332", "0.5").
std::string FormatGeneral(float value);

}  // namespace kivora::app
