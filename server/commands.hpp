#pragma once

#include "server/unix_clock.hpp"

#include <string>
#include <vector>

namespace kivora::server {

// The sub-commands of kivora-server; each returns the process exit code.
int RunServe(const std::vector<std::string>& args);
int RunAdmin(const std::vector<std::string>& args);
// The same on another clock (a notification's expiry is measured on it), for tests.
int RunAdmin(const std::vector<std::string>& args, const UnixClock& now);
int RunSeedDemo(const std::vector<std::string>& args);
// `config check`: prints the settings `serve` would run with and where each comes from
// (serve_settings.hpp); exit code 2 for a bad value or an unknown key.
int RunConfig(const std::vector<std::string>& args);
// Prints the nginx configuration for several instances behind one nginx (nginx_config.hpp).
int RunNginxConfig(const std::vector<std::string>& args);

constexpr const char* kDefaultDataFolder = "kivora-data";

}  // namespace kivora::server
