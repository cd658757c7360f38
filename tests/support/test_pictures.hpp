#pragma once
// Generated pictures with the detail of a photograph (gradients, edges and noise), so that JPEG
// sizes and codec speeds are close to those of real pictures rather than of flat colour.

#include <cstdint>

#include "platform/image.hpp"

namespace kivora::support {

inline platform::Image MakeTestImage(int width, int height, std::uint32_t seed = 1) {
  platform::Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint32_t noise = seed * 2654435761u + 1;
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 27);  // 0..31
      const bool stripe = ((x / 24) + (y / 24)) % 2 == 0;
      const int r = (x * 255) / (width > 1 ? width - 1 : 1);
      const int g = (y * 255) / (height > 1 ? height - 1 : 1);
      const int b = stripe ? 200 : 40;
      image.rgba[at++] = static_cast<std::uint8_t>((r + grain) & 0xff);
      image.rgba[at++] = static_cast<std::uint8_t>((g + grain) & 0xff);
      image.rgba[at++] = static_cast<std::uint8_t>(b + grain / 2);
      image.rgba[at++] = 255;
    }
  }
  return image;
}

}  // namespace kivora::support
