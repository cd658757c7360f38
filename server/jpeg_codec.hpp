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
// Incomplete: the stream decodes only with a warning (cut short, or corrupt data that the
// decoder papers over with grey), so it is not the picture that was taken.
enum class JpegCheck { Ok, NotJpeg, TooLarge, Incomplete };
// Whether the bytes are a whole JPEG picture (not just a JPEG header) no wider or taller than
// `maxSide`. The size comes from the header before any pixel memory is taken, so a small file
// that claims a huge picture costs nothing; the pixels are then decoded at an eighth of their
// size, which still reads the whole compressed stream.
JpegCheck CheckJpeg(std::string_view bytes, int maxSide, JpegInfo* info = nullptr);
// CheckJpeg with the largest picture the server accepts from its own staff.
bool IsJpeg(std::string_view bytes, JpegInfo* info = nullptr);
// Encodes tightly packed 8-bit RGB pixels.
std::string EncodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

}  // namespace kivora::server
