#pragma once
// Shared ownership of a backend request. A flow and the progress task that shows its transfer
// both read one request; it ends (the client forgets it, or aborts it while it still runs) when
// the last of them lets go, on whatever path that happens, a cancelled task included.

#include <memory>
#include <utility>

#include "platform/http.hpp"
#include "platform/task.hpp"

namespace kivora::app {

using SharedRequest = std::shared_ptr<const platform::Request>;

inline SharedRequest ShareRequest(platform::Request request) {
  return std::make_shared<const platform::Request>(std::move(request));
}

// `co_await Received(request)`: waits until the request is done and hands it back, owned.
class [[nodiscard]] Received {
 public:
  explicit Received(SharedRequest request)
      : request_(std::move(request)), wait_(request_->operator co_await()) {}
  explicit Received(platform::Request request) : Received(ShareRequest(std::move(request))) {}

  bool await_ready() const noexcept { return wait_.await_ready(); }
  void await_suspend(platform::Task::Handle handle) { wait_.await_suspend(handle); }
  SharedRequest await_resume() { return std::move(request_); }

 private:
  SharedRequest request_;
  // Declared after the request, so that it leaves the request's waiters before the request can go.
  platform::detail::CompletionAwaiter wait_;
};

}  // namespace kivora::app
