#include "support/nginx_front.hpp"

#include "support/run_program.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace kivora::support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// A port of 127.0.0.1 free a moment ago. nginx cannot be asked for one of its own choice, so
// another process may take it first; then nginx fails to bind and is started on another.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  if (port == 0) throw std::runtime_error("no free port on 127.0.0.1");
  return port;
}

}  // namespace

NginxFront::NginxFront(NginxFrontOptions options) {
  if (access(options.nginxBinary.c_str(), X_OK) != 0) {
    throw std::runtime_error(options.nginxBinary + " is missing: install nginx (scripts/setup)");
  }
  // Run as root, nginx's workers are nobody: they must enter the folder to reach the temp files.
  chmod(folder_.Path().c_str(), 0711);
  std::string failures;
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    try {
      Start(options);
    } catch (const std::runtime_error& failure) {
      failures += failure.what();
      failures += "\n";
    }
  }
  if (pid_ < 0) throw std::runtime_error("nginx did not start:\n" + failures);
}

NginxFront::~NginxFront() { Stop(); }

void NginxFront::Start(const NginxFrontOptions& options) {
  const auto& folder = folder_.Path();
  const int port = FreeLoopbackPort();
  std::vector<std::string> generate = {
      options.serverBinary, "nginx-config",  "--listen",           "127.0.0.1:" + std::to_string(port),
      "--standalone",       folder.string(), "--worker-processes", "2"};
  for (int instance : options.instancePorts) {
    generate.push_back("--instance");
    generate.push_back("127.0.0.1:" + std::to_string(instance));
  }
  generate.insert(generate.end(), options.configOptions.begin(), options.configOptions.end());
  auto generated = RunProgram(generate);
  if (generated.exitCode != 0) throw std::runtime_error("nginx-config failed: " + generated.errors);
  const auto config = folder / "nginx.conf";
  std::ofstream(config) << generated.output;
  const auto pidFile = folder / "nginx.pid";
  std::filesystem::remove(pidFile);

  std::vector<std::string> args = {options.nginxBinary,   "-c", config.string(), "-p",
                                   folder.string() + "/", "-g", "daemon off;"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto errors = folder / "nginx.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that stopping it reaches every worker; and it dies with the test.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int none = open("/dev/null", O_RDWR);
    int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(none, STDIN_FILENO);
    dup2(none, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  setpgid(pid, pid);
  // The pid file is written once the listening socket is bound.
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      throw std::runtime_error("nginx on port " + std::to_string(port) + " ended: " + ReadFile(errors) +
                               ReadFile(folder / "error.log"));
    }
    if (std::atoi(ReadFile(pidFile).c_str()) == pid) {
      pid_ = pid;
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  throw std::runtime_error("nginx did not start within 20 s: " + ReadFile(errors));
}

void NginxFront::Stop() {
  if (pid_ <= 0) return;
  // Fast shutdown: the master ends its workers, then itself.
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + 10s;
  bool ended = false;
  while (!(ended = waitpid(pid_, nullptr, WNOHANG) == pid_) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // Whatever is left of the group, the master included when it did not end in time.
  kill(-pid_, SIGKILL);
  if (!ended) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string NginxFront::Configuration() const { return ReadFile(folder_.Path() / "nginx.conf"); }
std::string NginxFront::AccessLog() const { return ReadFile(folder_.Path() / "access.log"); }
std::string NginxFront::ErrorLog() const { return ReadFile(folder_.Path() / "error.log"); }

}  // namespace kivora::support
