// The server's multipart/form-data parsing: the first line is the Content-Type whose boundary
// splits the rest, as the photo upload reads it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "server/multipart.hpp"

using kivora::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = kivora::fuzz::SplitFirstLine(data, size);
  auto boundary = kivora::server::MultipartBoundary(input.firstLine);
  if (!boundary) return 0;
  Check(!boundary->empty() && boundary->size() <= 70, "a boundary is 1 to 70 characters");
  auto parts = kivora::server::ParseMultipart(input.rest, *boundary);
  if (!parts) return 0;
  std::size_t contentBytes = 0;
  for (const auto& part : *parts) {
    // A part's content never holds its own closing delimiter, and all of them fit in the body.
    Check(part.content.find("\r\n--" + *boundary) == std::string::npos, "a part ends at its delimiter");
    contentBytes += part.content.size();
  }
  Check(contentBytes <= input.rest.size(), "the parts fit in the body");
  return 0;
}
