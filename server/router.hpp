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

// Hands the answer of a deferred route to the engine. Call it once, from any thread, at any
// time; a responder dropped without being called answers 503.
using Responder = std::function<void(HttpResponse)>;
// A route that may answer later than it returns (a long poll). It runs on a worker thread and
// either answers there or keeps the responder to answer when something happens; meanwhile the
// connection waits without holding a thread and without the engine's read time-outs. The
// request lives only until the handler returns: keep a copy of what the answer needs.
using DeferredHandler = std::function<void(const HttpRequest&, Responder)>;

// Which body limit a route's requests are held to; the engine knows the values.
enum class BodyKind { Form, Upload };

struct Route {
  std::string method;
  BodyKind body = BodyKind::Form;
  HttpHandler handler;       // runs on a worker thread: it may wait on storage
  QuickHandler quick;        // optional
  DeferredHandler deferred;  // in place of `handler`
};

// Maps a method and a decoded path to its handler: endpoint paths exactly, picture folders by
// prefix. Filled before serving starts and only read afterwards, so lookups take no lock.
class Router {
 public:
  void Post(std::string path, HttpHandler handler, BodyKind body = BodyKind::Form, QuickHandler quick = {});
  void Get(std::string path, HttpHandler handler, QuickHandler quick = {});
  void GetDeferred(std::string path, DeferredHandler handler);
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
