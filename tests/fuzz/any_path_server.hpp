#pragma once
// A backend for the app under a fuzz target, on 127.0.0.1 and an ephemeral port, in its own
// thread: every request, whatever its method and path, gets the body set last.

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>

namespace kivora::fuzz {

// Answers every request, whatever its path, with the body of the input being run.
class AnyPathServer {
 public:
  AnyPathServer() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) { Answer(response); });
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& response) { Answer(response); });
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

 private:
  void Answer(httplib::Response& response) {
    std::lock_guard lock(mutex_);
    response.set_content(body_, "text/plain; charset=utf-8");
    // A sign-in reply carries a session; the app keeps it only from the replies that sign in.
    response.set_header("Kivora-Session", "fuzz-session-token");
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string body_;
};

}  // namespace kivora::fuzz
