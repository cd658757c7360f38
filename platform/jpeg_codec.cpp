#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/image.hpp"

namespace kivora::platform {

namespace {

// Bounds what a header may claim before any pixel memory is allocated: a picture from the
// network is trusted for nothing, and a forged size must not exhaust memory.
constexpr long long kMaxSide = 16384;
constexpr long long kMaxPixels = 64ll << 20;

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// One handle per thread and direction, kept for the thread's lifetime: creating one costs more
// than decoding a small picture.
tjhandle Decompressor() {
  thread_local TjHandle handle(tjInitDecompress());
  return handle.get();
}

tjhandle Compressor() {
  thread_local TjHandle handle(tjInitCompress());
  return handle.get();
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool MentionsPrematureEnd(const char* message) {
  std::string lower(message ? message : "");
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("premature end") != std::string::npos;
}

// The decoder's size for a picture of width x height drawn at least coverWidth x coverHeight pixels:
// the smallest of its scaling factors, at most 1, whose scaled size still covers the drawn size.
// A picture smaller than that is decoded whole.
tjscalingfactor CoveringFactor(int width, int height, int coverWidth, int coverHeight) {
  tjscalingfactor best{1, 1};
  if (coverWidth <= 0 && coverHeight <= 0) return best;
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  long long bestWidth = width;
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    const int scaledWidth = TJSCALED(width, f);
    const int scaledHeight = TJSCALED(height, f);
    if (scaledWidth < coverWidth || scaledHeight < coverHeight) continue;
    if (scaledWidth < bestWidth) {
      best = f;
      bestWidth = scaledWidth;
    }
  }
  return best;
}

std::optional<Image> Decode(std::span<const std::uint8_t> bytes, int coverWidth, int coverHeight,
                            std::string* error) {
  tjhandle handle = Decompressor();
  if (!handle) {
    SetError(error, "JPEG decoder unavailable");
    return std::nullopt;
  }
  if (bytes.size() < 4) {
    SetError(error, bytes.empty() ? "empty data" : "data too short for a JPEG");
    return std::nullopt;
  }
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    SetError(error, tjGetErrorStr2(handle));
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<long long>(width) * height > kMaxPixels) {
    SetError(error, "unsupported picture size " + std::to_string(width) + "x" + std::to_string(height));
    return std::nullopt;
  }

  const tjscalingfactor factor = CoveringFactor(width, height, coverWidth, coverHeight);
  Image image;
  image.width = TJSCALED(width, factor);
  image.height = TJSCALED(height, factor);
  image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), image.rgba.data(),
                    image.width, image.width * 4, image.height, TJPF_RGBA, 0) != 0) {
    const char* message = tjGetErrorStr2(handle);
    // Truncated data only warns (the decoder fills the rest with grey), but a half-grey picture is
    // a failed download. Other warnings, such as stray bytes between markers, leave the picture
    // whole and are accepted as other decoders accept them.
    if (tjGetErrorCode(handle) == TJERR_FATAL || MentionsPrematureEnd(message)) {
      SetError(error, message);
      return std::nullopt;
    }
  }
  return image;
}

}  // namespace

std::optional<Image> DecodeJpeg(std::span<const std::uint8_t> bytes, std::string* error) {
  return Decode(bytes, 0, 0, error);
}

std::optional<Image> DecodeJpegCovering(std::span<const std::uint8_t> bytes, int width, int height,
                                        std::string* error) {
  return Decode(bytes, std::max(width, 1), std::max(height, 1), error);
}

std::vector<std::uint8_t> EncodeJpeg(const Image& image, int quality) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return {};
  }
  tjhandle handle = Compressor();
  if (!handle) return {};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, image.rgba.data(), image.width, image.width * 4, image.height, TJPF_RGBA, &jpeg,
                  &size, TJSAMP_420, std::clamp(quality, 1, 100), 0) != 0) {
    tjFree(jpeg);
    return {};
  }
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

}  // namespace kivora::platform
