#include "server/http_engine.hpp"

#include "server/body_budget.hpp"
#include "server/client_hang_up.hpp"
#include "server/connection_table.hpp"
#include "server/percent_decoding.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// [SECTION] limits and helpers
// [SECTION] the connection and its session
// [SECTION] accepting, running, stopping

namespace kivora::server {
namespace {

// [SECTION] limits and helpers

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

// A client still sending after an early reply (a refused head or body) is read and dropped for
// this long, or this much, so that it sees the reply rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4u << 20;
// Descriptors kept free for the database, the mail outbox and the log.
constexpr std::size_t kReservedFiles = 256;
// Bytes asked of the socket for the first read of a request.
constexpr std::size_t kFirstRead = 4096;
// A connection's read buffer, which a body passes through, is given back past this between
// requests, so that an idle connection holds no more than a head's worth.
constexpr std::size_t kKeptReadBuffer = 16 * 1024;

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t ConnectionCap(std::size_t wanted) {
  std::size_t files = OpenFileLimit();
  std::size_t room = files > 2 * kReservedFiles ? files - kReservedFiles : files / 2;
  return std::max<std::size_t>(1, std::min(wanted, room));
}

// The request target's path as sent, without a scheme and host or the query.
std::string_view TargetPath(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.substr(0, scheme.size()) == scheme) {
      std::size_t slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return target.substr(0, target.find('?'));
}

// The request target's path, percent-decoded; nothing for a target that is not a path or
// carries a broken escape. "+" stays itself in a path.
std::optional<std::string> DecodedPath(std::string_view target) {
  target = TargetPath(target);
  if (target.empty() || target.front() != '/') return std::nullopt;
  return PercentDecoded(target, PercentDecoding::Path);
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

HttpResponse TextResponse(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.SetBody(std::move(text), "text/plain; charset=utf-8");
  return response;
}

// Runs `function` on the worker pool and resumes the awaiting session on its own I/O thread.
// The work guard keeps that thread's loop running while the route works.
template <typename Result = HttpResponse, typename Function>
auto OnWorkers(asio::thread_pool& pool, Function function) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
      [&pool](auto handler, Function work) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(
            pool, [handler = std::move(handler), work = std::move(work), guard = std::move(guard)]() mutable {
              Result response{};
              std::exception_ptr error;
              try {
                response = work();
              } catch (...) {
                error = std::current_exception();
              }
              auto executor = guard.get_executor();
              asio::post(executor,
                         [handler = std::move(handler), error, response = std::move(response)]() mutable {
                           handler(error, std::move(response));
                         });
            });
      },
      asio::use_awaitable, std::move(function));
}

// Runs a deferred route's handler on the worker pool and resumes the awaiting session on its own
// I/O thread once the route answers, from whatever thread and however late. Until then the
// session is a suspended coroutine: no thread waits for it, only the work guard keeps its loop
// running. A responder dropped unanswered answers 503, so no session is left suspended.
auto OnDeferred(asio::thread_pool& pool, const Route* route, const HttpRequest& request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpResponse)>(
      [&pool, route, &request](auto handler) {
        using Handler = decltype(handler);
        struct Pending {
          Pending(Handler handler)
              : handler(std::move(handler)),
                guard(asio::make_work_guard(asio::get_associated_executor(this->handler))) {}
          ~Pending() {
            if (!done) Finish(nullptr, TextResponse(503, "Service unavailable"));
          }
          void Finish(std::exception_ptr error, HttpResponse response) {
            if (done.exchange(true)) return;
            auto executor = guard.get_executor();
            asio::post(executor,
                       [handler = std::move(handler), error, response = std::move(response),
                        guard = std::move(guard)]() mutable { handler(error, std::move(response)); });
          }
          Handler handler;
          asio::executor_work_guard<asio::associated_executor_t<Handler>> guard;
          std::atomic<bool> done{false};
        };
        auto pending = std::make_shared<Pending>(std::move(handler));
        asio::post(pool, [pending, route, &request]() mutable {
          try {
            route->deferred(
                request, [pending](HttpResponse response) { pending->Finish(nullptr, std::move(response)); });
          } catch (...) {
            pending->Finish(std::current_exception(), HttpResponse{});
          }
        });
      },
      asio::use_awaitable);
}

