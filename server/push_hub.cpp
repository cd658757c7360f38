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

PushSettings WithPollBudget(PushSettings push, const HttpLimits& http) {
  if (push.maxWaitingPolls == 0) push.maxWaitingPolls = std::max<std::size_t>(1, http.maxConnections / 2);
  if (push.maxWaitingPollsPerAddress == 0)
    push.maxWaitingPollsPerAddress = std::max<std::size_t>(1, http.maxConnectionsPerAddress / 2);
  return push;
}

PushHub::PushHub(Storage& storage, UnixClock now, PushSettings settings,
                 std::function<void(const std::string&)> notice)
    : storage_(storage),
      now_(std::move(now)),
      settings_(std::move(settings)),
      maxWaiting_(std::max<std::size_t>(1, settings_.maxWaitingPolls)),
      maxWaitingPerAddress_(std::max<std::size_t>(1, settings_.maxWaitingPollsPerAddress)),
      notice_(std::move(notice)) {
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
  std::vector<Released> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    while (!waiters_.empty()) left.push_back(Release(waiters_.begin()));
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  for (auto& waiter : left) AnswerNothing(waiter);
}

PushHub::Released PushHub::Release(std::map<std::string, Waiter>::iterator waiter) {
  byAge_.erase(waiter->second.ticket);
  auto address = byAddress_.find(waiter->second.clientAddress);
  if (address != byAddress_.end()) {
    address->second.erase(waiter->second.ticket);
    if (address->second.empty()) byAddress_.erase(address);
  }
  Released released{std::move(waiter->second.answer), std::move(waiter->second.hangUp)};
  waiters_.erase(waiter);
  return released;
}

void PushHub::AnswerNothing(Released& waiter) {
  // Out of the lock: a hang-up being signalled now waits for its listener, which takes the lock.
  if (waiter.hangUp) waiter.hangUp->Forget();
  if (waiter.answer) waiter.answer({});
}

void PushHub::Wait(const std::string& appId, const std::string& deviceId, const std::string& clientAddress,
                   std::int64_t ack, std::int64_t seen, SteadyClock::time_point deadline,
                   std::shared_ptr<ClientHangUp> hangUp, Answer answer) {
  std::vector<Released> early;
  bool first = false;
  const std::string key = DeviceKey(appId, deviceId);
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      if (auto same = waiters_.find(key); same != waiters_.end()) early.push_back(Release(same));
      // Room for this one: the oldest of its address first, so that one address's polls
      // displace their own, then the oldest of all.
      if (auto address = byAddress_.find(clientAddress); address != byAddress_.end()) {
        while (!address->second.empty() && address->second.size() >= maxWaitingPerAddress_) {
          const bool last = address->second.size() == 1;
          early.push_back(Release(waiters_.find(address->second.begin()->second)));
          if (last) break;  // the address's entry went with its last waiter
        }
      }
      while (!waiters_.empty() && waiters_.size() >= maxWaiting_) {
        early.push_back(Release(waiters_.find(byAge_.begin()->second)));
      }
      first = waiters_.empty();
      if (first) firstWaiter_ = true;
      ticket = ++nextTicket_;
      waiters_[key] =
          Waiter{appId, deviceId, ack, seen, deadline, ticket, clientAddress, hangUp, std::move(answer)};
      byAge_[ticket] = key;
      byAddress_[clientAddress][ticket] = key;
    }
  }
  if (answer) answer({});  // stopping: not taken
  for (auto& waiter : early) AnswerNothing(waiter);
  // Outside the lock: a client gone already drops the poll from here.
  if (ticket && hangUp) hangUp->Listen([this, key, ticket] { Drop(key, ticket); });
  // A hub with nobody waiting sleeps until its next sweep; now it has someone to look for.
  if (first) wake_.notify_one();
}

void PushHub::Drop(const std::string& key, std::uint64_t ticket) {
  Released released;
  {
    std::lock_guard lock(mutex_);
    auto found = waiters_.find(key);
    if (found == waiters_.end() || found->second.ticket != ticket) return;
    released = Release(found);
  }
  // Answered all the same: a client that only shut down its sending side still reads it. Not
  // forgotten: this runs inside the hang-up's signal.
  if (released.answer) released.answer({});
}

std::size_t PushHub::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void PushHub::Notice(const std::string& text) {
  if (notice_) notice_(text);
}

void PushHub::Run() {
  const auto checkInterval = storage_.Changes().Live() ? std::max(settings_.checkInterval, kHeardCheckInterval)
                                                       : settings_.checkInterval;
  auto nextSweep = SteadyClock::now();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      auto until = nextSweep;
      if (!waiters_.empty()) {
        until = std::min(until, SteadyClock::now() + checkInterval);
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
  std::vector<Released> expired;
  {
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      auto next = std::next(it);
      if (it->second.deadline <= now) expired.push_back(Release(it));
      it = next;
    }
  }
  for (auto& waiter : expired) AnswerNothing(waiter);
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
    Released released;
    {
      std::lock_guard lock(mutex_);
      auto found = waiters_.find(candidate.key);
      // The poll may have been answered meanwhile (replaced, expired, evicted, gone, stopped).
      if (found == waiters_.end() || found->second.ticket != candidate.ticket) continue;
      released = Release(found);
    }
    if (released.hangUp) released.hangUp->Forget();
    released.answer(std::move(pending));
  }
}

void PushHub::Sweep() {
  const std::int64_t now = now_();
  storage_.Push().Sweep(now, now - settings_.deviceLifetimeSeconds, settings_.registrations);
}

}  // namespace kivora::server
