#pragma once
// Decoded images and the displayable pictures made over them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora::platform {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// What a picture's pixels serve besides being shown. Pixels the app reads back (to encode or send
// them) stay; a display-only picture's pixels may go once the renderer holds them as a texture.
enum class PictureUse { ReadBack, DisplayOnly };

// A picture a widget can show: a whole image. The renderer may attach its texture to it.
class Picture {
 public:
  explicit Picture(std::shared_ptr<const Image> image, PictureUse use = PictureUse::ReadBack)
      : image_(std::move(image)), width_(image_->width), height_(image_->height), use_(use) {}
  // Empty once a display-only picture has given its pixels up.
  const Image& Pixels() const { return *image_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  PictureUse Use() const { return use_; }
  // A display-only picture over the same pixels.
  std::shared_ptr<const Picture> DisplayOnly() const {
    return std::make_shared<const Picture>(image_, PictureUse::DisplayOnly);
  }
  // Called by the renderer once it has its own copy; a picture the app may read back keeps them.
  void GiveUpPixels() const {
    static const auto kNone = std::make_shared<const Image>();
    if (use_ == PictureUse::DisplayOnly) image_ = kNone;
  }

 private:
  // Mutable for GiveUpPixels alone: what the picture shows does not change with it.
  mutable std::shared_ptr<const Image> image_;
  int width_;
  int height_;
  PictureUse use_;
};

using PicturePtr = std::shared_ptr<const Picture>;

inline PicturePtr MakePicture(Image image) {
  return std::make_shared<const Picture>(std::make_shared<const Image>(std::move(image)));
}

// JPEG codec. Decode fails (nullopt, with a reason in *error when given) on anything that is not a
// whole JPEG; encode returns an empty vector only when the image is empty or invalid.
std::optional<Image> DecodeJpeg(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
std::vector<std::uint8_t> EncodeJpeg(const Image& image, int quality = 75);

}  // namespace kivora::platform
