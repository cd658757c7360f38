#include "server/command_line.hpp"
#include "server/commands.hpp"
#include "server/serve_settings.hpp"

#include <iostream>

namespace kivora::server {

int RunConfig(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "check") {
    throw UsageError("usage: kivora-server config check [--config PATH] [serve options]");
  }
  ServeSettings settings(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!settings.Words().empty())
    throw UsageError("config check takes no word \"" + settings.Words()[0] + "\"");
  std::cout << DescribeSettings(settings);
  return 0;
}

}  // namespace kivora::server
