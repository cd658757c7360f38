#include "support/scripted_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kivora::support {

// Names that differ only in case compare as equal, so Content-Type and content-type are the same
// key. The characters are taken as unsigned because tolower is undefined for negative values.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

namespace {

// Wraps httplib's worker pool: each accepted socket is enqueued once, so the enqueues count the
// connections.
class CountingQueue : public httplib::TaskQueue {
 public:
  // Sixteen workers serve at most sixteen connections at once. A kept-alive or stalled connection
  // occupies its worker, and further ones wait in the pool.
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

// For a POST the body has not been read yet at this point, so Receive adds it afterwards.
ReceivedRequest Record(const httplib::Request& req) {
  ReceivedRequest received;
  received.method = req.method;
  received.path = req.path;
  for (const auto& [name, value] : req.params) received.query.emplace_back(name, value);
  for (const auto& [name, value] : req.headers) received.headers.emplace(name, value);
  received.body = req.body;
  received.remoteAddr = req.remote_addr;
  received.remotePort = req.remote_port;
  return received;
}

}  // namespace

struct ScriptedServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> connections{0};
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::condition_variable stallReleased;
  // A counter and not a flag, so that one release frees the stalls waiting now, while a later
  // stall waits for the next release.
  std::uint64_t stallGeneration = 0;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<ReceivedRequest> requests;

  void Receive(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    ReceivedRequest received = Record(req);
    // A multipart request is split into form and files, and its raw body is not kept.
    if (req.is_multipart_form_data()) {
      std::vector<httplib::MultipartFormData> parts;
      reader(
          [&](const httplib::MultipartFormData& header) {
            parts.push_back(header);
            return true;
          },
          [&](const char* data, std::size_t length) {
            // Content may come in several chunks, which belong to the part whose header came last.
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
      // Comparing only the start also accepts a type with a suffix such as "; charset=UTF-8". The
      // raw body stays available beside the parsed fields.
      if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        received.form = ParseForm(received.body);
      }
    }
    Answer(received, res);
  }

  void Answer(const ReceivedRequest& received, httplib::Response& res) {
    Handler handler;
    {
      // The handler is copied under the lock and called without it, so it may use Route or
      // Requests itself, and a slow one does not hold up other workers. The request is stored
      // before the lookup, so one without a route is recorded too.
      std::lock_guard lock(mutex);
      requests.push_back(received);
      auto it = routes.find({received.method, received.path});
      if (it != routes.end()) handler = it->second;
    }
    arrived.notify_all();
    if (!handler) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    const ScriptedReply reply = handler(received);
    if (reply.stall) {
      std::unique_lock lock(mutex);
      // Remembered under the lock, so only a release that comes after this point ends the stall.
      const auto generation = stallGeneration;
      // Bounded so that a test that forgets to release cannot hang the server's shutdown.
      stallReleased.wait_for(lock, std::chrono::seconds(60), [&] { return stallGeneration != generation; });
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
    // Rounds up so that no more than the asked number of pieces results: 10 bytes in 3 pieces give
    // (10 + 2) / 3 = 4, sent as 4, 4 and 2.
    const std::size_t pieceSize = (reply.body.size() + static_cast<std::size_t>(reply.pieces) - 1) /
                                  static_cast<std::size_t>(reply.pieces);
    // httplib calls the provider after this method has returned, again and again with a growing
    // offset until the whole length is sent. The body is therefore copied into it, and the pause
    // falls between pieces, not before the first.
    res.set_content_provider(reply.body.size(), reply.contentType,
                             [body = reply.body, pieceSize, pause = reply.pieceDelay](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset > 0) std::this_thread::sleep_for(pause);
                               return sink.write(body.data() + offset, std::min(length, pieceSize));
                             });
  }
};

ScriptedServer::ScriptedServer() : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.server.new_task_queue = [&state] { return new CountingQueue(state.connections); };
  // Keep-alive connections serve any number of requests, as the backend's do.
  state.server.set_keep_alive_max_count(100000);
  // Headers and body go out in separate writes; without this, Nagle and delayed ACKs add 40 ms
  // to every reply on a kept connection.
  state.server.set_tcp_nodelay(true);
  // The pattern takes any path, and the choice is left to Answer, so routes can be added while the
  // server runs.
  state.server.Get(".*", [&state](const httplib::Request& req, httplib::Response& res) {
    state.Answer(Record(req), res);
  });
  state.server.Post(".*", [&state](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) { state.Receive(req, res, reader); });
  // Binding on this thread makes the port known, and lets a failure throw, before the listening
  // thread exists.
  state.port = state.server.bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("scripted server: cannot bind to 127.0.0.1");
  state.thread = std::thread([&state] { state.server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so the destructor must not race it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ScriptedServer::~ScriptedServer() {
  // A stalled worker would otherwise keep the join below waiting for up to its 60 seconds.
  ReleaseStalls();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int ScriptedServer::Port() const { return state_->port; }

void ScriptedServer::Route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  // A second call for the same method and path replaces the handler; requests already being
  // answered keep their copy of the old one.
  state_->routes[{method, path}] = std::move(handler);
}

std::vector<ReceivedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<ReceivedRequest> ScriptedServer::RequestsTo(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<ReceivedRequest> found;
  for (const auto& request : state_->requests) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

std::size_t ScriptedServer::RequestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

int ScriptedServer::ConnectionCount() const { return state_->connections.load(); }

bool ScriptedServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts from the server's start, not from this call, so requests that already arrived satisfy
  // it at once. Returns false on timeout.
  return state_->arrived.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

void ScriptedServer::ReleaseStalls() {
  std::lock_guard lock(state_->mutex);
  ++state_->stallGeneration;
  state_->stallReleased.notify_all();
}

// Keeps the order and repeated names: "a=1&b&a=x+y" gives (a, 1), (b, empty) and (a, "x y").
std::vector<std::pair<std::string, std::string>> ScriptedServer::ParseForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (body.empty()) return fields;
  std::size_t start = 0;
  // The comparison includes the end of the text, so a trailing & adds one last pair with empty
  // name and value.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string piece = body.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    const std::string name = piece.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
    // Decoded only after the split, so an encoded & or = inside a value does not cut it.
    fields.emplace_back(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
    start = end + 1;
  }
  return fields;
}

}  // namespace kivora::support
