#include "frontends/desktop/rounded_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivora::frontends {

void AddRoundedImage(ImDrawList& draw, ImTextureID texture, ImVec2 p0, ImVec2 p1, ImVec2 uv0, ImVec2 uv1,
                     ImU32 colour, float radius) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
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
  band({p0.x, p0.y + radius}, {p1.x, p1.y - radius});
  band({p0.x + radius, p0.y}, {p1.x - radius, p0.y + radius});
  band({p0.x + radius, p1.y - radius}, {p1.x - radius, p1.y});

  // Each corner: a fan from the arc's centre out to half a pixel inside the arc, then a ring out
  // to half a pixel beyond it that fades to nothing.
  const int segments = std::clamp(static_cast<int>(radius * 0.5f) + 2, 3, 24);
  const ImU32 clear = colour & ~IM_COL32_A_MASK;
  const struct {
    ImVec2 centre;
    float from;
  } corners[] = {{{p0.x + radius, p0.y + radius}, 1.0f},
                 {{p1.x - radius, p0.y + radius}, 1.5f},
                 {{p1.x - radius, p1.y - radius}, 0.0f},
                 {{p0.x + radius, p1.y - radius}, 0.5f}};
  for (const auto& corner : corners) {
    draw.PrimReserve(segments * 9, 1 + 2 * (segments + 1));
    const auto first = static_cast<ImDrawIdx>(draw._VtxCurrentIdx);
    draw.PrimWriteVtx(corner.centre, uvAt(corner.centre), colour);
    for (int i = 0; i <= segments; ++i) {
      const float angle = (corner.from + 0.5f * static_cast<float>(i) / static_cast<float>(segments)) *
                          std::numbers::pi_v<float>;
      const ImVec2 direction{std::cos(angle), std::sin(angle)};
      const ImVec2 inner{corner.centre.x + direction.x * (radius - 0.5f),
                         corner.centre.y + direction.y * (radius - 0.5f)};
      // The ring narrows to nothing where the arc meets the straight edges, which are not smoothed.
      const float reach = i == 0 || i == segments ? radius - 0.5f : radius + 0.5f;
      const ImVec2 outer{corner.centre.x + direction.x * reach, corner.centre.y + direction.y * reach};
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
