#include "server/push_hub.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

namespace kivora::server {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string DeviceKey(const std::string& appId, const std::string& deviceId) {
  return appId + "\n" + deviceId;
}

}  // namespace

PushHub::PushHub(Storage& storage, UnixClock now, PushSettings settings,
                 std::function<void(const std::string&)> notice)
    : storage_(storage), now_(std::move(now)), settings_(std::move(settings)), notice_(std::move(notice)) {
  subscription_ = storage_.Changes().Subscribe([this](const StoredChange& change) {
    if (change.kind != StoredChange::Kind::PushQueued && change.kind != StoredChange::Kind::Anything) return;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) return;
      queuedElsewhere_ = true;
    }
    wake_.notify_one();
  });
}

PushHub::~PushHub() {
  subscription_.Reset();
  Stop();
}

void PushHub::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { Run(); });
}

void PushHub::Stop() {
  std::map<std::string, Waiter> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(waiters_);
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  for (auto& [key, waiter] : left) waiter.answer({});
}

void PushHub::Wait(const std::string& appId, const std::string& deviceId, std::int64_t ack, std::int64_t seen,
                   SteadyClock::time_point deadline, Answer answer) {
  Answer replaced;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      first = waiters_.empty();
      if (first) firstWaiter_ = true;
      auto& waiter = waiters_[DeviceKey(appId, deviceId)];
      replaced = std::move(waiter.answer);
      waiter = Waiter{appId, deviceId, ack, seen, deadline, ++nextTicket_, std::move(answer)};
    }
  }
  if (answer) answer({});  // stopping: not taken
  if (replaced) replaced({});
  // A hub with nobody waiting sleeps until its next sweep; now it has someone to look for.
  if (first) wake_.notify_one();
}

std::size_t PushHub::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void PushHub::Notice(const std::string& text) {
  if (notice_) notice_(text);
}

void PushHub::Run() {
  auto nextSweep = SteadyClock::now();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      auto until = nextSweep;
      if (!waiters_.empty()) {
        until = std::min(until, SteadyClock::now() + settings_.checkInterval);
        for (const auto& [key, waiter] : waiters_) until = std::min(until, waiter.deadline);
      }
      // Woken early when the first poll starts waiting, when a notification was queued
      // elsewhere, or to stop.
      wake_.wait_until(lock, until, [&] { return stopping_ || firstWaiter_ || queuedElsewhere_; });
      if (stopping_) return;
      firstWaiter_ = false;
      queuedElsewhere_ = false;
    }
    AnswerExpired();
    try {
      LookForNew();
      if (SteadyClock::now() >= nextSweep) {
        Sweep();
        nextSweep = SteadyClock::now() + settings_.sweepInterval;
      }
    } catch (const std::exception& error) {
      // A busy or failing database: the waiting polls wait on, and the next look tries again.
      Notice(std::string("push: ") + error.what());
    }
  }
}

void PushHub::AnswerExpired() {
  std::vector<Answer> expired;
  {
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->second.deadline <= now) {
        expired.push_back(std::move(it->second.answer));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& answer : expired) answer({});
}

void PushHub::LookForNew() {
  std::int64_t from = 0;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) return;
    from = std::min_element(waiters_.begin(), waiters_.end(), [](const auto& a, const auto& b) {
             return a.second.seen < b.second.seen;
           })->second.seen;
  }
  // Read before the recipients: a notification queued in between is looked for again next time.
  const std::int64_t latest = storage_.Push().LatestId();
  if (latest <= from) return;
  std::unordered_set<std::string> recipients;
  for (const auto& [appId, deviceId] : storage_.Push().RecipientsAfter(from)) {
    recipients.insert(DeviceKey(appId, deviceId));
  }

  struct Candidate {
    std::string key;
    std::string appId;
    std::string deviceId;
    std::int64_t ack;
    std::uint64_t ticket;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, waiter] : waiters_) {
      if (waiter.seen >= latest) continue;
      waiter.seen = latest;
      if (recipients.count(key))
        candidates.push_back({key, waiter.appId, waiter.deviceId, waiter.ack, waiter.ticket});
    }
  }
  for (const auto& candidate : candidates) {
    auto pending = storage_.Push().Pending(candidate.appId, candidate.deviceId, candidate.ack,
                                                     now_(), wire::kPushMaxNotificationsPerPoll);
    if (pending.empty()) continue;
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      auto found = waiters_.find(candidate.key);
      // The poll may have been answered meanwhile (replaced, expired, stopped).
      if (found == waiters_.end() || found->second.ticket != candidate.ticket) continue;
      answer = std::move(found->second.answer);
      waiters_.erase(found);
    }
    answer(std::move(pending));
  }
}

void PushHub::Sweep() {
  const std::int64_t now = now_();
  storage_.Push().Sweep(now, now - settings_.deviceLifetimeSeconds, settings_.registrations);
}

}  // namespace kivora::server
