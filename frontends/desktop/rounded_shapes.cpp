#include "frontends/desktop/rounded_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivora::frontends {

void AddRoundedImage(ImDrawList& draw, ImTextureID texture, ImVec2 p0, ImVec2 p1, ImVec2 uv0, ImVec2 uv1,
                     ImU32 colour, float radius) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  // On whole pixels: a renderer that fills and copies rectangles by whole pixels then leaves no
  // gap where two bands meet, and a picture made at its drawn size maps texel to pixel.
  p0 = {std::round(p0.x), std::round(p0.y)};
  p1 = {std::round(p1.x), std::round(p1.y)};
  const float w = p1.x - p0.x, h = p1.y - p0.y;
  if (w <= 0 || h <= 0) return;
  radius = std::min(radius, std::min(w, h) / 2);
  // Where a point of the rectangle falls in the texture, kept inside uv0..uv1 for the points of
  // the smoothed edge that lie half a pixel outside.
  auto uvAt = [&](ImVec2 p) {
    const float u = std::clamp((p.x - p0.x) / w, 0.0f, 1.0f), v = std::clamp((p.y - p0.y) / h, 0.0f, 1.0f);
    return ImVec2(uv0.x + u * (uv1.x - uv0.x), uv0.y + v * (uv1.y - uv0.y));
  };
  draw.PushTextureID(texture);
  auto band = [&](ImVec2 a, ImVec2 b) {
    if (b.x <= a.x || b.y <= a.y) return;
    draw.PrimReserve(6, 4);
    draw.PrimRectUV(a, b, uvAt(a), uvAt(b), colour);
  };
  if (radius < 1) {
    band(p0, p1);
    draw.PopTextureID();
    return;
  }
  // Where the straight edges end, on whole pixels too; a corner's arc then spans the rest.
  const float left = std::round(p0.x + radius), right = std::round(p1.x - radius);
  const float top = std::round(p0.y + radius), bottom = std::round(p1.y - radius);
  band({p0.x, top}, {p1.x, bottom});
  band({left, p0.y}, {right, top});
  band({left, bottom}, {right, p1.y});

  // Each corner: a fan from the arc's centre out to half a pixel inside the arc, then a ring out
  // to half a pixel beyond it that fades to nothing.
  const int segments = std::clamp(static_cast<int>(radius * 0.5f) + 2, 3, 24);
  const ImU32 clear = colour & ~IM_COL32_A_MASK;
  const struct {
    ImVec2 centre;
    ImVec2 radii;
    float from;
  } corners[] = {{{left, top}, {left - p0.x, top - p0.y}, 1.0f},
                 {{right, top}, {p1.x - right, top - p0.y}, 1.5f},
                 {{right, bottom}, {p1.x - right, p1.y - bottom}, 0.0f},
                 {{left, bottom}, {left - p0.x, p1.y - bottom}, 0.5f}};
  for (const auto& corner : corners) {
    draw.PrimReserve(segments * 9, 1 + 2 * (segments + 1));
    const auto first = static_cast<ImDrawIdx>(draw._VtxCurrentIdx);
    draw.PrimWriteVtx(corner.centre, uvAt(corner.centre), colour);
    for (int i = 0; i <= segments; ++i) {
      const float angle = (corner.from + 0.5f * static_cast<float>(i) / static_cast<float>(segments)) *
                          std::numbers::pi_v<float>;
      const ImVec2 direction{std::cos(angle), std::sin(angle)};
      // The ring narrows to nothing where the arc meets the straight edges, which are not smoothed:
      // there both its sides lie on the edge.
      const float spread = i == 0 || i == segments ? 0.0f : 0.5f;
      const ImVec2 inner{corner.centre.x + direction.x * (corner.radii.x - spread),
                         corner.centre.y + direction.y * (corner.radii.y - spread)};
      const ImVec2 outer{corner.centre.x + direction.x * (corner.radii.x + spread),
                         corner.centre.y + direction.y * (corner.radii.y + spread)};
      draw.PrimWriteVtx(inner, uvAt(inner), colour);
      draw.PrimWriteVtx(outer, uvAt(outer), clear);
    }
    for (int i = 0; i < segments; ++i) {
      const auto inner = static_cast<ImDrawIdx>(first + 1 + 2 * i), outer = static_cast<ImDrawIdx>(inner + 1);
      const auto nextInner = static_cast<ImDrawIdx>(inner + 2), nextOuter = static_cast<ImDrawIdx>(inner + 3);
      draw.PrimWriteIdx(first);
      draw.PrimWriteIdx(inner);
      draw.PrimWriteIdx(nextInner);
      draw.PrimWriteIdx(inner);
      draw.PrimWriteIdx(outer);
      draw.PrimWriteIdx(nextOuter);
      draw.PrimWriteIdx(inner);
      draw.PrimWriteIdx(nextOuter);
      draw.PrimWriteIdx(nextInner);
    }
  }
  draw.PopTextureID();
}

void AddRoundedRectFilled(ImDrawList& draw, ImVec2 p0, ImVec2 p1, ImU32 colour, float radius) {
  // Without a texture the renderer fills; the uvs go unread.
  AddRoundedImage(draw, ImTextureID{}, p0, p1, ImVec2(0, 0), ImVec2(0, 0), colour, radius);
}

}  // namespace kivora::frontends
