#pragma once
// A backend for the app under a fuzz target, on 127.0.0.1 and an ephemeral port, in its own
// thread: every request, whatever its method and path, gets the body set last, unless its path
// has a body of its own or it is a GET and GETs have one.

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kivora::fuzz {

class AnyPathServer {
 public:
  AnyPathServer() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Answer(request, response);
    });
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Answer(request, response);
    });
    // Small replies go out at once, not after the peer's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    // Bound and listening from here on: a connection made before the thread accepts it waits.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~AnyPathServer() {
    server_.stop();
    thread_.join();
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void SetBody(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  void SetBodyFor(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }
  // The body of every GET (the pictures) when set, instead of the body set last.
  void SetGetBody(std::optional<std::string> body) {
    std::lock_guard lock(mutex_);
    getBody_ = std::move(body);
  }
  // Requests answered on that path so far.
  std::size_t Answered(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = answered_.find(path);
    return found == answered_.end() ? 0 : found->second;
  }

 private:
  void Answer(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    auto own = bodies_.find(request.path);
    const std::string& body = own != bodies_.end()                     ? own->second
                              : request.method == "GET" && getBody_ ? *getBody_
                                                                    : body_;
    response.set_content(body, "text/plain; charset=utf-8");
    // A sign-in reply carries a session; the app keeps it only from the replies that sign in.
    response.set_header("Kivora-Session", "fuzz-session-token");
    ++answered_[request.path];
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string body_;
  std::optional<std::string> getBody_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::size_t> answered_;
};

}  // namespace kivora::fuzz
