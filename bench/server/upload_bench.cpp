// kivora-server, the real binary, under photo uploads that never finish: its resident memory
// while N connections have sent an upload's head and most of a 1.9 MB body and then stop, and
// after they close.
//
//   build/bench/server/upload_bench [--connections N] [--server path/to/kivora-server]
//
// Twice: without a session token (refused from the head), and on a server that takes anonymous
// personal requests (every body admitted up to the server's body budget, the rest refused 503).
// Connections come from 127.0.1.1… , 200 from each, below the server's per-address cap.

#include "support/hostile_clients.hpp"
#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kivora::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBodyBytes = 1'900'000;
constexpr std::size_t kPerSource = 200;

double RssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// A connection that sent the head and what the socket took of the body without waiting.
int OpenStalledUpload(int port, std::size_t index) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const std::string source = "127.0.1." + std::to_string(1 + index / kPerSource % 254);
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string email = "bench" + std::to_string(index) + "@orvanta.example";
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + email +
                     ".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
  body.append(kBodyBytes, 'x');
  std::string request =
      "POST /backend/UploadImageProfile.php HTTP/1.1\r\nHost: b\r\nContent-Type: multipart/form-data; "
      "boundary=b\r\nContent-Length: " +
      std::to_string(body.size() + 100) + "\r\n\r\n" + body;
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// The status of whatever reply has come on each connection, counted.
std::map<int, std::size_t> Answers(const std::vector<int>& fds) {
  std::map<int, std::size_t> answers;
  for (int fd : fds) {
    char head[64] = {};
    ssize_t got = recv(fd, head, sizeof head - 1, 0);
    int status = got >= 12 && std::string(head, 9) == "HTTP/1.1 " ? std::atoi(head + 9) : 0;
    ++answers[status];
  }
  return answers;
}

void Run(const std::string& binary, std::size_t connections, bool anonymous) {
  auto folder = std::filesystem::temp_directory_path() / ("kivora-upload-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::string> options{"--data", (folder / "data").string(), "--max-connections", "20000"};
  if (anonymous) options.push_back("--allow-anonymous-personal-requests");
  {
    support::ServerProcess server(binary, options, folder / "server.err");
    if (server.Port() == 0) throw std::runtime_error("the server did not start");
    const double idle = RssMiB(server.Pid());
    std::vector<int> fds;
    for (std::size_t i = 0; i < connections; ++i) {
      int fd = OpenStalledUpload(server.Port(), i);
      if (fd >= 0) fds.push_back(fd);
    }
    std::this_thread::sleep_for(3s);
    const double held = RssMiB(server.Pid());
    auto answers = Answers(fds);
    for (int fd : fds) close(fd);
    std::this_thread::sleep_for(3s);
    const double after = RssMiB(server.Pid());
    std::printf("%-28s %6zu stalled uploads: RSS idle %7.1f MiB, held %7.1f MiB, after close %7.1f MiB;",
                anonymous ? "anonymous personal requests" : "no session token", fds.size(), idle, held,
                after);
    for (auto [status, count] : answers)
      std::printf(" %s %zu", status ? std::to_string(status).c_str() : "unanswered", count);
    std::printf("\n");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kivora::bench

int main(int argc, char** argv) {
  std::size_t connections = 4000;
  std::string binary = KIVORA_SERVER_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--connections" && i + 1 < argc) {
      connections = static_cast<std::size_t>(std::stoul(argv[++i]));
    } else if (arg == "--server" && i + 1 < argc) {
      binary = argv[++i];
    } else {
      std::cerr << "usage: upload_bench [--connections N] [--server path/to/kivora-server]\n";
      return 2;
    }
  }
  kivora::support::RaiseOpenFileLimit();
  try {
    kivora::bench::Run(binary, connections, false);
    kivora::bench::Run(binary, connections, true);
  } catch (const std::exception& error) {
    std::cerr << "upload_bench: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
