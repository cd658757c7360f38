/*
 * Decodes, checks and encodes JPEG pictures through TurboJPEG. Both readers take the size from the
 * header and refuse a bad one before allocating pixels, then decode, since a valid header says
 * nothing of the data behind it. DecodeJpeg returns full-size pixels and tolerates warnings, while
 * CheckJpeg decodes a reduced picture and reports a warning as Incomplete. Each call makes its own
 * handle, so calls share no codec state.
 */
#include "server/jpeg_codec.hpp"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>

namespace kivora::server {
namespace {

// Bounds the memory of a full decode: 8192 x 8192 pixels at 3 bytes each take 192 MiB.
constexpr int kMaxSide = 8192;

using Handle = std::unique_ptr<void, decltype(&tjDestroy)>;

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeJpeg(std::string_view bytes, JpegInfo* info) {
  if (bytes.size() < 4) return std::nullopt;
  Handle handle(tjInitDecompress(), tjDestroy);
  if (!handle) return std::nullopt;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  // Decoding the pixels catches files that carry a valid header and then garbage; a warning
  // (for example a few stray bytes after the picture) still leaves a usable picture.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  // A nonzero result covers warnings too, so the error code decides. The pitch of 0 means rows
  // without padding, which the buffer size above relies on.
  if (tjDecompress2(handle.get(), data, size, pixels.data(), width, 0, height, TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    return std::nullopt;
  }
  if (info) *info = JpegInfo{width, height};
  return pixels;
}

JpegCheck CheckJpeg(std::string_view bytes, int maxSide, JpegInfo* info) {
  if (bytes.size() < 4) return JpegCheck::NotJpeg;
  Handle handle(tjInitDecompress(), tjDestroy);
  // Thrown rather than returned, so that a decoder that cannot be created is not reported as a bad
  // picture.
  if (!handle) throw std::runtime_error("tjInitDecompress failed");
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) {
    return JpegCheck::NotJpeg;
  }
  if (width <= 0 || height <= 0) return JpegCheck::NotJpeg;
  if (width > maxSide || height > maxSide) return JpegCheck::TooLarge;
  const tjscalingfactor eighth{1, 8};
  // TJSCALED rounds up, so a side of 1001 gives 126 and a side of 1 still gives 1, never an empty
  // buffer.
  int scaledWidth = TJSCALED(width, eighth);
  int scaledHeight = TJSCALED(height, eighth);
  // CMYK and YCCK pictures decode only to CMYK.
  bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  int format = cmyk ? TJPF_CMYK : TJPF_RGB;
  // Sized by the chosen format: four bytes a pixel for CMYK, three for RGB.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(scaledWidth) * scaledHeight *
                                   tjPixelSize[format]);
  // A progressive stream with thousands of scans is refused rather than decoded for minutes.
  if (tjDecompress2(handle.get(), data, size, pixels.data(), scaledWidth, 0, scaledHeight, format,
                    TJFLAG_LIMITSCANS) != 0) {
    return tjGetErrorCode(handle.get()) == TJERR_FATAL ? JpegCheck::NotJpeg : JpegCheck::Incomplete;
  }
  if (info) *info = JpegInfo{width, height};
  return JpegCheck::Ok;
}

bool IsJpeg(std::string_view bytes, JpegInfo* info) {
  return CheckJpeg(bytes, kMaxSide, info) == JpegCheck::Ok;
}

// The caller must supply at least width * height * 3 bytes.
std::string EncodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality) {
  Handle handle(tjInitCompress(), tjDestroy);
  if (!handle) throw std::runtime_error("tjInitCompress failed");
  // Starting from null lets TurboJPEG allocate the output, which is why both ways out release it
  // with tjFree.
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  if (tjCompress2(handle.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &outSize, TJSAMP_420, quality,
                  TJFLAG_ACCURATEDCT) != 0) {
    tjFree(out);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle.get()));
  }
  std::string bytes(reinterpret_cast<const char*>(out), outSize);
  tjFree(out);
  return bytes;
}

}  // namespace kivora::server
