#include "server/http_server.hpp"

#include "server/route_helpers.hpp"
#include "server/routes.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kivora::server {
namespace {

// Each keep-alive connection holds a worker while it is open, so the pool is sized for many
// concurrent clients rather than for the number of cores.
std::size_t WorkerCount() {
  return std::max<std::size_t>(64, 4 * std::thread::hardware_concurrency());
}

// A request is handled start to end on one worker thread, from routing to the access log.
thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

}  // namespace

HttpServer::HttpServer(ServerContext& context, AccessLog* accessLog)
    : context_(context), accessLog_(accessLog) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(WorkerCount()); };
  server_.set_payload_max_length(context_.settings.maxBodyBytes);
  server_.set_keep_alive_max_count(1000);
  server_.set_keep_alive_timeout(5);
  server_.set_read_timeout(10);
  server_.set_write_timeout(10);
  server_.set_tcp_nodelay(true);
  server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestStart = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_exception_handler(
      [this](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        context_.notice("error: " + what);
        ReplyText(response, "Internal error", 500);
      });
  server_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    auto now = std::chrono::steady_clock::now();
    auto duration = requestStart ? now - *requestStart : std::chrono::steady_clock::duration{};
    requestStart.reset();
    if (accessLog_) accessLog_->Write(request.method, request.path, response.status, duration);
  });
  AddAccountRoutes(server_, context_);
  AddContentRoutes(server_, context_);
  AddPictureRoutes(server_, context_);
}

int HttpServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    int bound = server_.bind_to_any_port(host);
    if (bound <= 0) throw std::runtime_error("cannot listen on " + host);
    return bound;
  }
  if (!server_.bind_to_port(host, port)) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  }
  return port;
}

void HttpServer::Run() { server_.listen_after_bind(); }

void HttpServer::Stop() { server_.stop(); }

}  // namespace kivora::server
