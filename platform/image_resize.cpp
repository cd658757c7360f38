/*
 * Resamples an RGBA image with stb into a new one, or copies it when the size already matches.
 */
#include <stb_image_resize.h>

#include "platform/image.hpp"

namespace kivora::platform {

Image ResizeImage(const Image& image, int width, int height) {
  if (width == image.width && height == image.height) return image;
  Image scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // A stride of 0 means tightly packed rows, which is how Image stores them.
  stbir_resize_uint8(image.rgba.data(), image.width, image.height, 0, scaled.rgba.data(), width, height, 0,
                     4);
  return scaled;
}

}  // namespace kivora::platform
