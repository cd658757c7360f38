// The nginx configuration the server writes: refused when an option would not be written into
// it safely, and taken by nginx itself for IPv4 and IPv6 alike. The scale-out tests run nginx
// with it in front of real instances.

#include "server/nginx_config.hpp"

#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace kivora::server {
namespace {

NginxConfigOptions Front(std::vector<std::string> instances) {
  NginxConfigOptions front;
  front.listen = ParseListenAddress("127.0.0.1:8080");
  for (const auto& instance : instances) front.instances.push_back(ParseListenAddress(instance));
  return front;
}

TEST(NginxConfigTest, WhatNginxWouldMisreadIsRefused) {
  struct Case {
    const char* what;
    NginxConfigOptions front;
  };
  auto withFolder = [](const char* folder) {
    auto front = Front({"127.0.0.1:8081"});
    front.standaloneFolder = folder;
    return front;
  };
  auto withListen = [](const char* listen) {
    auto front = Front({"127.0.0.1:8081"});
    front.listen = ParseListenAddress(listen);
    return front;
  };
  auto withWorkers = [&withFolder](const char* workers) {
    auto front = withFolder("/tmp/kivora-nginx");
    front.workerProcesses = workers;
    return front;
  };
  const Case cases[] = {
      {"no instance", Front({})},
      {"a host with a semicolon", Front({"127.0.0.1;evil:8081"})},
      {"a host with a blank", Front({"a b:8081"})},
      {"port 0", Front({"127.0.0.1:0"})},
      {"listening on port 0", withListen("127.0.0.1:0")},
      {"a folder with a quote", withFolder("/tmp/a\"b")},
      {"a folder with a variable", withFolder("/tmp/$host")},
      {"a folder with a brace", withFolder("/tmp/}")},
      {"zero workers", withWorkers("0")},
      {"workers by name", withWorkers("many")},
  };
  for (const auto& c : cases) EXPECT_THROW(NginxConfig(c.front), UsageError) << c.what;
  EXPECT_NO_THROW(NginxConfig(withWorkers("4")));
}

TEST(NginxConfigTest, NginxTakesTheCompleteFileForIpv4AndIpv6) {
  if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_FAIL() << "/usr/sbin/nginx is missing: run scripts/setup";
  support::ScratchFolder folder("nginx-config");
  for (auto front : {Front({"127.0.0.1:8081", "127.0.0.2:8081"}), Front({"[::1]:8081", "127.0.0.1:8082"})}) {
    front.standaloneFolder = folder.Path();
    if (front.instances[0].host == "::1") front.listen = ParseListenAddress("[::1]:8080");
    const auto config = folder.Path() / "nginx.conf";
    std::ofstream(config) << NginxConfig(front);
    // -t reads the file and opens its logs; it binds nothing and starts no worker.
    auto checked = support::RunProgram(
        {"/usr/sbin/nginx", "-t", "-q", "-c", config.string(), "-p", folder.Path().string() + "/"});
    EXPECT_EQ(checked.exitCode, 0) << checked.errors << NginxConfig(front);
  }
}

}  // namespace
}  // namespace kivora::server
