#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

struct JpegInfo {
  int width = 0;
  int height = 0;
};

// The pixels as tightly packed 8-bit RGB, or nothing when the bytes are not a whole JPEG
// picture of sane size.
std::optional<std::vector<std::uint8_t>> DecodeJpeg(std::string_view bytes, JpegInfo* info = nullptr);
// True when the bytes decode as a whole JPEG picture of sane size (not just a JPEG header).
bool IsJpeg(std::string_view bytes, JpegInfo* info = nullptr);
// Encodes tightly packed 8-bit RGB pixels.
std::string EncodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

}  // namespace kivora::server
