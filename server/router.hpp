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

// Runs once a request's head is read and before a byte of its body is: true reads the body
// and runs the route, false answers with `response` and leaves the body unread. It may wait on
// storage (it runs on a worker); the request it sees has no body.
using HeadCheck = std::function<bool(const HttpRequest&, HttpResponse&)>;

// Which body limit a route's requests are held to; the engine knows the values.
enum class BodyKind { Form, Upload };
// The threads a route's handler runs on: the shared workers, or the few that decode pictures,
// whose slow requests then never hold a shared worker.
enum class Workers { Shared, Pictures };

struct Route {
  std::string method;
  BodyKind body = BodyKind::Form;
  HttpHandler handler;       // runs on a worker thread: it may wait on storage
  QuickHandler quick;        // optional
  DeferredHandler deferred;  // in place of `handler`
  HeadCheck headCheck;       // optional
  Workers workers = Workers::Shared;
};

// Maps a method and a decoded path to its handler: endpoint paths exactly, picture folders by
// prefix. Filled before serving starts and only read afterwards, so lookups take no lock.
class Router {
 public:
  void Post(std::string path, HttpHandler handler, BodyKind body = BodyKind::Form, QuickHandler quick = {});
  void Get(std::string path, HttpHandler handler, QuickHandler quick = {});
  void GetDeferred(std::string path, DeferredHandler handler);
  // A picture upload: its head passes `headCheck` before its body is read, and its handler runs
  // on the picture threads.
  void PostUpload(std::string path, HttpHandler handler, HeadCheck headCheck);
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
