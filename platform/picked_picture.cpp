// [SECTION] EXIF orientation: a few bytes of the APP1 Exif block, every offset checked
// [SECTION] Decoding: JPEG through TurboJPEG (at a reduced DCT scale when that still fits), PNG
//           through libpng's simplified reader; both check the header's size before decoding
// [SECTION] Orientation and scaling
// [SECTION] The whole pick

#include "platform/picked_picture.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.hpp"

namespace kivora::platform {

namespace {

// The copy handed to the app is read and re-encoded once more by the app itself; a higher quality
// here keeps the two losses from adding up to a visibly worse photo.
constexpr int kPickedJpegQuality = 90;

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool IsJpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool IsPng(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

std::string CheckClaimedSize(long long width, long long height) {
  if (width <= 0 || height <= 0) return "the picture claims no pixels";
  if (width * height > kMaxPickedPixels) {
    return "the picture claims " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels, more than " + std::to_string(kMaxPickedPixels / 1'000'000) + " megapixels";
  }
  return "";
}

// ---- [SECTION] EXIF orientation ----

// A TIFF structure inside the Exif block, read in the byte order its header names. Every read is
// checked against the block's end, so a hostile offset reads nothing instead of past the buffer.
class TiffReader {
 public:
  explicit TiffReader(std::span<const std::uint8_t> tiff) : tiff_(tiff) {}

  bool ReadHeader() {
    if (tiff_.size() < 8) return false;
    if (tiff_[0] == 'I' && tiff_[1] == 'I') {
      little_ = true;
    } else if (tiff_[0] == 'M' && tiff_[1] == 'M') {
      little_ = false;
    } else {
      return false;
    }
    return U16(2).value_or(0) == 42;
  }
  std::optional<std::uint16_t> U16(std::uint64_t at) const {
    if (at > tiff_.size() || tiff_.size() - at < 2) return std::nullopt;
    unsigned a = tiff_[at], b = tiff_[at + 1];
    return static_cast<std::uint16_t>(little_ ? a | b << 8 : a << 8 | b);
  }
  std::optional<std::uint32_t> U32(std::uint64_t at) const {
    auto first = U16(at), second = U16(at + 2);
    if (!first || !second) return std::nullopt;
    return little_ ? std::uint32_t{*first} | std::uint32_t{*second} << 16
                   : std::uint32_t{*first} << 16 | std::uint32_t{*second};
  }

 private:
  std::span<const std::uint8_t> tiff_;
  bool little_ = true;
};

int OrientationInExif(std::span<const std::uint8_t> tiffBytes) {
  constexpr std::uint16_t kOrientationTag = 0x0112;
  constexpr std::uint16_t kShortType = 3;
  TiffReader tiff(tiffBytes);
  if (!tiff.ReadHeader()) return 1;
  std::optional<std::uint32_t> ifd = tiff.U32(4);
  if (!ifd) return 1;
  std::optional<std::uint16_t> count = tiff.U16(*ifd);
  if (!count) return 1;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = std::uint64_t{*ifd} + 2 + 12 * i;
    std::optional<std::uint16_t> tag = tiff.U16(entry);
    if (!tag) return 1;  // the directory runs past the block
    if (*tag != kOrientationTag) continue;
    if (tiff.U16(entry + 2) != kShortType || tiff.U32(entry + 4).value_or(0) < 1) return 1;
    // A single SHORT sits in the first two bytes of the entry's value field.
    std::uint16_t value = tiff.U16(entry + 8).value_or(1);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

}  // namespace

int ReadExifOrientation(std::span<const std::uint8_t> jpeg) {
  if (!IsJpeg(jpeg)) return 1;
  // Marker segments after SOI: FF, the marker, a big-endian length that counts itself. The Exif
  // block comes before the first scan; anything that does not parse ends the search.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return 1;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // start of scan, end of image
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || length > jpeg.size() - at - 2) return 1;
    std::span<const std::uint8_t> payload = jpeg.subspan(at + 4, length - 2);
    static constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && payload.size() >= 6 &&
        std::equal(std::begin(kExifHeader), std::end(kExifHeader), payload.begin())) {
      return OrientationInExif(payload.subspan(6));
    }
    at += 2 + length;
  }
  return 1;
}

// ---- [SECTION] Decoding ----

