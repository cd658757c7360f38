#pragma once
// Picture files made in the test, as cameras and editors write them: JPEGs of each kind (with an
// Exif block carrying an orientation, in either byte order), PNGs with transparency, and headers
// patched to claim sizes their data does not have.

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/image.hpp"

namespace kivora::samples {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

inline constexpr Rgba kRed{255, 0, 0, 255};
inline constexpr Rgba kGreen{0, 255, 0, 255};
inline constexpr Rgba kBlue{0, 0, 255, 255};
inline constexpr Rgba kYellow{255, 255, 0, 255};

// Four flat quadrants, so that where each stored corner lands shows how a picture was turned.
inline platform::Image Quadrants(int width, int height, Rgba topLeft = kRed, Rgba topRight = kGreen,
                                 Rgba bottomLeft = kBlue, Rgba bottomRight = kYellow) {
  platform::Image image{width, height, {}};
  image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba& c =
          y < height / 2 ? (x < width / 2 ? topLeft : topRight) : (x < width / 2 ? bottomLeft : bottomRight);
      image.rgba.insert(image.rgba.end(), c.begin(), c.end());
    }
  }
  return image;
}

inline Rgba PixelAt(const platform::Image& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

enum class JpegKind { Baseline, Progressive, Grey, Cmyk };

inline Bytes Jpeg(const platform::Image& image, JpegKind kind = JpegKind::Baseline) {
  tjhandle handle = tjInitCompress();
  if (!handle) throw std::runtime_error("no JPEG encoder");
  std::vector<std::uint8_t> pixels = image.rgba;
  int format = TJPF_RGBA;
  if (kind == JpegKind::Cmyk) {
    // Inks stored inverted, as editors write CMYK JPEGs: with full K (255, no black) the C, M and Y
    // values are the red, green and blue that show.
    for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i + 3] = 255;
    format = TJPF_CMYK;
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int sampling = kind == JpegKind::Grey ? TJSAMP_GRAY : TJSAMP_444;
  const int flags = kind == JpegKind::Progressive ? TJFLAG_PROGRESSIVE : 0;
  const int failed = tjCompress2(handle, pixels.data(), image.width, image.width * 4, image.height, format,
                                 &out, &size, sampling, 95, flags);
  tjDestroy(handle);
  if (failed) throw std::runtime_error("JPEG encoding failed");
  Bytes bytes(out, out + size);
  tjFree(out);
  return bytes;
}

inline Bytes Png(const platform::Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
    throw std::runtime_error("PNG size failed");
  Bytes bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr))
    throw std::runtime_error("PNG encoding failed");
  bytes.resize(size);
  return bytes;
}

// A TIFF structure as the Exif block holds it: header, IFD0 at offset 8 with the given entries.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint16_t value;
};

inline Bytes Tiff(const std::vector<TiffEntry>& entries, bool bigEndian) {
  Bytes tiff;
  auto u16 = [&](std::uint16_t v) {
    if (bigEndian) {
      tiff.push_back(static_cast<std::uint8_t>(v >> 8));
      tiff.push_back(static_cast<std::uint8_t>(v));
    } else {
      tiff.push_back(static_cast<std::uint8_t>(v));
      tiff.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](std::uint32_t v) {
    bigEndian ? (u16(static_cast<std::uint16_t>(v >> 16)), u16(static_cast<std::uint16_t>(v)))
              : (u16(static_cast<std::uint16_t>(v)), u16(static_cast<std::uint16_t>(v >> 16)));
  };
  tiff.push_back(bigEndian ? 'M' : 'I');
  tiff.push_back(bigEndian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(static_cast<std::uint16_t>(entries.size()));
  for (const TiffEntry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    u16(e.value);  // a SHORT sits in the first half of the value field
    u16(0);
  }
  u32(0);  // no further IFD
  return tiff;
}

inline Bytes OrientationTiff(int orientation, bool bigEndian) {
  return Tiff({{0x010F, 2, 1, 0}, {0x0112, 3, 1, static_cast<std::uint16_t>(orientation)}}, bigEndian);
}

// The JPEG with an APP1 Exif block holding `tiff` right after its start-of-image marker.
inline Bytes WithExif(const Bytes& jpeg, const Bytes& tiff) {
  const std::size_t length = 8 + tiff.size();  // the length field, "Exif\0\0" and the TIFF
  const std::uint8_t head[10] = {0xFF,
                                 0xE1,
                                 static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length),
                                 'E',
                                 'x',
                                 'i',
                                 'f',
                                 0,
                                 0};
  Bytes out(jpeg.size() + sizeof head + tiff.size());
  auto at = std::copy_n(jpeg.begin(), 2, out.begin());
  at = std::copy(std::begin(head), std::end(head), at);
  at = std::copy(tiff.begin(), tiff.end(), at);
  std::copy(jpeg.begin() + 2, jpeg.end(), at);
  return out;
}

// The JPEG's frame header rewritten to claim this size; the data still holds the old one.
inline Bytes ClaimJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no frame header");
}

// The PNG's IHDR rewritten to claim this size, with its checksum made right again so that only
// the size is wrong.
inline Bytes ClaimPngSize(Bytes png, std::uint32_t width, std::uint32_t height) {
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {  // chunk type and its 13 data bytes
    crc ^= png[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, ~crc);
  return png;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kivora::samples
