/*
 * Serves pictures from memory and falls back to the storage on a miss. Get looks under the shared
 * lock, loads with no lock held, then files the result under the exclusive lock. Writes and change
 * events end in Forget or ForgetAll, which move generation_ so that a load already under way is
 * not filed. FreshLocked needs mutex_ held at least shared; EraseLocked and EvictLocked need it
 * exclusive.
 */
#include "server/picture_cache.hpp"

#include "server/digest.hpp"

#include <mutex>
#include <optional>

namespace kivora::server {

Picture MakePicture(std::string bytes) {
  // Hashed before the bytes are moved out below; the first 16 bytes of the digest are kept for the
  // tag.
  auto digest = Sha256(bytes);
  digest.resize(16);
  std::string etag = "\"" + HexOf(digest) + "\"";
  return Picture{std::move(bytes), std::move(etag)};
}

namespace {

// A hit marks its entry used only when the mark is older than this, so that the threads
// serving one popular picture do not all write its entry on every request.
constexpr auto kUseMarkResolution = std::chrono::milliseconds(10);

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
    // Without a slash the change cannot be tied to one picture, so every entry goes.
    if (slash == std::string::npos) return ForgetAll();
    if (auto folder = FolderNamed(std::string_view(change.detail).substr(0, slash))) {
      Forget(*folder, std::string_view(change.detail).substr(slash + 1));
    }
  });
}

void PictureCache::EraseLocked(Entries& entries, Entries::iterator entry) {
  // Keeps bytes_ equal to the summed sizes of the cached pictures; read before the erase, which
  // may free the picture.
  bytes_ -= entry->second.picture->bytes.size();
  entries.erase(entry);
}

std::shared_ptr<const Picture> PictureCache::FreshLocked(PictureFolder folder, std::string_view name) {
  auto& entries = EntriesOf(folder);
  auto found = entries.find(name);
  if (found == entries.end()) return nullptr;
  const auto now = Clock::now();
  // An expired entry is left in place, since the lock may only be shared; Get replaces it.
  if (now - found->second.loadedAt >= timeToLive_) return nullptr;
  const auto tick = now.time_since_epoch().count();
  auto& lastUsed = found->second.lastUsed;
  // A mark 3 ms old stays as it is, one 10 ms old is rewritten. Relaxed order is enough because
  // the mark only ranks entries for eviction.
  if (tick - lastUsed.load(std::memory_order_relaxed) >= Clock::duration(kUseMarkResolution).count()) {
    lastUsed.store(tick, std::memory_order_relaxed);
  }
  return found->second.picture;
}

void PictureCache::EvictLocked() {
  // Each pass scans all folders and removes one entry. Callers still holding an evicted picture
  // keep it alive through their shared_ptr.
  while (bytes_ > maxBytes_) {
    Entries* oldestFolder = nullptr;
    Entries::iterator oldest;
    for (auto& entries : folders_) {
      for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (!oldestFolder || entry->second.lastUsed.load(std::memory_order_relaxed) <
                                 oldest->second.lastUsed.load(std::memory_order_relaxed)) {
          oldestFolder = &entries;
          oldest = entry;
        }
      }
    }
    if (!oldestFolder) return;
    EraseLocked(*oldestFolder, oldest);
  }
}

std::shared_ptr<const Picture> PictureCache::Get(PictureFolder folder, std::string_view name) {
  std::uint64_t generation;
  {
    std::shared_lock lock(mutex_);
    if (auto fresh = FreshLocked(folder, name)) return fresh;
    generation = generation_;
  }
  // Loaded without the lock: two threads may both load a cold picture, which is harmless.
  auto stored = storage_.Pictures().Get(folder, std::string(name));
  auto picture = stored ? std::make_shared<const Picture>(std::move(*stored)) : nullptr;

  std::unique_lock lock(mutex_);
  // If the load began at generation 7 and a Put made it 8, the bytes may be the old ones; filing
  // them would undo that Forget.
  if (generation != generation_) return picture;
  // An expired copy goes whatever the load found.
  auto& entries = EntriesOf(folder);
  if (auto found = entries.find(name); found != entries.end()) EraseLocked(entries, found);
  // With the default 64 MiB budget, a picture over 16 MiB is served but not kept, so one picture
  // cannot push out most others. Missing pictures are not remembered either.
  if (!picture || picture->bytes.size() > maxBytes_ / 4) return picture;
  entries.try_emplace(std::string(name), picture, Clock::now());
  bytes_ += picture->bytes.size();
  EvictLocked();
  return picture;
}

std::shared_ptr<const Picture> PictureCache::Peek(PictureFolder folder, std::string_view name) {
  std::shared_lock lock(mutex_);
  return FreshLocked(folder, name);
}

void PictureCache::Put(PictureFolder folder, const std::string& name, const Picture& picture) {
  // Stored first: if the entry were dropped before the write, a Get in between could load the old
  // picture and keep it.
  storage_.Pictures().Put(folder, name, picture);
  Forget(folder, name);
}

void PictureCache::ForgetAll() {
  std::unique_lock lock(mutex_);
  ++generation_;
  for (auto& entries : folders_) entries.clear();
  bytes_ = 0;
}

void PictureCache::Forget(PictureFolder folder, std::string_view name) {
  std::unique_lock lock(mutex_);
  // Moved even when the name is not cached, because a load of it may be under way.
  ++generation_;
  auto& entries = EntriesOf(folder);
  if (auto found = entries.find(name); found != entries.end()) EraseLocked(entries, found);
}

}  // namespace kivora::server
