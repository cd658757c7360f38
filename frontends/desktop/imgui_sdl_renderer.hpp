#pragma once
// Dear ImGui's draw lists drawn with SDL's 2D renderer, whichever of its drivers draws them. The
// window's drawing is flat, textured and coloured triangles, which every SDL driver draws, so the
// window does not depend on an OpenGL driver being present, nor pay for loading one.

#include <imgui.h>

#include <cstdint>
#include <vector>

struct ImDrawData;
struct ImDrawVert;
struct SDL_Renderer;
struct SDL_Texture;

namespace kivora::frontends {

class ImGuiSdlRenderer {
 public:
  explicit ImGuiSdlRenderer(SDL_Renderer* renderer);

  // A texture of `rgba` (rows of width * 4 bytes), kept in the renderer's own pixel format so that
  // drawing it converts nothing, blended by its alpha. Null when the renderer cannot make it.
  SDL_Texture* MakeTexture(const std::uint8_t* rgba, int width, int height) const;
  // A texture of white pixels of the given coverage (rows of width bytes): the font atlas.
  SDL_Texture* MakeAlphaTexture(const std::uint8_t* alpha, int width, int height) const;
  // Every command of `data` into the renderer's target, each clipped to its rectangle.
  void Draw(const ImDrawData& data) const;
  // The target's pixels as RGBA rows, top row first, with the alpha made opaque; empty when the
  // renderer cannot read them back.
  std::vector<std::uint8_t> ReadPixels(int width, int height) const;

 private:
  void DrawTriangles(SDL_Texture* texture, const ImDrawVert* vertices, int vertexCount, const ImDrawIdx* indices,
                     int indexCount) const;
  void DrawFills(const ImDrawVert* vertices, int vertexCount, const ImDrawIdx* indices, int indexCount) const;

  SDL_Renderer* renderer_;
  std::uint32_t textureFormat_;
  mutable std::vector<ImDrawIdx> pending_;  // triangles waiting between rectangles
};

}  // namespace kivora::frontends
