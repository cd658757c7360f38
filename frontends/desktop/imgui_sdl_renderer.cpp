#include "frontends/desktop/imgui_sdl_renderer.hpp"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace kivora::frontends {

namespace {

// RGBA bytes in memory, whatever the machine's byte order.
constexpr std::uint32_t kRgbaBytes = SDL_PIXELFORMAT_RGBA32;

// The renderer's first 32-bit format with alpha: the one its drawing converts to anyway.
std::uint32_t NativeFormat(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) == 0) {
    for (Uint32 i = 0; i < info.num_texture_formats; ++i) {
      const Uint32 format = info.texture_formats[i];
      if (SDL_ISPIXELFORMAT_ALPHA(format) && SDL_BYTESPERPIXEL(format) == 4 && !SDL_ISPIXELFORMAT_FOURCC(format))
        return format;
    }
  }
  return kRgbaBytes;
}

}  // namespace

ImGuiSdlRenderer::ImGuiSdlRenderer(SDL_Renderer* renderer)
    : renderer_(renderer), textureFormat_(NativeFormat(renderer)) {
  // Triangles without a texture take the renderer's blend mode: ImGui's colours carry alpha.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

SDL_Texture* ImGuiSdlRenderer::MakeTexture(const std::uint8_t* rgba, int width, int height) const {
  if (!rgba || width <= 0 || height <= 0) return nullptr;
  SDL_Texture* texture = SDL_CreateTexture(renderer_, textureFormat_, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!texture) return nullptr;
  const int pitch = width * 4;
  if (textureFormat_ == kRgbaBytes) {
    SDL_UpdateTexture(texture, nullptr, rgba, pitch);
  } else {
    std::vector<std::uint8_t> converted(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
    SDL_ConvertPixels(width, height, kRgbaBytes, rgba, pitch, textureFormat_, converted.data(), pitch);
    SDL_UpdateTexture(texture, nullptr, converted.data(), pitch);
  }
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  return texture;
}

SDL_Texture* ImGuiSdlRenderer::MakeAlphaTexture(const std::uint8_t* alpha, int width, int height) const {
  if (!alpha || width <= 0 || height <= 0) return nullptr;
  SDL_Texture* texture =
      SDL_CreateTexture(renderer_, textureFormat_, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!texture) return nullptr;
  void* pixels = nullptr;
  int pitch = 0;
  SDL_PixelFormat* format = SDL_AllocFormat(textureFormat_);
  if (!format || SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
    SDL_FreeFormat(format);
    SDL_DestroyTexture(texture);
    return nullptr;
  }
  // Written straight into the texture's memory, each coverage looked up once.
  Uint32 white[256];
  for (int a = 0; a < 256; ++a) white[a] = SDL_MapRGBA(format, 255, 255, 255, static_cast<Uint8>(a));
  SDL_FreeFormat(format);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = alpha + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    auto* to = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * pitch);
    for (int x = 0; x < width; ++x) to[x] = white[from[x]];
  }
  SDL_UnlockTexture(texture);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  return texture;
}

void ImGuiSdlRenderer::Draw(const ImDrawData& data) const {
  // Draw lists are in window points; a dense display has more pixels than points.
  SDL_RenderSetScale(renderer_, data.FramebufferScale.x, data.FramebufferScale.y);
  const ImVec2 origin = data.DisplayPos;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList* list = data.CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      const float left = std::floor(cmd.ClipRect.x - origin.x), top = std::floor(cmd.ClipRect.y - origin.y);
      const float right = std::ceil(cmd.ClipRect.z - origin.x), bottom = std::ceil(cmd.ClipRect.w - origin.y);
      if (right <= left || bottom <= top) continue;
      const SDL_Rect clip{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                          static_cast<int>(bottom - top)};
      SDL_RenderSetClipRect(renderer_, &clip);
      const ImDrawVert* first = list->VtxBuffer.Data + cmd.VtxOffset;
      const int vertices = list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset);
      const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
      auto* texture = static_cast<SDL_Texture*>(cmd.GetTexID());
      if (texture) {
        DrawTriangles(texture, first, vertices, indices, static_cast<int>(cmd.ElemCount));
      } else {
        DrawFills(first, vertices, indices, static_cast<int>(cmd.ElemCount));
      }
    }
  }
  SDL_RenderSetClipRect(renderer_, nullptr);
}

