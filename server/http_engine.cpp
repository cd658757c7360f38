/*
 * Runs the server's event loops, one thread each, and controls how they start and stop. Bind opens
 * the acceptor and queues Accept on the first loop; Run then drives the loops. Accept places
 * sockets on the loops in turn, admits them to the connection table and spawns a Serve session for
 * each one admitted. The stopping calls work through that table: evicting a connection posts a
 * Close to its own loop. Run must have returned before the engine is destroyed, because the loops
 * are destroyed with it.
 */
#include "server/http_engine.hpp"

#include "server/http_engine_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace kivora::server {
namespace http_engine {

// Runs on the connection's own loop, as the stream is not safe to use from two threads. Closing
// cancels pending operations, which wakes a suspended session with an error. A failed shutdown is
// ignored because the peer may already be gone.
void Connection::Close() {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  // An unknown or unlimited limit counts as 1048576, so callers can do arithmetic on it.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

HttpResponse TextResponse(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.SetBody(std::move(text), "text/plain; charset=utf-8");
  return response;
}

}  // namespace http_engine

namespace {

using namespace http_engine;
using boost::system::error_code;

std::size_t ConnectionCap(std::size_t wanted) {
  std::size_t files = OpenFileLimit();
  // With 1024 files the room is 1024 - 256 = 768. At 512 or fewer, subtracting the reserve would
  // leave little or nothing, so half is used: 400 files give 200.
  std::size_t room = files > 2 * kReservedFiles ? files - kReservedFiles : files / 2;
  return std::max<std::size_t>(1, std::min(wanted, room));
}

}  // namespace

HttpEngine::Engine::Engine(const Router& router, const HttpLimits& limits, AccessLog* accessLog,
                           std::function<void(const std::string&)> notice)
    : router(router),
      limits(limits),
      accessLog(accessLog),
      notice(std::move(notice)),
      table(ConnectionCap(limits.maxConnections), limits.maxConnectionsPerAddress),
      bodies(limits.maxBodyBytesInFlight),
      workers(std::max(1u, limits.workerThreads)),
      pictureWorkers(std::max(1u, limits.pictureThreads)) {
  // Zero I/O threads means one per hardware thread; hardware_concurrency may itself return 0,
  // hence the minimum of one.
  unsigned threads = limits.ioThreads ? limits.ioThreads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    // The guard keeps a loop's run() from returning while it has no connections.
    guards.emplace_back(contexts.back()->get_executor());
  }
  acceptor.emplace(*contexts[0]);
}

// The pools are joined first, since route work still running may resume a session on a loop, which
// must exist until then.
HttpEngine::Engine::~Engine() {
  workers.join();
  pictureWorkers.join();
  guards.clear();
  // Sessions still suspended are destroyed with their loops, before the table they are in.
  acceptor.reset();
  contexts.clear();
}

asio::awaitable<void> HttpEngine::Engine::Accept() {
  asio::steady_timer pause(*contexts[0]);
  while (acceptor->is_open()) {
    auto& context = *contexts[nextContext];
    nextContext = (nextContext + 1) % contexts.size();
    // The socket is built on the chosen loop, so its session stays there although the acceptor
    // runs on the first loop.
    tcp::socket socket(context);
    error_code error;
    co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      // Out of descriptors or buffers: wait a moment instead of spinning on the error.
      pause.expires_after(std::chrono::milliseconds(50));
      // The wait's own error needs no check, because the loop condition tests whether the acceptor
      // is still open.
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    // This fails when the client has already disconnected; the socket is then dropped without
    // entering the table.
    auto endpoint = socket.remote_endpoint(error);
    if (error) continue;
    socket.set_option(tcp::no_delay(true), error);
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->address = endpoint.address().to_string();
    connection->fromProxy = limits.trustedProxies.Trusts(connection->address);
    auto executor = connection->stream.get_executor();
    std::weak_ptr<Connection> weak = connection;
    const auto origin =
        connection->fromProxy ? ConnectionTable::Origin::Proxy : ConnectionTable::Origin::Client;
    // Eviction can come from another thread, so the callback only posts the close to the
    // connection's executor. The weak pointer leaves ownership with the session: if that has
    // ended, nothing happens.
    bool admitted = table.Admit(connection->ticket, connection->address, origin, [weak, executor] {
      asio::post(executor, [weak] {
        if (auto open = weak.lock()) open->Close();
      });
    });
    // Checked after admission: a Stop() that ran before it has either evicted this
    // connection or set the flag seen here.
    if (!admitted || stopping) {
      connection->Close();
      continue;
    }
    // The executor was copied out earlier, so moving the connection in the same call does not
    // affect it.
    asio::co_spawn(executor, Serve(std::move(connection)), asio::detached);
  }
}

HttpEngine::HttpEngine(const Router& router, const HttpLimits& limits, AccessLog* accessLog,
                       std::function<void(const std::string&)> notice)
    : engine_(std::make_unique<Engine>(router, limits, accessLog, std::move(notice))) {}

HttpEngine::~HttpEngine() = default;

int HttpEngine::Bind(const std::string& host, int port) {
  error_code error;
  auto address = asio::ip::make_address(host, error);
  if (error) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = *engine_->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if the previous ones succeeded, so the exception below reports the first
  // failure.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                             error.message());
  }
  // This only queues the accept loop; no connection is accepted until Run() drives the first
  // context.
  asio::co_spawn(*engine_->contexts[0], engine_->Accept(), asio::detached);
  return acceptor.local_endpoint().port();
}

void HttpEngine::Run() {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < engine_->contexts.size(); ++i) {
    threads.emplace_back([context = engine_->contexts[i].get()] { context->run(); });
  }
  // The calling thread serves the first loop itself, so Run() blocks here even with a single I/O
  // thread.
  engine_->contexts[0]->run();
  for (auto& thread : threads) thread.join();
  // Every request is answered and logged: the lines still held go out before Run() returns.
  if (engine_->accessLog) engine_->accessLog->Flush();
}

void HttpEngine::StopAccepting() {
  // Only the first call goes on, so Stop() may follow an earlier graceful stop.
  if (engine_->stopping.exchange(true)) return;
  // The acceptor is closed on its own loop, where Accept may be waiting on it; the pending accept
  // then ends with operation_aborted.
  asio::post(*engine_->contexts[0], [engine = engine_.get()] {
    error_code ignored;
    engine->acceptor->close(ignored);
  });
  engine_->table.EvictIn(ConnectionTable::State::Idle);
}

// Polls every 10 ms. The count is checked before the deadline, so an empty table gives true even
// when the deadline has passed.
bool HttpEngine::AwaitClosed(Clock::time_point deadline) {
  while (engine_->table.Open() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A connection that went idle after its answer just as the stop began.
    engine_->table.EvictIn(ConnectionTable::State::Idle);
  }
  return true;
}

void HttpEngine::Stop() {
  if (engine_->stopped.exchange(true)) return;
  // Setting the stopping flag before EvictAll leaves no gap: a connection admitted after the
  // eviction sees the flag in Accept and is closed there.
  StopAccepting();
  engine_->table.EvictAll();
  // Each loop returns once its last connection is gone.
  for (auto& guard : engine_->guards) guard.reset();
}

std::size_t HttpEngine::OpenConnections() const { return engine_->table.Open(); }

std::size_t HttpEngine::ConnectionsIn(ConnectionTable::State state) const {
  return engine_->table.Count(state);
}

// Call this before building an HttpEngine, whose constructor reads the limit to set its connection
// cap. A failed setrlimit is not reported as such; the limit is read again, so the result is the
// one in force.
std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return OpenFileLimit();
}

}  // namespace kivora::server
