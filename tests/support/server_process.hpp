#pragma once
// The real kivora-server binary as a child process on an ephemeral loopback port, for the tests
// and benchmarks that must kill it or measure it from outside.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kivora::support {

class ServerProcess {
 public:
  // Starts `binary serve` on 127.0.0.1:0 with `data`, its stderr in `errors`, and waits up to
  // 20 s for it to name its port. Port() stays 0 when it did not start. Stopped when destroyed,
  // and killed when the thread that started it ends first.
  ServerProcess(const std::string& binary, const std::filesystem::path& data,
                const std::filesystem::path& errors);
  // The same with these options after `serve --listen 127.0.0.1:0` (the data folder among them).
  ServerProcess(const std::string& binary, const std::vector<std::string>& serveOptions,
                const std::filesystem::path& errors);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // As a crash would end it.
  void Kill();
  // As an operator would: SIGTERM, then SIGKILL if it has not ended within 10 s.
  void Stop();
  // Waits for the process to end by itself (after a signal the test sent), killing it once
  // `patience` has passed. Its exit code; -1 when a signal ended it.
  int WaitForExit(std::chrono::seconds patience);

 private:
  // Waits up to `patience` for the server to exit, then kills it (saying `onTimeout`, when
  // given). Its exit code; -1 when a signal ended it.
  int Reap(std::chrono::seconds patience, const char* onTimeout);

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kivora::support