namespace {

// The size of a width x height picture scaled down (never up) so that neither side exceeds maxSize.
std::pair<int, int> FitSize(int width, int height, int maxSize) {
  const int longest = std::max(width, height);
  if (maxSize <= 0 || longest <= maxSize) return {width, height};
  const double scale = static_cast<double>(maxSize) / longest;
  return {std::clamp(static_cast<int>(width * scale + 0.5), 1, maxSize),
          std::clamp(static_cast<int>(height * scale + 0.5), 1, maxSize)};
}

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

bool MentionsPrematureEnd(const char* message) {
  std::string lower(message ? message : "");
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("premature end") != std::string::npos;
}

// The smallest of TurboJPEG's DCT scales (at most 1) that keeps the long side at maxSize or more:
// a 48-megapixel photo for a 1024-pixel picture is decoded at an eighth of its size, in an
// eighth of the time and a sixty-fourth of the memory, and the final scaling still has detail.
tjscalingfactor DecodeScale(int width, int height, int maxSize) {
  tjscalingfactor best{1, 1};
  int count = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&count);
  if (maxSize <= 0 || !factors) return best;
  const int longest = std::max(width, height);
  for (int i = 0; i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom || TJSCALED(longest, f) < maxSize) continue;
    if (static_cast<long long>(f.num) * best.denom < static_cast<long long>(best.num) * f.denom) best = f;
  }
  return best;
}

// Decodes at a reduced scale where one fits; `fullSize` receives the size the header gives.
std::optional<Image> DecodeJpegPick(std::span<const std::uint8_t> bytes, int maxSize, std::string* error,
                                    std::pair<int, int>& fullSize) {
  TjHandle handle(tjInitDecompress());
  if (!handle) {
    SetError(error, "JPEG decoder unavailable");
    return std::nullopt;
  }
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), size, &width, &height, &subsampling, &colorspace) !=
      0) {
    SetError(error, std::string("not a readable JPEG: ") + tjGetErrorStr2(handle.get()));
    return std::nullopt;
  }
  if (width <= 0 || height <= 0) {  // the data ended before the frame header
    SetError(error, "not a readable JPEG: no frame header");
    return std::nullopt;
  }
  if (std::string refused = CheckClaimedSize(width, height); !refused.empty()) {
    SetError(error, refused);
    return std::nullopt;
  }
  fullSize = {width, height};
  const tjscalingfactor scale = DecodeScale(width, height, maxSize);
  Image image;
  image.width = TJSCALED(width, scale);
  image.height = TJSCALED(height, scale);
  image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  // CMYK and YCCK pictures decode only to CMYK; they are converted below.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  if (tjDecompress2(handle.get(), bytes.data(), size, image.rgba.data(), image.width, image.width * 4,
                    image.height, cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) != 0) {
    const char* message = tjGetErrorStr2(handle.get());
    // Truncated data only warns (the decoder fills the rest with grey), but a half-grey photo is
    // not what the patient chose. Other warnings leave the picture whole and are accepted.
    if (tjGetErrorCode(handle.get()) == TJERR_FATAL || MentionsPrematureEnd(message)) {
      SetError(error, std::string("the JPEG does not decode: ") + message);
      return std::nullopt;
    }
  }
  if (cmyk) {
    // CMYK JPEGs as cameras' and editors' software writes them store the inks inverted (255 is no
    // ink), the convention the decoder's own conversions use; without a colour profile this is
    // the usual approximation.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      const unsigned c = image.rgba[i], m = image.rgba[i + 1], y = image.rgba[i + 2], k = image.rgba[i + 3];
      image.rgba[i] = static_cast<std::uint8_t>((c * k + 127) / 255);
      image.rgba[i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      image.rgba[i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
      image.rgba[i + 3] = 255;
    }
  }
  return image;
}

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

