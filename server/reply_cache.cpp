/*
 * Keeps rendered replies until they age out or the change feed reports new content. A lookup that
 * misses renders without the lock, then stores the result only if the generation shows that no
 * clearing came in between.
 */
#include "server/reply_cache.hpp"

namespace kivora::server {

ReplyCache::ReplyCache(Clock::duration timeToLive, ChangeFeed* feed) : timeToLive_(timeToLive) {
  if (feed) {
    subscription_ = feed->Subscribe([this](const StoredChange& change) {
      if (change.kind == StoredChange::Kind::Content || change.kind == StoredChange::Kind::Anything) Clear();
    });
  }
}

void ReplyCache::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  ++generation_;
}

std::shared_ptr<const std::string> ReplyCache::Peek(const std::string& key) {
  if (timeToLive_ <= Clock::duration::zero()) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found != entries_.end() && Clock::now() - found->second.renderedAt < timeToLive_) {
    return found->second.reply;
  }
  return nullptr;
}

std::shared_ptr<const std::string> ReplyCache::Get(const std::string& key,
                                                   const std::function<std::string()>& render) {
  if (auto kept = Peek(key)) return kept;
  // Taken before rendering, so a slow render counts towards the reply's age.
  auto now = Clock::now();
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  // Rendered outside the lock; when several threads miss at once each renders, which costs
  // a few queries once a second at most.
  auto reply = std::make_shared<const std::string>(render());
  if (timeToLive_ > Clock::duration::zero()) {
    std::lock_guard lock(mutex_);
    // If the generation was 3 before the render and a Clear made it 4 meanwhile, this caller still
    // gets the reply, but it is not kept, as it may show old content.
    if (generation == generation_) entries_[key] = Entry{reply, now};
  }
  return reply;
}

}  // namespace kivora::server
