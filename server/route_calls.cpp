// How a session hands a request to the route threads and gets the answer back on its own I/O
// thread: the worker hand-over, the held requests of the deferred routes, and the watch for a
// client that hangs up while its request is held.

#include "server/http_engine_state.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <exception>

namespace kivora::server::http_engine {

// Runs work on a pool thread while the calling coroutine is suspended, then resumes it on the
// coroutine's own executor. An empty optional passes through as it is, and an exception thrown by
// work comes out of the caller's co_await.
asio::awaitable<std::optional<HttpResponse>> OnWorkers(asio::thread_pool& pool,
                                                       std::function<std::optional<HttpResponse>()> work) {
  using Result = std::optional<HttpResponse>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
      [&pool](auto handler, std::function<Result()> work) {
        // While the pool works, nothing is queued on the session's executor; the guard counts as
        // outstanding work there, so its loop does not run dry before the answer is posted.
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(
            pool, [handler = std::move(handler), work = std::move(work), guard = std::move(guard)]() mutable {
              Result response;
              std::exception_ptr error;
              try {
                response = work();
              } catch (...) {
                // Carried across as a value, because an exception leaving this function would end
                // up in the pool's thread and not in the session.
                error = std::current_exception();
              }
              // The handler resumes the coroutine, so it has to run on the session's executor and
              // not on this pool thread.
              auto executor = guard.get_executor();
              asio::post(executor,
                         [handler = std::move(handler), error, response = std::move(response)]() mutable {
                           handler(error, std::move(response));
                         });
            });
      },
      asio::use_awaitable, std::move(work));
}

// Until the route answers, the session is a suspended coroutine: no thread waits for it, only
// the work guard keeps its loop running.
asio::awaitable<HttpResponse> OnDeferred(asio::thread_pool& pool, const Route& route,
                                         const HttpRequest& request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpResponse)>(
      [&pool, &route, &request](auto handler) {
        using Handler = decltype(handler);
        // The one-shot answer of a deferred route, shared by the posted call and every copy of the
        // responder. Whichever comes first, an answer, an exception or the last owner letting go,
        // resumes the session.
        struct Pending {
          // The guard reads this->handler because the parameter has been moved from by then; the
          // member handler must stay declared before guard.
          Pending(Handler handler)
              : handler(std::move(handler)),
                guard(asio::make_work_guard(asio::get_associated_executor(this->handler))) {}
          ~Pending() {
            if (!done) Finish(nullptr, TextResponse(503, "Service unavailable"));
          }
          void Finish(std::exception_ptr error, HttpResponse response) {
            // The exchange lets one caller through, so a second answer, or an exception thrown
            // after answering, is dropped and the handler is never run twice.
            if (done.exchange(true)) return;
            auto executor = guard.get_executor();
            // The guard moves along with the handler, so a responder kept after answering no
            // longer holds the loop open.
            asio::post(executor,
                       [handler = std::move(handler), error, response = std::move(response),
                        guard = std::move(guard)]() mutable { handler(error, std::move(response)); });
          }
          Handler handler;
          asio::executor_work_guard<asio::associated_executor_t<Handler>> guard;
          std::atomic<bool> done{false};
        };
        // Shared because std::function needs a copyable callable, while the coroutine's handler
        // can only be moved.
        auto pending = std::make_shared<Pending>(std::move(handler));
        asio::post(pool, [pending, &route, &request]() mutable {
          try {
            route.deferred(
                request, [pending](HttpResponse response) { pending->Finish(nullptr, std::move(response)); });
          } catch (...) {
            pending->Finish(std::current_exception(), HttpResponse{});
          }
        });
      },
      asio::use_awaitable);
}

// Waits once for the socket to become readable, which happens for new bytes as well as for a
// close, then peeks to tell the two apart.
void WatchForHangUp(const std::shared_ptr<Connection>& connection, std::shared_ptr<ClientHangUp> hangUp) {
  auto& socket = connection->stream.socket();
  socket.async_wait(tcp::socket::wait_read, [connection, hangUp](const boost::system::error_code& error) {
    auto& socket = connection->stream.socket();
    if (error) {
      // A wait cancelled on a socket that is still open says nothing about the client; a closed
      // one counts as a hang-up.
      if (!socket.is_open()) hangUp->Signal();
      return;
    }
    char byte = 0;
    // MSG_PEEK leaves the byte for the session's next read, and MSG_DONTWAIT keeps the I/O thread
    // from blocking.
    ssize_t peeked = recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Zero bytes means the client closed its side; errors other than these three mean a broken
    // connection.
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      hangUp->Signal();
    } else if (peeked < 0) {
      // Woken without data, so wait again. When a byte is there the watch ends instead: left
      // unread, it would complete each new wait at once.
      WatchForHangUp(connection, hangUp);
    }
  });
}

}  // namespace kivora::server::http_engine
