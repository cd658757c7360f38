#pragma once
// Step-wise tasks as C++20 coroutines.
//
// A Task owns its coroutine frame. The Scheduler keeps every started task, resumes it when its
// wait is over, and destroys it when it ends or when its owner cancels it. Awaitables only record
// what the task waits for in its promise; the frame loop (Runtime::Frame) drains them. A wait on
// a Completion (a request finishing) is ended by whoever completes it, which marks the task ready.

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kivora::platform {

class Scheduler;

// Woken: the task waits on a Completion, which sets `woken` when it is over.
enum class WaitKind { None, NextFrame, Seconds, Until, Woken, EndOfFrame };

class [[nodiscard]] Task {
 public:
  struct promise_type {
    Scheduler* scheduler = nullptr;
    WaitKind wait = WaitKind::None;
    double deadline = 0;          // for Seconds: virtual time at which the wait is over
    std::uint64_t waitFrame = 0;  // the frame in which the wait began
    std::function<bool()> until;  // for Until: true once the wait is over
    bool woken = false;           // for Woken: set when the Completion ended the wait

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    // Suspended at first so that the scheduler can adopt the task before its first step runs.
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept;
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  bool Done() const { return !handle_ || handle_.done(); }
  Handle Release() { return std::exchange(handle_, {}); }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

namespace detail {
// Shared by every awaitable: records the wait in the promise of the awaiting task.
template <WaitKind Kind>
struct WaitAwaiter {
  double seconds = 0;
  std::function<bool()> until;
  bool await_ready() const noexcept { return Kind == WaitKind::Until && until && until(); }
  void await_suspend(Task::Handle handle);
  void await_resume() const noexcept {}
};
}  // namespace detail

// `co_await Seconds(s)`: resumes in the first frame whose time has reached now + s. Seconds(0)
// resumes in the next frame, like NextFrame().
inline detail::WaitAwaiter<WaitKind::Seconds> Seconds(double s) { return {s, {}}; }
// `co_await NextFrame()`: resumes in the task step of the next frame.
inline detail::WaitAwaiter<WaitKind::NextFrame> NextFrame() { return {}; }
// `co_await EndOfFrame()`: resumes after this frame's render step.
inline detail::WaitAwaiter<WaitKind::EndOfFrame> EndOfFrame() { return {}; }
// `co_await Until(pred)`: resumes in the task step of the first later frame in which pred() holds;
// does not suspend at all when it holds already.
inline detail::WaitAwaiter<WaitKind::Until> Until(std::function<bool()> pred) { return {0, std::move(pred)}; }

class Completion;

namespace detail {
// `co_await completion`: joins the completion's waiters when the task suspends and leaves them
// when the task's frame goes first (a cancelled task), so neither side keeps a dangling pointer.
// Made in place by co_await and never moved: the completion holds its address.
class CompletionAwaiter {
 public:
  explicit CompletionAwaiter(Completion* completion) : completion_(completion) {}
  CompletionAwaiter(const CompletionAwaiter&) = delete;
  CompletionAwaiter& operator=(const CompletionAwaiter&) = delete;
  ~CompletionAwaiter();

  bool await_ready() const noexcept;
  void await_suspend(Task::Handle handle);
  void await_resume() const noexcept {}

 private:
  friend class platform::Completion;
  void Wake();

  Completion* completion_;  // null: nothing to wait for
  Task::Handle waiting_;    // set while on the completion's list
};
}  // namespace detail

// Something that happens once, such as a request finishing, that tasks wait for with
// `co_await completion` (no suspension once it is done). Complete() marks every waiting task
// ready; they resume in the scheduler's next task step, never inside Complete(). A Completion
// destroyed before it completed ends its waiters' waits the same way: nothing is left waiting
// on what is gone.
class Completion {
 public:
  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { WakeAll(); }

  void Complete() {
    done_ = true;
    WakeAll();
  }
  bool Done() const { return done_; }
  detail::CompletionAwaiter operator co_await() { return detail::CompletionAwaiter(this); }

 private:
  friend class detail::CompletionAwaiter;
  void WakeAll();

  bool done_ = false;
  std::vector<detail::CompletionAwaiter*> waiters_;
};

// Single-threaded. Tasks are tagged with an owner (a component); CancelOwner ends all of them.
class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();

  // Adopts the task and runs it at once up to its first wait. A task started in a group (any
  // address that names it) can also be ended with that group, apart from its owner's other tasks.
  void Start(Task task, const void* owner, const void* group = nullptr);
  // Ends every task of the owner; their frames are destroyed once no task is running.
  void CancelOwner(const void* owner);
  // Ends every task of the group, in the same way.
  void CancelGroup(const void* group);

  // The frame loop's two task steps.
  void ResumeReady();
  void ResumeEndOfFrame();
  // Called by the frame loop before a frame's steps run.
  void BeginFrame(std::uint64_t frame, double now) {
    frame_ = frame;
    now_ = now;
  }

  double Now() const { return now_; }
  std::uint64_t Frame() const { return frame_; }
  std::size_t Count() const;
  // True while some task waits on a condition (Until) or on a Completion (a request), counting
  // one whose Completion is done but that has not resumed yet.
  bool AnyUntilPending() const;
  // Earliest deadline of a Seconds wait, or a negative number when there is none.
  double NextDeadline() const;
  bool AnyFrameWaiter() const;

 private:
  struct Entry {
    Task::Handle handle;
    const void* owner = nullptr;
    const void* group = nullptr;
    std::uint64_t sequence = 0;
    bool cancelled = false;
  };
  void Resume(Entry& entry);
  void Sweep();

  std::vector<std::unique_ptr<Entry>> entries_;
  std::uint64_t frame_ = 0;
  double now_ = 0;
  std::uint64_t nextSequence_ = 0;
  int running_ = 0;
};

template <WaitKind Kind>
void detail::WaitAwaiter<Kind>::await_suspend(Task::Handle handle) {
  auto& promise = handle.promise();
  promise.wait = Kind;
  promise.waitFrame = promise.scheduler->Frame();
  promise.deadline = promise.scheduler->Now() + seconds;
  promise.until = std::move(until);
}

inline bool detail::CompletionAwaiter::await_ready() const noexcept {
  return !completion_ || completion_->Done();
}

}  // namespace kivora::platform
