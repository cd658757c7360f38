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

// A picture a widget can show: a whole image. The renderer may attach its texture to it.
class Picture {
 public:
  explicit Picture(std::shared_ptr<const Image> image) : image_(std::move(image)) {}
  const Image& Pixels() const { return *image_; }
  int Width() const { return image_->width; }
  int Height() const { return image_->height; }

 private:
  std::shared_ptr<const Image> image_;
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
