// The kivora program: the app in a window, or driven by the automation protocol (--headless).

#include <cstdio>
#include <iostream>
#include <string>

#include "frontends/app_host.hpp"
#include "frontends/headless/headless_driver.hpp"
#include "platform/layout_loader.hpp"

namespace {

void PrintUsage() {
  std::fputs(
      "usage: kivora [--headless] [--data-dir DIR] [--backend URL] [--layout FILE]\n"
      "              [--screen WxH] [--now ISO-8601] [--seed N]\n"
      "  --headless   read automation commands (one JSON object per line) on stdin\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  kivora::frontends::AppOptions options;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      PrintUsage();
      return 0;
    }
    std::string error = kivora::frontends::ParseAppOption(argc, argv, i, options);
    if (error == "unknown") error = "unknown option " + arg;
    if (!error.empty()) {
      std::fprintf(stderr, "kivora: %s\n", error.c_str());
      PrintUsage();
      return 2;
    }
  }
  if (!headless) {
    std::fputs("kivora: the window is not built yet; run kivora --headless\n", stderr);
    return 2;
  }
  options.virtualClock = true;
  try {
    kivora::frontends::AppHost host(options);
    kivora::frontends::HeadlessDriver driver(host);
    return driver.Run(std::cin, std::cout);
  } catch (const kivora::platform::LayoutError& error) {
    std::fprintf(stderr, "kivora: %s\n", error.what());
    return 1;
  }
}
