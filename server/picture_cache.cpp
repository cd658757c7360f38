#include "server/picture_cache.hpp"

#include "server/digest.hpp"

#include <optional>
#include <string_view>

namespace kivora::server {

Picture MakePicture(std::string bytes) {
  auto digest = Sha256(bytes);
  digest.resize(16);
  std::string etag = "\"" + HexOf(digest) + "\"";
  return Picture{std::move(bytes), std::move(etag)};
}

namespace {

std::optional<PictureFolder> FolderNamed(std::string_view key) {
  for (auto folder : {PictureFolder::Profile, PictureFolder::Messages, PictureFolder::Menu}) {
    if (key == FolderKey(folder)) return folder;
  }
  return std::nullopt;
}

}  // namespace

PictureCache::PictureCache(Storage& storage, std::size_t maxBytes, Clock::duration timeToLive)
    : storage_(storage), maxBytes_(maxBytes), timeToLive_(timeToLive) {
  subscription_ = storage.Changes().Subscribe([this](const StoredChange& change) {
    if (change.kind == StoredChange::Kind::Anything) return ForgetAll();
    if (change.kind != StoredChange::Kind::Picture) return;
    // "FOLDER/NAME", as the database names the row.
    auto slash = change.detail.find('/');
    if (slash == std::string::npos) return ForgetAll();
    if (auto folder = FolderNamed(std::string_view(change.detail).substr(0, slash))) {
      Forget(*folder, change.detail.substr(slash + 1));
    }
  });
}

std::string PictureCache::Key(PictureFolder folder, const std::string& name) {
  return std::to_string(static_cast<int>(folder)) + "/" + name;
}

void PictureCache::EraseLocked(std::unordered_map<std::string, Entry>::iterator entry) {
  bytes_ -= entry->second.picture->bytes.size();
  recency_.erase(entry->second.recency);
  entries_.erase(entry);
}

std::shared_ptr<const Picture> PictureCache::Get(PictureFolder folder, const std::string& name) {
  const std::string key = Key(folder, name);
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    auto found = entries_.find(key);
    if (found != entries_.end()) {
      if (Clock::now() - found->second.loadedAt < timeToLive_) {
        recency_.splice(recency_.begin(), recency_, found->second.recency);
        return found->second.picture;
      }
      EraseLocked(found);
    }
  }
  // Loaded without the lock: two threads may both load a cold picture, which is harmless.
  auto stored = storage_.Pictures().Get(folder, name);
  if (!stored) return nullptr;
  auto picture = std::make_shared<const Picture>(std::move(*stored));
  if (picture->bytes.size() > maxBytes_ / 4) return picture;

  std::lock_guard lock(mutex_);
  if (generation != generation_) return picture;
  auto found = entries_.find(key);
  if (found != entries_.end()) EraseLocked(found);
  recency_.push_front(key);
  entries_.emplace(key, Entry{picture, Clock::now(), recency_.begin()});
  bytes_ += picture->bytes.size();
  while (bytes_ > maxBytes_ && !recency_.empty()) EraseLocked(entries_.find(recency_.back()));
  return picture;
}

std::shared_ptr<const Picture> PictureCache::Peek(PictureFolder folder, const std::string& name) {
  const std::string key = Key(folder, name);
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end() || Clock::now() - found->second.loadedAt >= timeToLive_) return nullptr;
  recency_.splice(recency_.begin(), recency_, found->second.recency);
  return found->second.picture;
}

void PictureCache::Put(PictureFolder folder, const std::string& name, const Picture& picture) {
  storage_.Pictures().Put(folder, name, picture);
  Forget(folder, name);
}

void PictureCache::ForgetAll() {
  std::lock_guard lock(mutex_);
  ++generation_;
  entries_.clear();
  recency_.clear();
  bytes_ = 0;
}

void PictureCache::Forget(PictureFolder folder, const std::string& name) {
  std::lock_guard lock(mutex_);
  ++generation_;
  auto found = entries_.find(Key(folder, name));
  if (found != entries_.end()) EraseLocked(found);
}

}  // namespace kivora::server
