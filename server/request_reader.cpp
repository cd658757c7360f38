// One connection's requests, one after another: each head and body read within its time-outs
// and limits, the request handed to its route, the answer written and logged.

#include "server/http_engine_state.hpp"
#include "server/percent_decoding.hpp"
#include "server/request_body.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include <limits>

namespace kivora::server {
namespace {

using namespace http_engine;
namespace http = beast::http;
using beast::error_code;

// Bytes asked of the socket for the first read of a request.
constexpr std::size_t kFirstRead = 4096;
// A connection's read buffer, which a body passes through, is given back past this between
// requests, so that an idle connection holds no more than a head's worth.
constexpr std::size_t kKeptReadBuffer = 16 * 1024;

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

// The request a route sees, without its body and with at most the first `fieldCount` fields
// of the head.
template <typename Head>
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

// The client a request comes from: the peer itself, or for a trusted proxy the one address it
// forwarded. A request without exactly one well-formed forwarded address keeps the proxy's.
template <typename Head>
std::string ClientOf(const Connection& connection, const Head& head) {
  if (!connection.fromProxy || head.count(kForwardedClientHeader) != 1) return connection.address;
  return TrustedProxies::ForwardedClient(head[kForwardedClientHeader]).value_or(connection.address);
}

}  // namespace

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

    RequestParser parser;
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
    // The log shows the path as it was sent, not as decoded; the head outlives every use.
    const std::string_view logged = TargetPath(head.target());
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
    // A proxy's connection counts under its client while it carries the client's request (a
    // client's own connection counts under it from the start). The proxy is answered rather
    // than dropped, which nginx would take for a failed instance.
    if (connection->fromProxy && !connection->ticket.CountFor(client)) {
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
      headOnly.viaTrustedProxy = connection->fromProxy;
      std::optional<HttpResponse> refusal;
      try {
        refusal = co_await OnWorkers(workers, [route, &headOnly]() -> std::optional<HttpResponse> {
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
        if (!co_await Continue(*connection)) co_return;
      }
      connection->ticket.Set(ConnectionTable::State::ReadingBody);
      stream.expires_after(limits.bodyTimeout);
      switch (co_await ReadBody(*connection, buffer, parser, headFields, limits)) {
        case BodyRead::Done:
          break;
        case BodyRead::Gone:
          co_return;
        case BodyRead::TooLarge:
          co_return co_await Refuse(*connection, 413, "Request body too large", method, logged);
        case BodyRead::Malformed:
          co_return co_await Refuse(*connection, 400, "Bad request body", method, logged);
        case BodyRead::TrailerTooLarge:
          co_return co_await Refuse(*connection, 431, "Request trailer too large", method, logged);
      }
    }

    connection->ticket.Set(ConnectionTable::State::Busy);
    stream.expires_never();
    auto start = Clock::now();
    const bool keepAlive = head.keep_alive();
    // The head's own fields: trailers (dropped) may have joined them while the body was read.
    HttpRequest request = RequestOf(head, method, std::move(*path), std::move(client), headFields);
    request.viaTrustedProxy = connection->fromProxy;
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
        response = co_await OnDeferred(routeWorkers, *route, request);
        connection->ticket.Set(ConnectionTable::State::Busy);
        if (watched && stream.socket().is_open()) {
          error_code ignored;
          stream.socket().cancel(ignored);
        }
      } else if (!route->quick || !route->quick(request, response)) {
        response = *co_await OnWorkers(routeWorkers, [route, &request] {
          HttpResponse out;
          route->handler(request, out);
          return std::optional<HttpResponse>(std::move(out));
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

}  // namespace kivora::server
