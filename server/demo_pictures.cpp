/*
 * Draws the demo pictures by arithmetic alone and returns them as JPEG bytes. A variant number
 * selects a palette, a pattern function and a seed for the light spots; Render then calls the
 * pattern once per pixel with coordinates from 0 to 1, lays a cross on top if asked, and encodes
 * the result. Nothing depends on a clock or a random device, so the same arguments draw the same
 * pixels.
 */
#include "server/demo_pictures.hpp"

#include "server/jpeg_codec.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kivora::server {
namespace {

// Channels run from 0 to 1; Render turns them into bytes.
struct Color {
  float r, g, b;
};

// Clamping `t` lets the patterns pass values beyond the ends, as Rings does with `d * 1.2f` far
// from its centre.
Color Mix(Color a, Color b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

constexpr std::array<std::array<Color, 3>, 7> kPalettes = {{
    {{{0.05f, 0.45f, 0.55f}, {0.20f, 0.70f, 0.75f}, {0.85f, 0.97f, 0.95f}}},  // lagoon
    {{{0.95f, 0.45f, 0.40f}, {0.99f, 0.72f, 0.52f}, {1.00f, 0.93f, 0.80f}}},  // coral
    {{{0.45f, 0.35f, 0.75f}, {0.80f, 0.55f, 0.85f}, {0.98f, 0.85f, 0.93f}}},  // lavender
    {{{0.15f, 0.55f, 0.35f}, {0.55f, 0.82f, 0.50f}, {0.93f, 0.98f, 0.80f}}},  // mint
    {{{0.95f, 0.55f, 0.15f}, {0.85f, 0.30f, 0.45f}, {0.35f, 0.20f, 0.50f}}},  // sunset
    {{{0.10f, 0.30f, 0.65f}, {0.35f, 0.65f, 0.95f}, {0.90f, 0.96f, 1.00f}}},  // sky
    {{{0.80f, 0.60f, 0.10f}, {0.98f, 0.82f, 0.35f}, {1.00f, 0.97f, 0.85f}}},  // sun
}};

// Deterministic spots so that a seed run always makes the same pictures.
struct Spot {
  // `x` and `y` use the same 0 to 1 range as `u` and `v`. `radius` is in picture heights, because
  // Bokeh stretches horizontal distances by the aspect.
  float x, y, radius, strength;
};

std::vector<Spot> Spots(int seed, int count) {
  // Adding 1 keeps seed 0 from starting at state 0. The arithmetic is unsigned, so it wraps by
  // definition.
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // Keeps the upper 24 bits, which a float holds exactly, so the result stays below 1.
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  std::vector<Spot> spots;
  for (int i = 0; i < count; ++i) {
    // A braced list is evaluated from left to right, so the four draws happen in a fixed order; as
    // arguments of a function call they might not. Radii run from 0.06 to 0.24 and strengths from
    // 0.25 to 0.70.
    spots.push_back({next(), next(), 0.06f + 0.18f * next(), 0.25f + 0.45f * next()});
  }
  return spots;
}

using Shader = Color (*)(float u, float v, float aspect, const std::array<Color, 3>& palette,
                         const std::vector<Spot>& spots);

Color Stripes(float u, float v, float, const std::array<Color, 3>& p, const std::vector<Spot>&) {
  Color base = Mix(p[0], p[1], (u + v) * 0.5f);
  float stripe = 0.5f + 0.5f * std::sin((u - v) * 28.0f);
  return Mix(base, p[2], 0.18f * stripe * stripe);
}

Color Rings(float u, float v, float aspect, const std::array<Color, 3>& p, const std::vector<Spot>&) {
  // Scaling by the aspect makes the rings circles rather than ellipses on a wide picture.
  float dx = (u - 0.35f) * aspect, dy = v - 0.45f;
  float d = std::sqrt(dx * dx + dy * dy);
  Color base = Mix(p[2], p[0], d * 1.2f);
  float ring = 0.5f + 0.5f * std::cos(d * 40.0f);
  return Mix(base, p[1], 0.25f * ring);
}

Color Hills(float u, float v, float, const std::array<Color, 3>& p, const std::vector<Spot>&) {
  Color sky = Mix(p[2], p[1], v * 1.3f);
  for (int layer = 0; layer < 3; ++layer) {
    // Layers are painted from back to front. `v` grows downwards, so the average horizons at 0.55,
    // 0.67 and 0.79 put the later layers lower, over the earlier ones.
    float horizon = 0.55f + 0.12f * layer + 0.06f * std::sin(u * (5.0f + 2.0f * layer) + layer * 1.7f);
    if (v > horizon) sky = Mix(sky, Mix(p[1], p[0], 0.4f + 0.3f * layer), 0.55f + 0.1f * layer);
  }
  return sky;
}

Color Bokeh(float u, float v, float aspect, const std::array<Color, 3>& p, const std::vector<Spot>& spots) {
  Color c = Mix(p[0], p[1], v * 0.7f + u * 0.3f);
  for (const auto& s : spots) {
    float dx = (u - s.x) * aspect, dy = v - s.y;
    float d = std::sqrt(dx * dx + dy * dy) / s.radius;
    // The factor falls to 0 at the rim, so a spot has no hard edge; halfway out it is still 0.75
    // of its strength.
    if (d < 1.0f) c = Mix(c, p[2], s.strength * (1.0f - d * d));
  }
  return c;
}

Color Mosaic(float u, float v, float aspect, const std::array<Color, 3>& p, const std::vector<Spot>&) {
  float cells = 9.0f;
  // Nine tiles fit the height and 9 × aspect the width, which keeps them square. At 640 × 400 that
  // is 14.4 across, so the last column is cut.
  float cu = std::floor(u * cells * aspect), cv = std::floor(v * cells);
  // A pseudo-random number from 0 to 1 that depends on the tile's column and row alone, so a whole
  // tile gets one shade.
  float n = std::fmod(std::abs(std::sin(cu * 12.9898f + cv * 78.233f) * 43758.545f), 1.0f);
  Color base = Mix(p[0], p[2], (u * 0.6f + v * 0.4f));
  float fu = u * cells * aspect - cu, fv = v * cells - cv;
  // Distance to the nearest side of the tile; below 0.06 the pixel belongs to the lighter joint.
  float edge = std::min(std::min(fu, 1 - fu), std::min(fv, 1 - fv));
  Color tile = Mix(base, p[1], 0.35f * n);
  return edge < 0.06f ? Mix(tile, p[2], 0.5f) : tile;
}

Color Waves(float u, float v, float, const std::array<Color, 3>& p, const std::vector<Spot>&) {
  Color base = Mix(p[1], p[0], u);
  // The inner sine shifts the horizontal bands by up to 3 radians along the width, which bends
  // them into waves.
  float w = std::sin(v * 30.0f + std::sin(u * 8.0f) * 3.0f);
  return Mix(base, p[2], 0.22f * (0.5f + 0.5f * w));
}

// Variants select by position, so reordering or inserting an entry changes the picture of existing
// variants.
constexpr Shader kShaders[] = {Stripes, Rings, Hills, Bokeh, Mosaic, Waves};

std::string Render(int width, int height, const std::array<Color, 3>& palette, const std::vector<Spot>& spots,
                   Shader shader, bool cross) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  float aspect = static_cast<float>(width) / static_cast<float>(height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Samples the centre of the pixel, so the pattern sits evenly between the edges.
      float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
      Color c = shader(u, v, aspect, palette, spots);
      if (cross) {
        // Measured in picture heights both ways, so the arms are equally long on any format: 0.44
        // from end to end and 0.14 thick.
        float dx = std::abs((u - 0.5f) * aspect), dy = std::abs(v - 0.5f);
        bool arm = (dx < 0.07f && dy < 0.22f) || (dx < 0.22f && dy < 0.07f);
        if (arm) c = Mix(c, {1, 1, 1}, 0.92f);
      }
      std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      // Adding 0.5 rounds to the nearest byte. Full intensity gives 255.5, cut to 255, so the cast
      // never overflows.
      rgb[i] = static_cast<std::uint8_t>(std::clamp(c.r, 0.0f, 1.0f) * 255.0f + 0.5f);
      rgb[i + 1] = static_cast<std::uint8_t>(std::clamp(c.g, 0.0f, 1.0f) * 255.0f + 0.5f);
      rgb[i + 2] = static_cast<std::uint8_t>(std::clamp(c.b, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
  return EncodeJpeg(rgb, width, height, 85);
}

}  // namespace

std::string DemoMessagePicture(int variant, int width, int height) {
  // Seven palettes and six patterns share no common factor, so a pairing returns only after 42
  // variants: variant 6 takes palette 6 with pattern 0, variant 7 palette 0 with pattern 1.
  const auto& palette = kPalettes[static_cast<std::size_t>(variant) % kPalettes.size()];
  Shader shader = kShaders[static_cast<std::size_t>(variant) % std::size(kShaders)];
  return Render(width, height, palette, Spots(variant, 9), shader, false);
}

std::string DemoMenuPicture(int width, int height) {
  return Render(width, height, kPalettes[0], Spots(100, 14), Bokeh, true);
}

}  // namespace kivora::server
