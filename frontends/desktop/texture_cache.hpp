#pragma once
// Textures of the pictures that widgets show. A texture is made the first time its picture is
// drawn and freed once no widget of the tree shows that picture any more (replaced, or its node
// destroyed) or the picture itself is gone. A picture that kept its JPEG is decoded for its
// texture at the size it is drawn, not at its own, and decoded again, larger, when a widget
// draws it larger. A display-only picture without its JPEG gives its pixels up once its texture
// is made, so that it is held once; its texture then lives as long as the picture does, since it
// could not be made again. A texture that can be decoded again goes too once its picture has not
// been drawn for a while (a row scrolled away), so that a long list holds the textures of the
// rows in view and not of all of them. The graphics calls are handed in, so the bookkeeping runs
// without a window.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/image.hpp"

namespace kivora::frontends {

class TextureCache {
 public:
  using Handle = std::uintptr_t;
  struct Ops {
    std::function<Handle(const platform::Image&)> create;
    std::function<void(Handle)> destroy;
  };

  explicit TextureCache(Ops ops) : ops_(std::move(ops)) {}
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  ~TextureCache();

  // The picture's texture, made on first use. drawnWidth x drawnHeight is the size in pixels the
  // whole picture is drawn at (a cropped picture's uncropped size); 0 draws it at its own size.
  Handle Get(const platform::PicturePtr& picture, int drawnWidth = 0, int drawnHeight = 0);
  // Called once a frame, after its drawing: frees every texture whose picture is gone or not
  // among those the tree still shows, those that can be decoded again and were not drawn in the
  // last kUndrawnSweeps sweeps, and those replaced by larger ones before the previous sweep (the
  // frame between may still draw with them).
  void Sweep(const std::unordered_set<const platform::Picture*>& inUse);
  static constexpr unsigned kUndrawnSweeps = 120;
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::weak_ptr<const platform::Picture> picture;
    Handle handle;
    int width = 0;  // the texture's size
    int height = 0;
    bool onlyCopy = false;  // the picture gave its pixels up
    unsigned drawnAt = 0;   // the sweep count when it was last asked for
  };
  Entry Make(const platform::PicturePtr& picture, int drawnWidth, int drawnHeight);

  Ops ops_;
  // Keyed by address; the weak pointer tells a live picture from a new one at a reused address.
  std::unordered_map<const platform::Picture*, Entry> entries_;
  // Textures replaced by larger ones: this frame's, and the previous frame's.
  std::vector<Handle> replacedNow_;
  std::vector<Handle> replacedBefore_;
  unsigned sweeps_ = 0;
};

}  // namespace kivora::frontends
