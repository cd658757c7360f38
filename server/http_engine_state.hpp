#pragma once
// What the units of the HTTP engine share: the engine's state, one connection, and the calls
// each unit offers the others. Only the engine's own units include this; it keeps Beast's HTTP
// templates out, so that each unit compiles only the part it uses.

#include "server/body_budget.hpp"
#include "server/client_hang_up.hpp"
#include "server/connection_table.hpp"
#include "server/http_engine.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server::http_engine {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One accepted connection. Owned by its session; the table reaches it only through a weak
// pointer, to close it from another thread.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  void Close();

  beast::tcp_stream stream;
  std::string address;
  // A trusted proxy: each request names its client in kForwardedClientHeader.
  bool fromProxy = false;
  ConnectionTable::Ticket ticket;
  // The head of the answer being written; kept between requests so that its memory is reused.
  std::string responseHead;
};

// Descriptors kept free for the database, the mail outbox and the log.
constexpr std::size_t kReservedFiles = 256;

std::size_t OpenFileLimit();

HttpResponse TextResponse(int status, std::string text);

// The route calls (route_calls.cpp). Each resumes the awaiting session on its own I/O thread.
// Runs `work` on `pool`; the work guard keeps the session's loop running meanwhile.
asio::awaitable<std::optional<HttpResponse>> OnWorkers(asio::thread_pool& pool,
                                                       std::function<std::optional<HttpResponse>()> work);
// Runs a deferred route's handler on `pool`; the session waits, suspended, until the route
// answers, from whatever thread and however late. A responder dropped unanswered answers 503.
asio::awaitable<HttpResponse> OnDeferred(asio::thread_pool& pool, const Route& route,
                                         const HttpRequest& request);
// Watches a connection whose request a deferred route holds, and signals `hangUp` when the
// client closes or resets its end, or the connection is closed to make room. Bytes that arrive
// instead (a pipelined request) are left for the session, and the watch ends. Cancelling the
// socket's operations ends the watch without a signal.
void WatchForHangUp(const std::shared_ptr<Connection>& connection, std::shared_ptr<ClientHangUp> hangUp);

}  // namespace kivora::server::http_engine

namespace kivora::server {

struct HttpEngine::Engine {
  using Connection = http_engine::Connection;

  Engine(const Router& router, const HttpLimits& limits, AccessLog* accessLog,
         std::function<void(const std::string&)> notice);
  ~Engine();

  // http_engine.cpp: the accept loop, which admits each connection to the table.
  boost::asio::awaitable<void> Accept();
  // request_reader.cpp: one connection's requests, one after another, each held to the limits.
  boost::asio::awaitable<void> Serve(std::shared_ptr<Connection> connection);
  // response_writer.cpp.
  boost::asio::awaitable<void> Write(Connection& connection, const HttpResponse& response, bool headOnly,
                                     bool keepAlive);
  // Tells a client that waits for it before sending a body to go on; false when it is gone.
  boost::asio::awaitable<bool> Continue(Connection& connection);
  // Answers a request that is refused before its route runs, and closes the connection: the
  // rest of what the client sends is not read.
  boost::asio::awaitable<void> Refuse(Connection& connection, int status, std::string text,
                                      std::string_view method, std::string_view path);
  boost::asio::awaitable<void> Refuse(Connection& connection, const HttpResponse& response,
                                      std::string_view method, std::string_view path);
  boost::asio::awaitable<void> Linger(Connection& connection);
  void Log(std::string_view method, std::string_view path, int status, http_engine::Clock::time_point start) {
    if (accessLog) accessLog->Write(method, path, status, http_engine::Clock::now() - start);
  }

  const Router& router;
  const HttpLimits limits;
  AccessLog* accessLog;
  std::function<void(const std::string&)> notice;
  ConnectionTable table;
  BodyBudget bodies;
  boost::asio::thread_pool workers;
  boost::asio::thread_pool pictureWorkers;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  std::optional<http_engine::tcp::acceptor> acceptor;
  std::atomic<bool> stopping{false};
  std::atomic<bool> stopped{false};
  std::size_t nextContext = 0;
};

}  // namespace kivora::server
