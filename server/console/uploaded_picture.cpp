/*
 * Turns an uploaded file into a JPEG of exactly the requested size. The first bytes choose the
 * JPEG or the PNG decoder, and both deliver the same packed RGB buffer, so the later steps do not
 * care where it came from. A JPEG is turned by its Exif orientation before the common step scales
 * and crops, because a quarter turn swaps the sides. Both paths test the side limit before they
 * decode the pixels. Failures come back as a sentence for the page.
 */
#include "server/console/uploaded_picture.hpp"

#include "server/jpeg_codec.hpp"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kivora::server::console {
namespace {

// `rgb` holds width × height × 3 bytes, row by row from the top with no padding. Upright and
// Covering compute their offsets from that, so the three fields must change together.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // tightly packed
};

// `substr` shortens the range when `bytes` is shorter than the prefix, so a tiny or empty file
// compares unequal instead of being read past its end.
bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Uses libpng's simplified interface: begin reads the header, the format is chosen, finish fills
// the buffer. `reason` is set only when nothing is returned.
std::optional<Pixels> DecodePng(std::string_view bytes, std::string& reason) {
  png_image image;
  // libpng expects the structure zeroed with its version filled in before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    reason = "The PNG picture cannot be read.";
    return std::nullopt;
  }
  // Tested on the header's numbers before the buffer is allocated. At the limit, 4096 × 4096 × 3
  // is 50,331,648 bytes, the 48 MiB one decode may hold.
  if (image.width == 0 || image.height == 0 || image.width > kUploadedPictureMaxSide ||
      image.height > kUploadedPictureMaxSide) {
    png_image_free(&image);
    reason = "The picture is larger than " + std::to_string(kUploadedPictureMaxSide) + " pixels on a side.";
    return std::nullopt;
  }
  // Asking for this format makes libpng convert palette, grey, 16-bit and alpha pictures to 8-bit
  // RGB. It must be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  Pixels pixels{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  pixels.rgb.resize(PNG_IMAGE_SIZE(image));
  // Transparent parts are laid on white, as the app's rows are.
  png_color white{255, 255, 255};
  // Bit 2 of the field marks an error, while the value 1 is a mere warning and is accepted. The
  // stride of 0 asks for rows without padding, as Pixels requires.
  if (!png_image_finish_read(&image, &white, pixels.rgb.data(), 0, nullptr) || (image.warning_or_error & 2)) {
    png_image_free(&image);
    reason = "The PNG picture is damaged or cut short.";
    return std::nullopt;
  }
  return pixels;
}

// Exif numbers come in either byte order: 0x0112 is stored as 12 01 when little and as 01 12 when
// big. The caller must make sure that both bytes exist.
std::uint16_t Read16(const unsigned char* at, bool little) {
  return little ? static_cast<std::uint16_t>(at[0] | at[1] << 8) : static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
std::uint32_t Read32(const unsigned char* at, bool little) {
  // The top byte is widened before its shift because a byte promotes to a signed int, where 0x80
  // shifted by 24 would not fit.
  return little ? static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24)
                : static_cast<std::uint32_t>(static_cast<std::uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3]);
}

// The orientation a camera wrote in the Exif block of a JPEG (1 to 8), 1 when there is none.
int ExifOrientation(std::string_view jpeg) {
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  // Starts behind the two-byte start marker and hops from segment to segment: 0xFF, the marker,
  // then a big-endian length.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && data[at] == 0xFF) {
    const unsigned marker = data[at + 1];
    const std::size_t length = static_cast<std::size_t>(data[at + 2] << 8 | data[at + 3]);
    // Ends at the start of the scan or the end of the image, as no header segments are expected
    // behind them. The length counts its own two bytes, so less than 2 is malformed, and a segment
    // running past the file is not read.
    if (marker == 0xDA || marker == 0xD9 || length < 2 || at + 2 + length > jpeg.size()) break;
    const unsigned char* segment = data + at + 4;
    const std::size_t size = length - 2;
    // The 14 bytes are the six of the Exif signature plus the eight of the TIFF header, whose last
    // four are read below.
    if (marker == 0xE1 && size >= 14 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
      const unsigned char* tiff = segment + 6;
      const std::size_t tiffSize = size - 6;
      const bool little = tiff[0] == 'I' && tiff[1] == 'I';
      if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
      const std::uint32_t ifd = Read32(tiff + 4, little);
      if (ifd + 2 > tiffSize) return 1;
      const unsigned entries = Read16(tiff + ifd, little);
      for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (entry + 12 > tiffSize) return 1;
        // 0x0112 is the orientation tag. Its value is a 16-bit number at offset 8 of the 12-byte
        // entry, behind tag, type and count.
        if (Read16(tiff + entry, little) == 0x0112) {
          const int value = Read16(tiff + entry + 8, little);
          return value >= 1 && value <= 8 ? value : 1;
        }
      }
      return 1;
    }
    at += 2 + length;
  }
  return 1;
}

