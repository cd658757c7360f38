#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: each test sets the reply of a route (status,
// body, content type, header fields, a delay or a stall), the server records every request as it parsed it,
// and it counts the TCP connections it accepted. It listens on an ephemeral port in its own thread and stops
// in its destructor.
//
// Link kivora_scripted_server; the HTTP library behind it stays inside that one compiled unit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kivora::support {

// Orders header field names as HTTP compares them: without regard to ASCII case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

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
  // Header fields as received; names compare without regard to case.
  std::multimap<std::string, std::string, HeaderNameLess> headers;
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

  // Binds an ephemeral port on 127.0.0.1 and serves from its own thread; throws when it cannot.
  ScriptedServer();
  ~ScriptedServer();

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const;
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }
  // path without the leading slash, e.g. Url("backend/Messages.php?")
  std::string Url(const std::string& path) const { return BaseUrl() + path; }

  // Routes match the method and the exact path (no query); an unrouted request gets 404.
  void Route(const std::string& method, const std::string& path, ScriptedReply reply) {
    Route(method, path, [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
  }
  void Route(const std::string& method, const std::string& path, Handler handler);

  std::vector<ReceivedRequest> Requests() const;
  // The requests to one path, in the order they came.
  std::vector<ReceivedRequest> RequestsTo(const std::string& path) const;
  std::size_t RequestCount() const;
  // TCP connections accepted since the server started.
  int ConnectionCount() const;

  // Waits (bounded) until at least count requests have arrived; true when they have.
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Lets every stalled handler go; later stalls stall again.
  void ReleaseStalls();

  // An application/x-www-form-urlencoded body's fields, decoded, in the order sent.
  static std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kivora::support
