/*
 * Starts the server with fork and execv, reads its port by polling the file its stderr goes to,
 * and ends it by signal. The state shared by these steps is pid_: positive while a child is still
 * to be reaped, -1 afterwards, so a second Kill or Stop does nothing and the destructor may follow
 * either.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace kivora::support {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

ServerProcess::ServerProcess(const std::string& binary, const std::filesystem::path& data,
                             const std::filesystem::path& errors)
    : ServerProcess(binary, std::vector<std::string>{"--data", data.string()}, errors) {}

ServerProcess::ServerProcess(const std::string& binary, const std::vector<std::string>& serveOptions,
                             const std::filesystem::path& errors) {
  std::vector<std::string> args = {binary, "serve", "--listen", "127.0.0.1:0"};
  args.insert(args.end(), serveOptions.begin(), serveOptions.end());
  // The pointers lead into the strings of args, so args must stay unchanged until execv. The list
  // is built before the fork, so the child has no memory to allocate.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // A test that dies without running its destructors takes the server with it (the signal
    // comes when the thread that started the server ends).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open("/dev/null", O_WRONLY);  // the access log
    int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // The server names its port on stderr once it listens.
  const std::string kListening = "listening on http://127.0.0.1:";
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline && port_ == 0) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // refused its options or could not start
      // That waitpid has already reaped the child, so its number may be reused; a later Stop must
      // not signal it.
      pid_ = -1;
      break;
    }
    std::ifstream file(errors);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto at = text.find(kListening);
    // The slash after the port shows that the number is complete: a half-written ":54" of
    // ":54321/" would otherwise be read as port 54.
    if (at != std::string::npos && text.find('/', at + kListening.size()) != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + kListening.size());
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  Reap(10s, "kivora-server did not stop on SIGTERM within 10 s; killing it\n");
}

int ServerProcess::WaitForExit(std::chrono::seconds patience) { return Reap(patience, nullptr); }

int ServerProcess::Reap(std::chrono::seconds patience, const char* onTimeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + patience;
  int status = 0;
  // With WNOHANG, 0 means the child is still running; any other result ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      if (onTimeout) std::fputs(onTimeout, stderr);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kivora::support
