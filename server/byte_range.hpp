#pragma once

#include <cstdint>
#include <string_view>

namespace kivora::server {

// What a Range header asks of a body of `size` bytes. Only a single byte range is served;
// several ranges, another unit or a malformed header are ignored and the whole body is sent,
// as HTTP allows.
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // both inclusive, always inside the body for a Part
  std::uint64_t last = 0;
};

ByteRange ParseByteRange(std::string_view header, std::uint64_t size);

}  // namespace kivora::server
