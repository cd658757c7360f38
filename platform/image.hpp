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

// The JPEG a picture was decoded from. A few tens of kilobytes against the megabytes of its
// pixels: kept, it lets the renderer decode the picture again at the size it is drawn.
using EncodedPicture = std::shared_ptr<const std::vector<std::uint8_t>>;

// A picture a widget can show: a whole image. The renderer may attach its texture to it.
class Picture {
 public:
  explicit Picture(std::shared_ptr<const Image> image, PictureUse use = PictureUse::ReadBack,
                   EncodedPicture jpeg = nullptr)
      : image_(std::move(image)),
        jpeg_(std::move(jpeg)),
        width_(image_->width),
        height_(image_->height),
        use_(use) {}
  // A display-only picture of width x height held as its JPEG alone.
  Picture(int width, int height, EncodedPicture jpeg)
      : image_(NoPixels()),
        jpeg_(std::move(jpeg)),
        width_(width),
        height_(height),
        use_(PictureUse::DisplayOnly) {}
  // Empty once a display-only picture has given its pixels up, and for one held as its JPEG.
  const Image& Pixels() const { return *image_; }
  // The JPEG the pixels came from, when kept (null otherwise).
  const EncodedPicture& Jpeg() const { return jpeg_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  PictureUse Use() const { return use_; }
  // A display-only picture of the same image. With its JPEG kept it holds that alone, so that the
  // full-size pixels go with this picture and the renderer decodes only what it draws.
  std::shared_ptr<const Picture> DisplayOnly() const {
    if (jpeg_) return std::make_shared<const Picture>(width_, height_, jpeg_);
    return std::make_shared<const Picture>(image_, PictureUse::DisplayOnly);
  }
  // Called by the renderer once it has its own copy; a picture the app may read back keeps them.
  void GiveUpPixels() const {
    if (use_ == PictureUse::DisplayOnly) image_ = NoPixels();
  }

 private:
  static const std::shared_ptr<const Image>& NoPixels() {
    static const auto kNone = std::make_shared<const Image>();
    return kNone;
  }
  // Mutable for GiveUpPixels alone: what the picture shows does not change with it.
  mutable std::shared_ptr<const Image> image_;
  EncodedPicture jpeg_;
  int width_;
  int height_;
  PictureUse use_;
};

using PicturePtr = std::shared_ptr<const Picture>;

inline PicturePtr MakePicture(Image image, EncodedPicture jpeg = nullptr) {
  return std::make_shared<const Picture>(std::make_shared<const Image>(std::move(image)),
                                         PictureUse::ReadBack, std::move(jpeg));
}

// JPEG codec. Decode fails (nullopt, with a reason in *error when given) on anything that is not a
// whole JPEG; encode returns an empty vector only when the image is empty or invalid.
std::optional<Image> DecodeJpeg(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
// The picture decoded scaled down by the smallest of the decoder's factors (eighths) whose size still
// covers width x height pixels, so that nothing drawn at that size loses sharpness; never larger
// than the picture itself.
std::optional<Image> DecodeJpegCovering(std::span<const std::uint8_t> bytes, int width, int height,
                                        std::string* error = nullptr);
std::vector<std::uint8_t> EncodeJpeg(const Image& image, int quality = 75);

// The image resampled to width x height (both at least 1), each pixel filtered from all the source
// pixels it covers; the image itself when the size is its own.
Image ResizeImage(const Image& image, int width, int height);

}  // namespace kivora::platform
