#include "frontends/desktop/texture_cache.hpp"

#include <algorithm>

namespace kivora::frontends {

TextureCache::~TextureCache() {
  for (auto& [key, entry] : entries_) ops_.destroy(entry.handle);
  for (Handle handle : replacedBefore_) ops_.destroy(handle);
  for (Handle handle : replacedNow_) ops_.destroy(handle);
}

TextureCache::Entry TextureCache::Make(const platform::PicturePtr& picture, int drawnWidth, int drawnHeight) {
  const platform::Image& pixels = picture->Pixels();
  const bool whole = drawnWidth <= 0 || drawnHeight <= 0 ||
                     (drawnWidth >= picture->Width() && drawnHeight >= picture->Height());
  // Pixels at hand at the size wanted are uploaded as they are; otherwise the JPEG is decoded
  // at the smallest size that still covers the drawn one, then filtered down to the drawn size:
  // the texture is then drawn pixel for pixel, as sharp under a renderer that samples the
  // nearest texel as under one that filters.
  if (picture->Jpeg() && !(whole && !pixels.rgba.empty())) {
    const int width = whole ? picture->Width() : drawnWidth;
    const int height = whole ? picture->Height() : drawnHeight;
    if (auto decoded = platform::DecodeJpegCovering(*picture->Jpeg(), width, height)) {
      if (!whole && decoded->width >= width && decoded->height >= height)
        *decoded = platform::ResizeImage(*decoded, width, height);
      return Entry{picture, ops_.create(*decoded), decoded->width, decoded->height, false};
    }
  }
  Handle handle = ops_.create(pixels);
  const bool onlyCopy = picture->Use() == platform::PictureUse::DisplayOnly && !picture->Jpeg();
  if (onlyCopy) picture->GiveUpPixels();
  // Made at the picture's own size, or at none if it would not decode: it is not tried again.
  return Entry{picture, handle, picture->Width(), picture->Height(), onlyCopy};
}

TextureCache::Handle TextureCache::Get(const platform::PicturePtr& picture, int drawnWidth, int drawnHeight) {
  if (!picture) return 0;
  auto it = entries_.find(picture.get());
  if (it != entries_.end()) {
    Entry& entry = it->second;
    if (entry.picture.lock() != picture) {
      // The old picture died and a new one took its address before a sweep.
      ops_.destroy(entry.handle);
      entries_.erase(it);
    } else {
      entry.drawnAt = sweeps_;
      // Drawn larger than its texture, a picture with its JPEG is decoded again, up to its own size.
      const bool wantsWhole = drawnWidth <= 0 || drawnHeight <= 0;
      const int wantedWidth = wantsWhole ? picture->Width() : std::min(drawnWidth, picture->Width());
      const int wantedHeight = wantsWhole ? picture->Height() : std::min(drawnHeight, picture->Height());
      if (!picture->Jpeg() || (entry.width >= wantedWidth && entry.height >= wantedHeight))
        return entry.handle;
      replacedNow_.push_back(entry.handle);
      entry = Make(picture, std::max(drawnWidth, entry.width), std::max(drawnHeight, entry.height));
      entry.drawnAt = sweeps_;
      return entry.handle;
    }
  }
  Entry entry = Make(picture, drawnWidth, drawnHeight);
  entry.drawnAt = sweeps_;
  Handle handle = entry.handle;
  entries_.emplace(picture.get(), std::move(entry));
  return handle;
}

void TextureCache::Sweep(const std::unordered_set<const platform::Picture*>& inUse) {
  for (Handle handle : replacedBefore_) ops_.destroy(handle);
  replacedBefore_ = std::move(replacedNow_);
  replacedNow_.clear();
  ++sweeps_;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& entry = it->second;
    const platform::PicturePtr picture = entry.picture.lock();
    bool kept = entry.onlyCopy;
    if (picture && !kept && inUse.contains(it->first)) {
      const bool drawnLately = sweeps_ - entry.drawnAt <= kUndrawnSweeps;
      kept = drawnLately || !picture->Jpeg();
    }
    if (!picture || !kept) {
      ops_.destroy(entry.handle);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kivora::frontends