// The picture as it is meant to be seen, for an Exif orientation of 2 to 8.
Pixels Upright(const Pixels& in, int orientation) {
  if (orientation <= 1) return in;
  // Orientations 5 to 8 include a quarter turn, so width and height change places.
  const bool swap = orientation >= 5;
  Pixels out{swap ? in.height : in.width, swap ? in.width : in.height, {}};
  out.rgb.resize(in.rgb.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // For each target pixel this finds the source pixel, so no target is left unset. With
      // orientation 6 and a 4 × 2 source the result is 2 × 4: its top left pixel (0, 0) takes
      // source (0, 1), the bottom left, which is a quarter turn clockwise.
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = in.width - 1 - x; break;
        case 3: sx = in.width - 1 - x; sy = in.height - 1 - y; break;
        case 4: sy = in.height - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = in.height - 1 - x; break;
        case 7: sx = in.width - 1 - y; sy = in.height - 1 - x; break;
        case 8: sx = in.width - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(&out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3],
                  &in.rgb[(static_cast<std::size_t>(sy) * in.width + sx) * 3], 3);
    }
  }
  return out;
}

// Scaled to cover width × height and cut around the middle; each pixel is the mean of the
// source pixels it covers, so a large photo shrinks without shimmering.
Pixels Covering(const Pixels& in, int width, int height) {
  // The larger ratio wins, so neither side falls short. For 4000 × 3000 to 640 × 400 the ratios
  // are 0.16 and 0.133: at 0.16 the crop is 4000 × 2500 source pixels, starting 250 rows down.
  const double scale = std::max(static_cast<double>(width) / in.width, static_cast<double>(height) / in.height);
  const double cropWidth = width / scale, cropHeight = height / scale;
  const double left = (in.width - cropWidth) / 2, top = (in.height - cropHeight) / 2;
  Pixels out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    int y0 = static_cast<int>(top + y / scale), y1 = static_cast<int>(top + (y + 1) / scale);
    y0 = std::clamp(y0, 0, in.height - 1);
    // The range is half open and holds at least one row. When a small picture is enlarged both
    // ends can fall on the same row, and without this the count below would be zero and the
    // division would fail.
    y1 = std::clamp(std::max(y1, y0 + 1), 1, in.height);
    for (int x = 0; x < width; ++x) {
      int x0 = static_cast<int>(left + x / scale), x1 = static_cast<int>(left + (x + 1) / scale);
      x0 = std::clamp(x0, 0, in.width - 1);
      x1 = std::clamp(std::max(x1, x0 + 1), 1, in.width);
      unsigned long sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = &in.rgb[(static_cast<std::size_t>(sy) * in.width + x0) * 3];
        for (int sx = x0; sx < x1; ++sx, row += 3) {
          sum[0] += row[0];
          sum[1] += row[1];
          sum[2] += row[2];
        }
      }
      const unsigned long count = static_cast<unsigned long>(y1 - y0) * static_cast<unsigned long>(x1 - x0);
      std::uint8_t* pixel = &out.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // Adding half the count rounds to the nearest value: a sum of 5 over 2 pixels gives 3. Even
      // 4096 × 4096 pixels of 255 sum to 4,278,190,080, which still fits 32 bits.
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

}  // namespace

// The content decides the format, not a file name; an empty file ends in the last branch. `width`
// and `height` must be positive, since Covering divides by the scale it derives from them.
std::variant<std::string, PictureProblem> PrepareUploadedPicture(std::string_view bytes, int width, int height) {
  std::optional<Pixels> pixels;
  if (StartsWith(bytes, "\xFF\xD8\xFF")) {
    JpegInfo info;
    switch (CheckJpeg(bytes, kUploadedPictureMaxSide, &info)) {
      case JpegCheck::Ok:
        break;
      case JpegCheck::TooLarge:
        return PictureProblem{"The picture is larger than " + std::to_string(kUploadedPictureMaxSide) +
                              " pixels on a side."};
      case JpegCheck::Incomplete:
        return PictureProblem{"The JPEG picture is damaged or cut short."};
      case JpegCheck::NotJpeg:
        return PictureProblem{"The JPEG picture cannot be read."};
    }
    auto rgb = DecodeJpeg(bytes, &info);
    if (!rgb) return PictureProblem{"The JPEG picture cannot be read."};
    // The orientation is read from the uploaded bytes because the decoded pixels no longer carry
    // it.
    pixels = Upright(Pixels{info.width, info.height, std::move(*rgb)}, ExifOrientation(bytes));
  } else if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) {
    std::string reason;
    pixels = DecodePng(bytes, reason);
    if (!pixels) return PictureProblem{reason};
  } else {
    return PictureProblem{"The file is not a JPEG or PNG picture."};
  }
  const Pixels sized = Covering(*pixels, width, height);
  return EncodeJpeg(sized.rgb, sized.width, sized.height, 88);
}

}  // namespace kivora::server::console
