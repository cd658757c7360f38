#pragma once
// Textures of the pictures that widgets show. A texture is made the first time its picture is
// drawn and freed once no widget of the tree shows that picture any more (replaced, or its node
// destroyed) or the picture itself is gone. A display-only picture gives its pixels up once its
// texture is made, so that it is held once; its texture then lives as long as the picture does,
// since it could not be made again. The graphics calls are handed in, so the bookkeeping
// runs without a window.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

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

  // The picture's texture, made on first use.
  Handle Get(const platform::PicturePtr& picture);
  // Frees every texture whose picture is gone or not among those the tree still shows.
  void Sweep(const std::unordered_set<const platform::Picture*>& inUse);
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::weak_ptr<const platform::Picture> picture;
    Handle handle;
    bool onlyCopy = false;  // the picture gave its pixels up
  };
  Ops ops_;
  // Keyed by address; the weak pointer tells a live picture from a new one at a reused address.
  std::unordered_map<const platform::Picture*, Entry> entries_;
};

}  // namespace kivora::frontends
