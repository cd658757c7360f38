#pragma once
// Rectangles with rounded corners, filled with a colour or a picture, drawn as three
// axis-aligned bands and four corner fans. A renderer fills or copies the bands a row at a time
// (SDL's software renderer turns two triangles that make a rectangle into a rectangle fill or
// copy); only the small corners are triangles, so a large panel costs little to draw, and no
// seam between long triangles crosses a picture. Only the arcs are smoothed.

#include <imgui.h>

namespace kivora::frontends {

// The texture's uv0..uv1 stretched over p0..p1, its corners rounded by `radius` (clamped to
// half the shorter side); a radius under a pixel draws a plain rectangle. The corners and the
// ends of the straight edges are moved to the nearest whole pixel.
void AddRoundedImage(ImDrawList& draw, ImTextureID texture, ImVec2 p0, ImVec2 p1, ImVec2 uv0, ImVec2 uv1,
                     ImU32 colour, float radius);

// p0..p1 filled with `colour`, drawn without a texture, its corners rounded as above.
void AddRoundedRectFilled(ImDrawList& draw, ImVec2 p0, ImVec2 p1, ImU32 colour, float radius);

}  // namespace kivora::frontends
