/*
 * Keeps a list of routes for each exact path, so one path can serve several methods, and a
 * separate list of prefixes in the order they were added. Find tries the exact paths first and
 * turns to the prefixes only for a path that is not among them.
 */
#include "server/router.hpp"

namespace kivora::server {

void Router::Post(std::string path, HttpHandler handler, BodyKind body, QuickHandler quick) {
  exact_[std::move(path)].push_back(
      Route{"POST", body, std::move(handler), std::move(quick), {}, {}, Workers::Shared});
}

void Router::Get(std::string path, HttpHandler handler, QuickHandler quick) {
  exact_[std::move(path)].push_back(
      Route{"GET", BodyKind::Form, std::move(handler), std::move(quick), {}, {}, Workers::Shared});
}

void Router::GetDeferred(std::string path, DeferredHandler handler) {
  exact_[std::move(path)].push_back(
      Route{"GET", BodyKind::Form, {}, {}, std::move(handler), {}, Workers::Shared});
}

void Router::PostUpload(std::string path, HttpHandler handler, HeadCheck headCheck) {
  exact_[std::move(path)].push_back(
      Route{"POST", BodyKind::Upload, std::move(handler), {}, {}, std::move(headCheck), Workers::Pictures});
}

void Router::GetPrefix(std::string prefix, HttpHandler handler, QuickHandler quick) {
  prefixes_.emplace_back(
      std::move(prefix),
      Route{"GET", BodyKind::Form, std::move(handler), std::move(quick), {}, {}, Workers::Shared});
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  auto pick = [&](const Route& route, Match& match) {
    if (route.method == wanted) {
      match = Match{&route, 200};
      return true;
    }
    // Remembered while the search goes on: a later route may still match the method, otherwise 405
    // replaces the initial 404.
    match.status = 405;
    return false;
  };
  Match match{nullptr, 404};
  if (auto found = exact_.find(std::string(path)); found != exact_.end()) {
    for (const auto& route : found->second) {
      if (pick(route, match)) return match;
    }
    // A known exact path ends the search here, even when a prefix would have taken the method.
    return match;
  }
  for (const auto& [prefix, route] : prefixes_) {
    // The first fitting prefix in order of registration wins, so a longer, more specific one has
    // to be added before a shorter one that covers it.
    if (path.substr(0, prefix.size()) == prefix && pick(route, match)) return match;
  }
  return match;
}

}  // namespace kivora::server