// What a head check leaves: the refusal, when there is one.
using HeadVerdict = std::optional<HttpResponse>;

// The request as the route sees it, without its body.
template <typename Head>
// The request a route sees, with at most the first `fieldCount` fields of the head.
HttpRequest RequestOf(const Head& head, std::string method, std::string path, std::string client,
                      std::size_t fieldCount) {
  HttpRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  if (auto target = std::string_view(head.target()); target.find('?') != std::string_view::npos) {
    request.query = std::string(target.substr(target.find('?') + 1));
  }
  request.clientAddress = std::move(client);
  request.headers.reserve(fieldCount);
  for (const auto& field : head) {
    if (request.headers.size() == fieldCount) break;
    request.headers.emplace_back(field.name_string(), field.value());
  }
  return request;
}

// One accepted connection. Owned by its session; the table reaches it only through a weak
// pointer, to close it from another thread.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  void Close() {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

  beast::tcp_stream stream;
  std::string address;
  // A trusted proxy: each request names its client in kForwardedClientHeader.
  bool fromProxy = false;
  ConnectionTable::Ticket ticket;
};

// Watches a connection whose request a deferred route holds, and signals `hangUp` when the
// client closes or resets its end, or the connection is closed to make room. Bytes that arrive
// instead (a pipelined request) are left for the session, and the watch ends. Cancelling the
// socket's operations ends the watch without a signal.
void WatchForHangUp(const std::shared_ptr<Connection>& connection, std::shared_ptr<ClientHangUp> hangUp) {
  auto& socket = connection->stream.socket();
  socket.async_wait(tcp::socket::wait_read, [connection, hangUp](const error_code& error) {
    auto& socket = connection->stream.socket();
    if (error) {
      if (!socket.is_open()) hangUp->Signal();
      return;
    }
    char byte = 0;
    ssize_t peeked = recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      hangUp->Signal();
    } else if (peeked < 0) {
      WatchForHangUp(connection, hangUp);
    }
  });
}

// The client a request comes from: the peer itself, or for a trusted proxy the one address it
// forwarded. A request without exactly one well-formed forwarded address keeps the proxy's.
template <typename Head>
std::string ClientOf(const Connection& connection, const Head& head) {
  if (!connection.fromProxy || head.count(kForwardedClientHeader) != 1) return connection.address;
  return TrustedProxies::ForwardedClient(head[kForwardedClientHeader]).value_or(connection.address);
}

}  // namespace

struct HttpEngine::Engine {
  Engine(const Router& router, const HttpLimits& limits, AccessLog* accessLog,
         std::function<void(const std::string&)> notice)
      : router(router),
        limits(limits),
        accessLog(accessLog),
        notice(std::move(notice)),
        table(ConnectionCap(limits.maxConnections), limits.maxConnectionsPerAddress),
        bodies(limits.maxBodyBytesInFlight),
        workers(std::max(1u, limits.workerThreads)),
        pictureWorkers(std::max(1u, limits.pictureThreads)) {
    unsigned threads =
        limits.ioThreads ? limits.ioThreads : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(contexts.back()->get_executor());
    }
    acceptor.emplace(*contexts[0]);
  }

  ~Engine() {
    workers.join();
    pictureWorkers.join();
    guards.clear();
    // Sessions still suspended are destroyed with their loops, before the table they are in.
    acceptor.reset();
    contexts.clear();
  }

  asio::awaitable<void> Accept();
  asio::awaitable<void> Serve(std::shared_ptr<Connection> connection);
  asio::awaitable<void> Write(Connection& connection, const HttpResponse& response, bool headOnly,
                              bool keepAlive);
  asio::awaitable<void> Refuse(Connection& connection, int status, std::string text, std::string_view method,
                               std::string_view path);
  asio::awaitable<void> Refuse(Connection& connection, const HttpResponse& response, std::string_view method,
                               std::string_view path);
  asio::awaitable<void> Linger(Connection& connection);
  void Log(std::string_view method, std::string_view path, int status, Clock::time_point start) {
    if (accessLog) accessLog->Write(method, path, status, Clock::now() - start);
  }

  const Router& router;
  const HttpLimits limits;
  AccessLog* accessLog;
  std::function<void(const std::string&)> notice;
  ConnectionTable table;
  BodyBudget bodies;
  asio::thread_pool workers;
  asio::thread_pool pictureWorkers;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::optional<tcp::acceptor> acceptor;
  std::atomic<bool> stopping{false};
  std::atomic<bool> stopped{false};
  std::size_t nextContext = 0;
};

