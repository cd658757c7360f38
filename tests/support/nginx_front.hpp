#pragma once
// A real nginx in front of kivora-server instances, with the configuration that
// `kivora-server nginx-config --standalone` writes, as an unprivileged process of its own: its
// configuration, pid file, logs and temp files in a temp folder removed when it stops. It
// listens on a free port of 127.0.0.1. Link kivora_server_harness.

#include "support/scratch_folder.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kivora::support {

struct NginxFrontOptions {
  // The kivora-server binary that writes the configuration.
  std::string serverBinary;
  // The instances on 127.0.0.1.
  std::vector<int> instancePorts;
  std::string nginxBinary = "/usr/sbin/nginx";
  // More options for `kivora-server nginx-config`.
  std::vector<std::string> configOptions;
};

class NginxFront {
 public:
  // Writes the configuration and starts nginx; once this returns it accepts connections.
  // Throws std::runtime_error, with nginx's own words, when it cannot.
  explicit NginxFront(NginxFrontOptions options);
  // Stops nginx (its workers too) and removes its folder.
  ~NginxFront();
  NginxFront(const NginxFront&) = delete;
  NginxFront& operator=(const NginxFront&) = delete;

  int Port() const { return port_; }
  std::string Configuration() const;
  // nginx's access log: one line per request with the instance that answered (upstream=…).
  std::string AccessLog() const;
  std::string ErrorLog() const;

 private:
  void Start(const NginxFrontOptions& options);
  void Stop();

  ScratchFolder folder_{"nginx"};
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kivora::support
