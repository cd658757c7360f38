#pragma once
// A picture in a rectangle with rounded corners, drawn as three axis-aligned bands and four
// corner fans. A renderer copies the bands texel for texel (SDL's software renderer turns two
// triangles that make a rectangle into a copy); only the small corners are textured triangles,
// so no seam between long triangles crosses the picture. Only the arcs are smoothed.

#include <imgui.h>

namespace kivora::frontends {

// The texture's uv0..uv1 stretched over p0..p1, its corners rounded by `radius` (clamped to
// half the shorter side); a radius under a pixel draws a plain rectangle.
void AddRoundedImage(ImDrawList& draw, ImTextureID texture, ImVec2 p0, ImVec2 p1, ImVec2 uv0, ImVec2 uv1,
                     ImU32 colour, float radius);

}  // namespace kivora::frontends