// [SECTION] the connection and its session

asio::awaitable<void> HttpEngine::Engine::Write(Connection& connection, const HttpResponse& response,
                                                bool headOnly, bool keepAlive) {
  http::response<http::span_body<const char>> message{static_cast<http::status>(response.status), 11};
  for (const auto& [name, value] : response.Headers()) message.set(name, value);
  std::string_view body = response.Body();
  if (StatusHasBody(response.status)) {
    if (!response.ContentType().empty()) message.set(http::field::content_type, response.ContentType());
    message.content_length(body.size());
    if (!headOnly) message.body() = {body.data(), body.size()};
  }
  message.keep_alive(keepAlive);
  connection.stream.expires_after(limits.writeTimeout);
  error_code error;
  co_await http::async_write(connection.stream, message, asio::redirect_error(asio::use_awaitable, error));
  if (error) connection.Close();
}

asio::awaitable<void> HttpEngine::Engine::Linger(Connection& connection) {
  error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection.stream.expires_after(kLingerTime);
  std::vector<char> drop(16 * 1024);
  std::size_t dropped = 0;
  while (dropped < kLingerBytes) {
    error_code error;
    dropped += co_await connection.stream.async_read_some(asio::buffer(drop),
                                                          asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
  }
  connection.Close();
}

// Answers a request that is refused before its route runs, and closes the connection: the
// rest of what the client sends is not read.
asio::awaitable<void> HttpEngine::Engine::Refuse(Connection& connection, int status, std::string text,
                                                 std::string_view method, std::string_view path) {
  co_await Refuse(connection, TextResponse(status, std::move(text)), method, path);
}

asio::awaitable<void> HttpEngine::Engine::Refuse(Connection& connection, const HttpResponse& response,
                                                 std::string_view method, std::string_view path) {
  auto start = Clock::now();
  co_await Write(connection, response, false, false);
  Log(method.empty() ? "-" : method, path.empty() ? "-" : path, response.status, start);
  co_await Linger(connection);
}

asio::awaitable<void> HttpEngine::Engine::Serve(std::shared_ptr<Connection> connection) {
  auto& stream = connection->stream;
  beast::flat_buffer buffer(64 * 1024);
  bool fresh = true;
  while (!stopping) {
    // Idle until the first byte of a request: the connection may be closed to make room.
    connection->ticket.Set(ConnectionTable::State::Idle);
    if (buffer.size() == 0 && buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
    if (buffer.size() == 0) {
      stream.expires_after(fresh ? limits.headTimeout : limits.keepAliveTimeout);
      error_code error;
      std::size_t n = co_await stream.async_read_some(buffer.prepare(kFirstRead),
                                                      asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      buffer.commit(n);
    }
    connection->ticket.Set(ConnectionTable::State::ReadingHead);
    // The whole head within one time-out, however slowly its lines come.
    if (!fresh) stream.expires_after(limits.headTimeout);
    fresh = false;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    // The body limit depends on the route, known once the head is read.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code error;
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, error));
    if (error == http::error::header_limit) {
      co_return co_await Refuse(*connection, 431, "Request head too large", "", "");
    }
    if (error == beast::error::timeout || error == http::error::end_of_stream || error == asio::error::eof ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset) {
      co_return;  // gone, closed to make room, or too slow: there is nobody to answer
    }
    if (error) co_return co_await Refuse(*connection, 400, "Bad request", "", "");

    auto& head = parser.get();
    const std::string method(head.method_string());
    auto path = DecodedPath(head.target());
    // The log shows the path as it was sent, not as decoded.
    const std::string logged(TargetPath(head.target()));
    if (!path) co_return co_await Refuse(*connection, 400, "Bad request target", method, logged);
    const auto headFields = static_cast<std::size_t>(std::distance(head.begin(), head.end()));
    if (headFields > limits.maxHeaderCount) {
      co_return co_await Refuse(*connection, 431, "Too many header fields", method, logged);
    }
    // Chunked is the one transfer coding read. Under any other, or more than chunked alone, the
    // body would be taken for plain bytes, or for the next request when chunked is missing.
    if (auto codings = head.count(http::field::transfer_encoding);
        codings > 1 ||
        (codings == 1 && !beast::iequals(Trim(head[http::field::transfer_encoding]), "chunked"))) {
      co_return co_await Refuse(*connection, 501, "Transfer coding not implemented", method, logged);
    }
    std::string client = ClientOf(*connection, head);
    // A proxy's connection counts under its client while it carries the client's request. The
    // proxy is answered rather than dropped, which nginx would take for a failed instance.
    if (!connection->ticket.CountFor(client)) {
      co_return co_await Refuse(*connection, 429, "Too many connections", method, logged);
    }
    auto match = router.Find(method, *path);
    bool hasBody = parser.chunked() || parser.content_length().value_or(0) > 0;
    if (!match.route) {
      auto text = match.status == 405 ? "Method not allowed" : "Not found";
      if (hasBody || !head.keep_alive())
        co_return co_await Refuse(*connection, match.status, text, method, logged);
      auto start = Clock::now();
      co_await Write(*connection, TextResponse(match.status, text), method == "HEAD", true);
      Log(method, logged, match.status, start);
      continue;
    }
    if (head.method() == http::verb::post && !parser.content_length() && !parser.chunked()) {
      co_return co_await Refuse(*connection, 411, "Length required", method, logged);
    }
    const std::size_t bodyLimit =
        match.route->body == BodyKind::Upload ? limits.maxUploadBytes : limits.maxFormBytes;
    if (parser.content_length().value_or(0) > bodyLimit) {
      co_return co_await Refuse(*connection, 413, "Request body too large", method, logged);
    }
    parser.body_limit(bodyLimit);
    const Route* route = match.route;
    if (route->headCheck) {
      connection->ticket.Set(ConnectionTable::State::Busy);
      stream.expires_never();
      HttpRequest headOnly = RequestOf(head, method, *path, client, headFields);
      HeadVerdict refusal;
      try {
        refusal = co_await OnWorkers<HeadVerdict>(workers, [route, &headOnly]() -> HeadVerdict {
          HttpResponse out;
          if (route->headCheck(headOnly, out)) return std::nullopt;
          return out;
        });
      } catch (const std::exception& failure) {
        notice(std::string("error: ") + failure.what());
        refusal = TextResponse(500, "Internal error");
      }
      if (refusal) co_return co_await Refuse(*connection, *refusal, method, logged);
    }
    // Counted from before the body's first byte until the route has answered.
    BodyBudget::Reservation bodyBytes;
    if (!parser.is_done()) {
      const std::size_t declared = parser.content_length() ? *parser.content_length() : bodyLimit;
      if (!bodies.Reserve(declared, bodyBytes)) {
        HttpResponse busy = TextResponse(503, "Server busy: try again");
        busy.SetHeader("Retry-After", "1");
        co_return co_await Refuse(*connection, busy, method, logged);
      }
      if (auto expect = head[http::field::expect]; beast::iequals(expect, "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, 11};
        co_await http::async_write(stream, proceed, asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
      }
      connection->ticket.Set(ConnectionTable::State::ReadingBody);
      stream.expires_after(limits.bodyTimeout);
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
      if (error == http::error::body_limit) {
        co_return co_await Refuse(*connection, 413, "Request body too large", method, logged);
      }
      if (error == beast::error::timeout || error == asio::error::eof ||
          error == http::error::partial_message || error == asio::error::operation_aborted ||
          error == asio::error::connection_reset) {
        co_return;
      }
      if (error) co_return co_await Refuse(*connection, 400, "Bad request body", method, logged);
      // Trailer fields after the last chunk are held to the head's limits (the read buffer alone
      // would let them grow to 64 KiB) and are dropped below: a route sees the head alone.
      std::size_t trailerBytes = 0, fields = 0;
      for (const auto& field : head) {
        if (++fields > headFields) trailerBytes += field.name_string().size() + field.value().size() + 4;
      }
      if (trailerBytes > limits.maxHeadBytes || fields > limits.maxHeaderCount) {
        co_return co_await Refuse(*connection, 431, "Request trailer too large", method, logged);
      }
    }

    connection->ticket.Set(ConnectionTable::State::Busy);
    stream.expires_never();
    auto start = Clock::now();
    const bool keepAlive = head.keep_alive();
    // The head's own fields: trailers (dropped) may have joined them while the body was read.
    HttpRequest request = RequestOf(head, method, std::move(*path), std::move(client), headFields);
    request.body = std::move(head.body());

    auto& routeWorkers = route->workers == Workers::Pictures ? pictureWorkers : workers;
    HttpResponse response;
    try {
      if (route->deferred) {
        // A held request may be closed when connections run short (after its address's idle
        // ones and those still being read), and is let go by its route as soon as its client
        // leaves. A proxy's connection stays Busy: closing it would look to the proxy like a
        // failed instance.
        auto hangUp = std::make_shared<ClientHangUp>();
        request.hangUp = hangUp;
        const bool watched = buffer.size() == 0;
        if (watched) WatchForHangUp(connection, hangUp);
        if (!connection->fromProxy) connection->ticket.Set(ConnectionTable::State::Waiting);
        response = co_await OnDeferred(routeWorkers, route, request);
        connection->ticket.Set(ConnectionTable::State::Busy);
        if (watched && stream.socket().is_open()) {
          error_code ignored;
          stream.socket().cancel(ignored);
        }
      } else if (!route->quick || !route->quick(request, response)) {
        response = co_await OnWorkers(routeWorkers, [route, &request] {
          HttpResponse out;
          route->handler(request, out);
          return out;
        });
      }
    } catch (const std::exception& failure) {
      notice(std::string("error: ") + failure.what());
      response = TextResponse(500, "Internal error");
    } catch (...) {
      notice("error: unknown error");
      response = TextResponse(500, "Internal error");
    }
    // The body is not needed for the answer: its memory goes back at once.
    request.body = std::string();
    bodyBytes.Release();
    const bool again = keepAlive && !stopping;
    co_await Write(*connection, response, method == "HEAD", again);
    Log(method, logged, response.status, start);
    if (!again) {
      error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

// [SECTION] accepting, running, stopping

asio::awaitable<void> HttpEngine::Engine::Accept() {
  asio::steady_timer pause(*contexts[0]);
  while (acceptor->is_open()) {
    auto& context = *contexts[nextContext];
    nextContext = (nextContext + 1) % contexts.size();
    tcp::socket socket(context);
    error_code error;
    co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      // Out of descriptors or buffers: wait a moment instead of spinning on the error.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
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
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                             error.message());
  }
  asio::co_spawn(*engine_->contexts[0], engine_->Accept(), asio::detached);
  return acceptor.local_endpoint().port();
}

void HttpEngine::Run() {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < engine_->contexts.size(); ++i) {
    threads.emplace_back([context = engine_->contexts[i].get()] { context->run(); });
  }
  engine_->contexts[0]->run();
  for (auto& thread : threads) thread.join();
}

void HttpEngine::StopAccepting() {
  if (engine_->stopping.exchange(true)) return;
  asio::post(*engine_->contexts[0], [engine = engine_.get()] {
    error_code ignored;
    engine->acceptor->close(ignored);
  });
  engine_->table.EvictIn(ConnectionTable::State::Idle);
}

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
  StopAccepting();
  engine_->table.EvictAll();
  // Each loop returns once its last connection is gone.
  for (auto& guard : engine_->guards) guard.reset();
}

std::size_t HttpEngine::OpenConnections() const { return engine_->table.Open(); }

std::size_t HttpEngine::ConnectionsIn(ConnectionTable::State state) const {
  return engine_->table.Count(state);
}

std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return OpenFileLimit();
}

}  // namespace kivora::server
