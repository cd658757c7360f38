#pragma once

#include "server/command_line.hpp"
#include "server/http_limits.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kivora::server {

// What the nginx in front of several kivora-server instances is made of.
struct NginxConfigOptions {
  ListenAddress listen;
  std::vector<ListenAddress> instances;
  // Requests in progress per client address; by default as many connections as an instance
  // allows one address.
  std::size_t requestsPerClient = HttpLimits{}.maxConnectionsPerAddress;
  // Empty: the http-block part for an nginx that exists already (a file in conf.d). Otherwise a
  // complete nginx.conf whose pid file, logs and temp folders are all in this folder, so that
  // any user can run an nginx of its own with it.
  std::filesystem::path standaloneFolder;
  // "auto" or a count; only a complete file names it.
  std::string workerProcesses = "auto";
  // The instances' limits that nginx must agree with: body sizes, time-outs.
  HttpLimits instanceLimits;
};

// The commented nginx configuration. Throws UsageError for a host or folder that cannot be
// written into it safely, or no instance.
std::string NginxConfig(const NginxConfigOptions& front);

}  // namespace kivora::server