std::optional<Image> DecodePngPick(std::span<const std::uint8_t> bytes, std::string* error) {
  // The size from IHDR (bytes 16..23, right after the signature and the chunk's length and type),
  // before libpng sees anything else of the file.
  if (bytes.size() < 24 || !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) {
    SetError(error, "not a readable PNG: no header");
    return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
  };
  if (std::string refused = CheckClaimedSize(be32(16), be32(20)); !refused.empty()) {
    SetError(error, refused);
    return std::nullopt;
  }
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
    SetError(error, std::string("not a readable PNG: ") + png.image.message);
    return std::nullopt;
  }
  png.image.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = static_cast<int>(png.image.width);
  image.height = static_cast<int>(png.image.height);
  image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  if (!png_image_finish_read(&png.image, nullptr, image.rgba.data(), 0, nullptr)) {
    SetError(error, std::string("the PNG does not decode: ") + png.image.message);
    return std::nullopt;
  }
  // A photo is opaque: transparent parts are laid over white, as a gallery shows them.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const unsigned alpha = image.rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      image.rgba[i + c] =
          static_cast<std::uint8_t>((image.rgba[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    image.rgba[i + 3] = 255;
  }
  return image;
}

}  // namespace

std::optional<Image> DecodePickedPicture(std::span<const std::uint8_t> bytes, int maxSize, std::string* error,
                                         int* orientation) {
  std::optional<Image> image;
  int turn = 1;
  std::pair<int, int> fullSize;
  if (IsJpeg(bytes)) {
    turn = ReadExifOrientation(bytes);
    image = DecodeJpegPick(bytes, maxSize, error, fullSize);
  } else if (IsPng(bytes)) {
    image = DecodePngPick(bytes, error);
    if (image) fullSize = {image->width, image->height};
  } else {
    SetError(error, bytes.empty() ? "the file is empty" : "the file is not a JPEG or PNG picture");
  }
  if (!image) return std::nullopt;
  if (orientation) *orientation = turn;
  // Turned first, so that the scaling sees the picture as it is meant to be seen. The final size
  // follows from the full size, not from the reduced one the decoder may have made, so that a
  // picture comes out the same size however it was decoded.
  Image upright = ApplyOrientation(*image, turn);
  if (turn >= 5) std::swap(fullSize.first, fullSize.second);
  const auto [width, height] = FitSize(fullSize.first, fullSize.second, maxSize);
  return ResizeImage(upright, width, height);
}

// ---- [SECTION] Orientation and scaling ----

Image ApplyOrientation(const Image& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image.width, h = image.height;
  const bool swaps = orientation >= 5;
  Image out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.rgba.resize(image.rgba.size());
  // For each pixel of the upright picture, the stored pixel it shows.
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
      }
      const std::size_t from = (static_cast<std::size_t>(sy) * w + sx) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * out.width + x) * 4;
      std::copy_n(image.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.rgba.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

Image ScaleDownToFit(const Image& image, int maxSize) {
  const auto [width, height] = FitSize(image.width, image.height, maxSize);
  return ResizeImage(image, width, height);
}

// ---- [SECTION] The whole pick ----

std::filesystem::path PickedPicturePath(const std::filesystem::path& dataFolder,
                                        const std::string& outputName) {
  std::filesystem::path name = std::filesystem::path(outputName).filename();
  if (name.empty() || name == "." || name == "..") name = "picked.jpg";
  return dataFolder / name;
}

PreparedPicture PreparePickedPicture(const std::filesystem::path& source, int maxSize,
                                     const std::filesystem::path& output) {
  PreparedPicture result;
  std::error_code ec;
  // Only a regular file: a device or a pipe could be read forever.
  if (!std::filesystem::is_regular_file(source, ec)) {
    result.error = "cannot read " + source.string() + ": not a file";
    return result;
  }
  if (std::uintmax_t size = std::filesystem::file_size(source, ec); ec || size > kMaxPickedFileBytes) {
    result.error = ec ? "cannot read " + source.string() + ": " + ec.message()
                      : source.string() + " is larger than any picture the app takes";
    return result;
  }
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(source);
  if (!bytes) {
    result.error = "cannot read " + source.string();
    return result;
  }
  std::string error;
  std::optional<Image> image = DecodePickedPicture(*bytes, maxSize, &error, &result.orientation);
  if (!image) {
    result.error = source.string() + ": " + error;
    return result;
  }
  std::vector<std::uint8_t> jpeg = EncodeJpeg(*image, kPickedJpegQuality);
  if (jpeg.empty()) {
    result.error = "cannot encode the picture";
    return result;
  }
  if (std::string written = WriteFileAtomically(output, jpeg); !written.empty()) {
    result.error = written;
    return result;
  }
  result.width = image->width;
  result.height = image->height;
  return result;
}

}  // namespace kivora::platform