void ImGuiSdlRenderer::DrawTriangles(SDL_Texture* texture, const ImDrawVert* vertices, int vertexCount,
                                     const ImDrawIdx* indices, int indexCount) const {
  if (indexCount <= 0) return;
  constexpr int stride = sizeof(ImDrawVert);
  // ImGui packs a vertex's colour as R, G, B, A bytes, as SDL_Color is laid out.
  static_assert(sizeof(ImU32) == sizeof(SDL_Color));
  SDL_RenderGeometryRaw(renderer_, texture, &vertices->pos.x, stride, reinterpret_cast<const SDL_Color*>(&vertices->col),
                        stride, &vertices->uv.x, stride, vertexCount, indices, indexCount, sizeof(ImDrawIdx));
}

void ImGuiSdlRenderer::DrawFills(const ImDrawVert* vertices, int vertexCount, const ImDrawIdx* indices,
                                 int indexCount) const {
  // A rectangle of one colour, as ImGui writes it (corners a b c d, triangles a b c and a c d), is
  // filled as a rectangle: a renderer without a GPU fills it a row at a time, where it would
  // otherwise step through two triangles pixel by pixel. The rest are drawn as triangles, in turn.
  auto isRectangle = [vertices, vertexCount](const ImDrawIdx* six) {
    if (six[0] != six[3] || six[2] != six[4]) return false;
    for (int i = 0; i < 6; ++i)
      if (six[i] >= vertexCount) return false;
    const ImDrawVert &a = vertices[six[0]], &b = vertices[six[1]], &c = vertices[six[2]], &d = vertices[six[5]];
    return a.pos.y == b.pos.y && b.pos.x == c.pos.x && c.pos.y == d.pos.y && d.pos.x == a.pos.x &&
           a.col == b.col && b.col == c.col && c.col == d.col;
  };
  pending_.clear();
  int i = 0;
  while (i + 3 <= indexCount) {
    const ImDrawIdx* six = indices + i;
    if (i + 6 > indexCount || !isRectangle(six)) {
      pending_.insert(pending_.end(), six, six + 3);
      i += 3;
      continue;
    }
    i += 6;
    DrawTriangles(nullptr, vertices, vertexCount, pending_.data(), static_cast<int>(pending_.size()));
    pending_.clear();
    const ImDrawVert &a = vertices[six[0]], &c = vertices[six[2]];
    const SDL_FRect rect{std::min(a.pos.x, c.pos.x), std::min(a.pos.y, c.pos.y), std::abs(c.pos.x - a.pos.x),
                         std::abs(c.pos.y - a.pos.y)};
    const auto* colour = reinterpret_cast<const SDL_Color*>(&a.col);
    SDL_SetRenderDrawColor(renderer_, colour->r, colour->g, colour->b, colour->a);
    // An opaque rectangle is copied in, not blended pixel by pixel.
    if (colour->a == 255) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_RenderFillRectF(renderer_, &rect);
    if (colour->a == 255) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  }
  DrawTriangles(nullptr, vertices, vertexCount, pending_.data(), static_cast<int>(pending_.size()));
}

std::vector<std::uint8_t> ImGuiSdlRenderer::ReadPixels(int width, int height) const {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (width <= 0 || height <= 0) return {};
  SDL_RenderSetScale(renderer_, 1, 1);
  if (SDL_RenderReadPixels(renderer_, nullptr, kRgbaBytes, pixels.data(), width * 4) != 0) return {};
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  return pixels;
}

}  // namespace kivora::frontends
