#pragma once

#include "server/http_message.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivora::server {

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;
// Answers from memory alone (no storage, no network, no lock held for long) when it can and
// returns true; false sends the request on to the route's handler. Runs on the I/O thread that
// read the request, which saves the hand-over to a worker on the hot, read-only routes.
using QuickHandler = std::function<bool(const HttpRequest&, HttpResponse&)>;

// Which body limit a route's requests are held to; the engine knows the values.
enum class BodyKind { Form, Upload };

struct Route {
  std::string method;
  BodyKind body = BodyKind::Form;
  HttpHandler handler;  // runs on a worker thread: it may wait on storage
  QuickHandler quick;   // optional
};

// Maps a method and a decoded path to its handler: endpoint paths exactly, picture folders by
// prefix. Filled before serving starts and only read afterwards, so lookups take no lock.
class Router {
 public:
  void Post(std::string path, HttpHandler handler, BodyKind body = BodyKind::Form, QuickHandler quick = {});
  void Get(std::string path, HttpHandler handler, QuickHandler quick = {});
  // Every path that starts with `prefix`; the handler reads the rest from the request's path.
  void GetPrefix(std::string prefix, HttpHandler handler, QuickHandler quick = {});

  struct Match {
    const Route* route = nullptr;
    int status = 200;  // 404 for an unknown path, 405 for a known path with another method
  };
  // HEAD finds the GET routes.
  Match Find(std::string_view method, std::string_view path) const;

 private:
  std::unordered_map<std::string, std::vector<Route>> exact_;
  std::vector<std::pair<std::string, Route>> prefixes_;
};

}  // namespace kivora::server
