#pragma once
// What the request reader and the body reader of the HTTP engine share: the parser a request
// is read with, and how reading its body ended.

#include "server/http_engine_state.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace kivora::server::http_engine {

using RequestParser = beast::http::request_parser<beast::http::string_body>;

enum class BodyRead {
  Done,
  Gone,             // closed, reset, cut short or too slow: there is nobody to answer
  TooLarge,         // past the parser's body limit
  Malformed,        // a broken chunk or length
  TrailerTooLarge,  // trailer fields past the head's limits
};

// Reads the rest of the request that `parser` has the head of; `headFields` is the number of
// fields the head had, so that trailers are told from them.
asio::awaitable<BodyRead> ReadBody(Connection& connection, beast::flat_buffer& buffer, RequestParser& parser,
                                   std::size_t headFields, const HttpLimits& limits);

}  // namespace kivora::server::http_engine
