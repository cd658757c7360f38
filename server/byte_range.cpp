#include "server/byte_range.hpp"

#include "server/http_message.hpp"

#include <limits>
#include <optional>

namespace kivora::server {
namespace {

// Decimal digits; a value too large for 64 bits is kept as the largest one, which is past
// any body and so still answered correctly.
std::optional<std::uint64_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::uint64_t>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

ByteRange ParseByteRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  const ByteRange whole;
  header = Trim(header);
  if (header.size() < kUnit.size() || !EqualsIgnoringCase(header.substr(0, kUnit.size()), kUnit)) {
    return whole;
  }
  std::string_view spec = Trim(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view firstText = Trim(spec.substr(0, dash));
  std::string_view lastText = Trim(spec.substr(dash + 1));

  if (firstText.empty()) {
    // "-n": the last n bytes.
    auto suffix = Number(lastText);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    std::uint64_t length = *suffix < size ? *suffix : size;
    return {ByteRange::Kind::Part, size - length, size - 1};
  }
  auto first = Number(firstText);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!lastText.empty()) {
    last = Number(lastText);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  std::uint64_t end = last && *last < size ? *last : size - 1;
  return {ByteRange::Kind::Part, *first, end};
}

}  // namespace kivora::server
