#include "frontends/desktop/texture_cache.hpp"

namespace kivora::frontends {

TextureCache::~TextureCache() {
  for (auto& [key, entry] : entries_) ops_.destroy(entry.handle);
}

TextureCache::Handle TextureCache::Get(const platform::PicturePtr& picture) {
  if (!picture) return 0;
  auto it = entries_.find(picture.get());
  if (it != entries_.end()) {
    if (it->second.picture.lock() == picture) return it->second.handle;
    // The old picture died and a new one took its address before a sweep.
    ops_.destroy(it->second.handle);
    entries_.erase(it);
  }
  Handle handle = ops_.create(picture->Pixels());
  const bool onlyCopy = picture->Use() == platform::PictureUse::DisplayOnly;
  if (onlyCopy) picture->GiveUpPixels();
  entries_.emplace(picture.get(), Entry{picture, handle, onlyCopy});
  return handle;
}

void TextureCache::Sweep(const std::unordered_set<const platform::Picture*>& inUse) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool kept = it->second.onlyCopy || inUse.contains(it->first);
    if (it->second.picture.expired() || !kept) {
      ops_.destroy(it->second.handle);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kivora::frontends
