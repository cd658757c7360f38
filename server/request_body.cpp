// Reads a request's body once its head has passed, and holds chunked trailers to the head's
// limits.

#include "server/request_body.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

namespace kivora::server::http_engine {

asio::awaitable<BodyRead> ReadBody(Connection& connection, beast::flat_buffer& buffer, RequestParser& parser,
                                   std::size_t headFields, const HttpLimits& limits) {
  namespace http = beast::http;
  beast::error_code error;
  co_await http::async_read(connection.stream, buffer, parser,
                            asio::redirect_error(asio::use_awaitable, error));
  if (error == http::error::body_limit) co_return BodyRead::TooLarge;
  if (error == beast::error::timeout || error == asio::error::eof || error == http::error::partial_message ||
      error == asio::error::operation_aborted || error == asio::error::connection_reset) {
    co_return BodyRead::Gone;
  }
  if (error) co_return BodyRead::Malformed;
  // Trailer fields after the last chunk are held to the head's limits (the read buffer alone
  // would let them grow to 64 KiB); the request reader drops them: a route sees the head alone.
  std::size_t trailerBytes = 0, fields = 0;
  for (const auto& field : parser.get()) {
    if (++fields > headFields) trailerBytes += field.name_string().size() + field.value().size() + 4;
  }
  if (trailerBytes > limits.maxHeadBytes || fields > limits.maxHeaderCount)
    co_return BodyRead::TrailerTooLarge;
  co_return BodyRead::Done;
}

}  // namespace kivora::server::http_engine
