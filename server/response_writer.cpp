// Writes answers: the head made into the connection's own buffer, the body sent from where it
// lies (a cached picture straight from the cache), both in one gathered write.

#include "server/http_engine_state.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <charconv>

namespace kivora::server {
namespace {

using namespace http_engine;
using boost::system::error_code;

// A client still sending after an early reply (a refused head or body) is read and dropped for
// this long, or this much, so that it sees the reply rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4u << 20;

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

struct Field {
  std::string_view name;
  std::string_view value;
};

// The head of an HTTP/1.1 answer. A field set again replaces the earlier one and takes the later
// place: the route's fields in their order, then the body's type and length, then the close.
void MakeHead(std::string& head, const HttpResponse& response, std::size_t bodySize, bool keepAlive) {
  constexpr std::size_t kFramingFields = 3;
  const auto& headers = response.Headers();
  char length[24];
  std::array<Field, 16> few;
  std::vector<Field> many;
  const std::size_t count = headers.size() + kFramingFields;
  Field* fields = few.data();
  if (count > few.size()) {
    many.resize(count);
    fields = many.data();
  }
  std::size_t n = 0;
  for (const auto& [name, value] : headers) fields[n++] = {name, value};
  if (StatusHasBody(response.status)) {
    if (!response.ContentType().empty()) fields[n++] = {"Content-Type", response.ContentType()};
    auto end = std::to_chars(length, length + sizeof length, bodySize).ptr;
    fields[n++] = {"Content-Length", std::string_view(length, static_cast<std::size_t>(end - length))};
  }
  if (!keepAlive) fields[n++] = {"Connection", "close"};

  head.clear();
  head += "HTTP/1.1 ";
  char status[8];
  head.append(status, std::to_chars(status, status + sizeof status, response.status).ptr);
  head += ' ';
  head += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  head += "\r\n";
  for (std::size_t i = 0; i < n; ++i) {
    bool setAgain = false;
    for (std::size_t later = i + 1; later < n && !setAgain; ++later) {
      setAgain = EqualsIgnoringCase(fields[i].name, fields[later].name);
    }
    if (setAgain) continue;
    head += fields[i].name;
    head += ": ";
    head += fields[i].value;
    head += "\r\n";
  }
  head += "\r\n";
}

}  // namespace

asio::awaitable<void> HttpEngine::Engine::Write(Connection& connection, const HttpResponse& response,
                                                bool headOnly, bool keepAlive) {
  std::string_view body = response.Body();
  MakeHead(connection.responseHead, response, body.size(), keepAlive);
  if (headOnly || !StatusHasBody(response.status)) body = {};
  const std::array<asio::const_buffer, 2> message{asio::buffer(connection.responseHead),
                                                  asio::buffer(body.data(), body.size())};
  connection.stream.expires_after(limits.writeTimeout);
  error_code error;
  co_await asio::async_write(connection.stream, message, asio::redirect_error(asio::use_awaitable, error));
  if (error) connection.Close();
  // A large head (many fields) gives its memory back rather than holding it while idle.
  if (connection.responseHead.capacity() > 4096) std::string().swap(connection.responseHead);
}

asio::awaitable<bool> HttpEngine::Engine::Continue(Connection& connection) {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  error_code error;
  co_await asio::async_write(connection.stream, asio::buffer(kContinue.data(), kContinue.size()),
                             asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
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

}  // namespace kivora::server
