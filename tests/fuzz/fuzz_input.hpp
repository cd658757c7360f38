#pragma once
// How the fuzz targets read one input: a first line that selects or configures (a header value,
// a marker, a size) and the rest as the text under test, so that one corpus file is one real
// request or reply with its context.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kivora::fuzz {

struct Input {
  std::string_view firstLine;
  std::string_view rest;
};

inline Input SplitFirstLine(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

// A property that failed: libFuzzer keeps the input as a crash.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "broken property: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Broken(what);
}

}  // namespace kivora::fuzz
