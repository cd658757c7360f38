#include "platform/task.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace kivora::platform {

namespace {
constexpr double kTimeEpsilon = 1e-9;
}

void Task::promise_type::unhandled_exception() noexcept {
  // Tasks report failures through the log, never by throwing; an exception escaping a task is a
  // programming error that must not be swallowed silently.
  std::fputs("kivora: an exception escaped a task\n", stderr);
  std::terminate();
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

Task::~Task() {
  if (handle_) handle_.destroy();
}

detail::CompletionAwaiter::~CompletionAwaiter() {
  // A task destroyed while it waits leaves the list, so that completing later touches no freed
  // frame.
  if (waiting_ && completion_) std::erase(completion_->waiters_, this);
}

void detail::CompletionAwaiter::await_suspend(Task::Handle handle) {
  auto& promise = handle.promise();
  promise.wait = WaitKind::Woken;
  promise.waitFrame = promise.scheduler->Frame();
  promise.woken = false;
  waiting_ = handle;
  completion_->waiters_.push_back(this);
}

void detail::CompletionAwaiter::Wake() {
  waiting_.promise().woken = true;
  waiting_ = {};
  completion_ = nullptr;
}

void Completion::WakeAll() {
  for (detail::CompletionAwaiter* waiter : std::exchange(waiters_, {})) waiter->Wake();
}

Scheduler::~Scheduler() {
  for (auto& entry : entries_) {
    if (entry->handle) entry->handle.destroy();
  }
}

void Scheduler::Start(Task task, const void* owner, const void* group) {
  Task::Handle handle = task.Release();
  if (!handle) return;
  handle.promise().scheduler = this;
  auto entry = std::make_unique<Entry>();
  entry->handle = handle;
  entry->owner = owner;
  entry->group = group;
  entry->sequence = nextSequence_++;
  Entry& ref = *entry;
  entries_.push_back(std::move(entry));
  Resume(ref);
  Sweep();
}

void Scheduler::CancelOwner(const void* owner) {
  for (auto& entry : entries_) {
    if (entry->owner == owner) entry->cancelled = true;
  }
  Sweep();
}

void Scheduler::CancelGroup(const void* group) {
  if (!group) return;
  for (auto& entry : entries_) {
    if (entry->group == group) entry->cancelled = true;
  }
  Sweep();
}

void Scheduler::Resume(Entry& entry) {
  auto& promise = entry.handle.promise();
  promise.wait = WaitKind::None;
  promise.until = nullptr;
  promise.woken = false;
  ++running_;
  entry.handle.resume();
  --running_;
}

void Scheduler::Sweep() {
  // A running task may have cancelled itself or its siblings; their frames go only once no task
  // is on the stack.
  if (running_ > 0) return;
  std::erase_if(entries_, [](const std::unique_ptr<Entry>& entry) {
    if (entry->cancelled || entry->handle.done()) {
      entry->handle.destroy();
      return true;
    }
    return false;
  });
}

void Scheduler::ResumeReady() {
  // Waits that began in this frame are left for the next one, so tasks started during this step
  // never run twice in one frame. Entries are addressed by pointer: tasks may start more tasks.
  std::vector<Entry*> nextFrame;
  std::vector<Entry*> timers;
  for (auto& entry : entries_) {
    const auto& promise = entry->handle.promise();
    if (entry->cancelled || entry->handle.done() || promise.waitFrame >= frame_) continue;
    if (promise.wait == WaitKind::NextFrame) nextFrame.push_back(entry.get());
    if (promise.wait == WaitKind::Seconds) timers.push_back(entry.get());
  }
  std::stable_sort(timers.begin(), timers.end(), [](const Entry* a, const Entry* b) {
    return a->handle.promise().deadline < b->handle.promise().deadline;
  });

  auto resumeIf = [this](Entry* entry, auto&& ready) {
    if (entry->cancelled || entry->handle.done()) return;
    const auto& promise = entry->handle.promise();
    if (promise.waitFrame >= frame_ || !ready(promise)) return;
    Resume(*entry);
  };
  for (Entry* entry : nextFrame) {
    resumeIf(entry, [](const auto& p) { return p.wait == WaitKind::NextFrame; });
  }
  for (Entry* entry : timers) {
    resumeIf(entry, [this](const auto& p) {
      return p.wait == WaitKind::Seconds && p.deadline <= now_ + kTimeEpsilon;
    });
  }
  // Conditions and completions last, in the order the tasks started: a request the client
  // reported finished in this frame's poll resumes its task here.
  std::vector<Entry*> conditions;
  for (auto& entry : entries_) {
    const WaitKind wait = entry->handle.promise().wait;
    if (!entry->cancelled && !entry->handle.done() && (wait == WaitKind::Until || wait == WaitKind::Woken)) {
      conditions.push_back(entry.get());
    }
  }
  for (Entry* entry : conditions) {
    resumeIf(entry, [](const auto& p) {
      return (p.wait == WaitKind::Until && p.until()) || (p.wait == WaitKind::Woken && p.woken);
    });
  }
  Sweep();
}

void Scheduler::ResumeEndOfFrame() {
  std::vector<Entry*> waiters;
  for (auto& entry : entries_) {
    if (!entry->cancelled && !entry->handle.done() && entry->handle.promise().wait == WaitKind::EndOfFrame) {
      waiters.push_back(entry.get());
    }
  }
  for (Entry* entry : waiters) {
    if (!entry->cancelled && entry->handle.promise().wait == WaitKind::EndOfFrame) Resume(*entry);
  }
  Sweep();
}

std::size_t Scheduler::Count() const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) {
    return !entry->cancelled && !entry->handle.done();
  }));
}

bool Scheduler::AnyUntilPending() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) {
    const WaitKind wait = entry->handle.promise().wait;
    return !entry->cancelled && !entry->handle.done() && (wait == WaitKind::Until || wait == WaitKind::Woken);
  });
}

double Scheduler::NextDeadline() const {
  double best = -1;
  for (const auto& entry : entries_) {
    const auto& promise = entry->handle.promise();
    if (entry->cancelled || entry->handle.done() || promise.wait != WaitKind::Seconds) continue;
    if (best < 0 || promise.deadline < best) best = promise.deadline;
  }
  return best;
}

bool Scheduler::AnyFrameWaiter() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) {
    auto wait = entry->handle.promise().wait;
    return !entry->cancelled && !entry->handle.done() &&
           (wait == WaitKind::NextFrame || wait == WaitKind::EndOfFrame);
  });
}

}  // namespace kivora::platform
