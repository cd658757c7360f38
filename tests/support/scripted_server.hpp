#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: each test sets the reply of a route (status,
// body, content type, header fields, a delay or a stall), the server records every request as it parsed it,
// and it counts the TCP connections it accepted. It listens on an ephemeral port in its own thread and stops
// in its destructor.
//
// Link PkgConfig::HTTPLIB (pkg-config cpp-httplib) and Threads::Threads.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivora::support {

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  // Header fields sent with the reply besides the ones the server sets itself.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Waited before the reply is sent.
  std::chrono::milliseconds delay{0};
  // Reads the request, then sends nothing until ReleaseStalls() or the server's end; a client
  // still waiting then gets 204 with no body.
  bool stall = false;
  // With pieces > 1 the body goes out in that many parts with pieceDelay before each part after
  // the first, under a Content-Length of the whole, so a client sees its download progress move.
  int pieces = 1;
  std::chrono::milliseconds pieceDelay{0};

  static ScriptedReply Stalled() {
    ScriptedReply reply;
    reply.stall = true;
    return reply;
  }
  static ScriptedReply Delayed(std::string body, std::chrono::milliseconds delay) {
    ScriptedReply reply;
    reply.body = std::move(body);
    reply.delay = delay;
    return reply;
  }
};

struct ReceivedFile {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string content;
};

struct ReceivedRequest {
  std::string method;
  std::string path;  // without the query
  // The query's parameters, decoded, in the order sent.
  std::vector<std::pair<std::string, std::string>> query;
  httplib::Headers headers;
  std::string body;  // empty for a multipart body, which arrives parsed in form and files
  // URL-encoded fields, or the text parts of a multipart body, in the order sent.
  std::vector<std::pair<std::string, std::string>> form;
  // The parts of a multipart body that carry a file name, in the order sent.
  std::vector<ReceivedFile> files;
  std::string remoteAddr;
  int remotePort = -1;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class ScriptedServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  ScriptedServer() {
    server_.new_task_queue = [this] { return new CountingQueue(connections_); };
    // Keep-alive connections serve any number of requests, as the backend's do.
    server_.set_keep_alive_max_count(100000);
    // Headers and body go out in separate writes; without this, Nagle and delayed ACKs add 40 ms
    // to every reply on a kept connection.
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ReceivedRequest received = Record(req);
      Answer(received, res);
    });
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
      ReceivedRequest received = Record(req);
      if (req.is_multipart_form_data()) {
        std::vector<httplib::MultipartFormData> parts;
        reader(
            [&](const httplib::MultipartFormData& header) {
              parts.push_back(header);
              return true;
            },
            [&](const char* data, std::size_t length) {
              parts.back().content.append(data, length);
              return true;
            });
        for (auto& part : parts) {
          if (part.filename.empty()) {
            received.form.emplace_back(part.name, std::move(part.content));
          } else {
            received.files.push_back({part.name, part.filename, part.content_type, std::move(part.content)});
          }
        }
      } else {
        reader([&](const char* data, std::size_t length) {
          received.body.append(data, length);
          return true;
        });
        if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
          received.form = ParseForm(received.body);
        }
      }
      Answer(received, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("scripted server: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so the destructor must not race it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~ScriptedServer() {
    ReleaseStalls();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // path without the leading slash, e.g. Url("backend/Messages.php?")
  std::string Url(const std::string& path) const { return BaseUrl() + path; }

  // Routes match the method and the exact path (no query); an unrouted request gets 404.
  void Route(const std::string& method, const std::string& path, ScriptedReply reply) {
    Route(method, path, [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
  }
  void Route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
  }

  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The requests to one path, in the order they came.
  std::vector<ReceivedRequest> RequestsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedRequest> found;
    for (const auto& request : requests_) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  std::size_t RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // TCP connections accepted since the server started.
  int ConnectionCount() const { return connections_.load(); }

  // Waits (bounded) until at least count requests have arrived; true when they have.
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  // Lets every stalled handler go; later stalls stall again.
  void ReleaseStalls() {
    std::lock_guard lock(mutex_);
    ++stallGeneration_;
    stallReleased_.notify_all();
  }

  static std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.empty()) return fields;
    std::size_t start = 0;
    while (start <= body.size()) {
      std::size_t end = body.find('&', start);
      if (end == std::string::npos) end = body.size();
      const std::string piece = body.substr(start, end - start);
      const std::size_t equals = piece.find('=');
      const std::string name = piece.substr(0, equals);
      const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
      fields.emplace_back(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
      start = end + 1;
    }
    return fields;
  }

 private:
  // Wraps httplib's worker pool: each accepted socket is enqueued once, so the enqueues count the
  // connections.
  class CountingQueue : public httplib::TaskQueue {
   public:
    explicit CountingQueue(std::atomic<int>& count) : count_(count), pool_(16) {}
    void enqueue(std::function<void()> fn) override {
      ++count_;
      pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

   private:
    std::atomic<int>& count_;
    httplib::ThreadPool pool_;
  };

  ReceivedRequest Record(const httplib::Request& req) {
    ReceivedRequest received;
    received.method = req.method;
    received.path = req.path;
    for (const auto& [name, value] : req.params) received.query.emplace_back(name, value);
    received.headers = req.headers;
    received.body = req.body;
    received.remoteAddr = req.remote_addr;
    received.remotePort = req.remote_port;
    return received;
  }

  void Answer(const ReceivedRequest& received, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(received);
      auto it = routes_.find({received.method, received.path});
      if (it != routes_.end()) handler = it->second;
    }
    arrived_.notify_all();
    if (!handler) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    const ScriptedReply reply = handler(received);
    if (reply.stall) {
      std::unique_lock lock(mutex_);
      const auto generation = stallGeneration_;
      // Bounded so that a test that forgets to release cannot hang the server's shutdown.
      stallReleased_.wait_for(lock, std::chrono::seconds(60), [&] { return stallGeneration_ != generation; });
      res.status = 204;
      return;
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.pieces <= 1 || reply.body.empty()) {
      res.set_content(reply.body, reply.contentType);
      return;
    }
    const std::size_t pieceSize = (reply.body.size() + static_cast<std::size_t>(reply.pieces) - 1) /
                                  static_cast<std::size_t>(reply.pieces);
    res.set_content_provider(reply.body.size(), reply.contentType,
                             [body = reply.body, pieceSize, pause = reply.pieceDelay](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset > 0) std::this_thread::sleep_for(pause);
                               return sink.write(body.data() + offset, std::min(length, pieceSize));
                             });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable stallReleased_;
  std::uint64_t stallGeneration_ = 0;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace kivora::support
