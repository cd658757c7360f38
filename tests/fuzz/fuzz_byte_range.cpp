// The server's Range header parsing: the first line is the body's size in decimal, the rest
// the header's value. A part it answers must lie inside the body.

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.hpp"
#include "server/byte_range.hpp"

using kivora::fuzz::Check;
using kivora::server::ByteRange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = kivora::fuzz::SplitFirstLine(data, size);
  std::uint64_t bodySize = 0;
  auto [end, error] = std::from_chars(input.firstLine.data(), input.firstLine.data() + input.firstLine.size(),
                                      bodySize);
  if (error != std::errc() || end != input.firstLine.data() + input.firstLine.size()) return 0;
  ByteRange range = kivora::server::ParseByteRange(input.rest, bodySize);
  if (range.kind == ByteRange::Kind::Part) {
    Check(range.first <= range.last, "a part's first byte is not past its last");
    Check(range.last < bodySize, "a part ends inside the body");
  }
  return 0;
}
