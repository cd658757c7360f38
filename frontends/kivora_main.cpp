// The kivora program: the app in a window, or driven by the automation protocol (--headless).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "frontends/app_host.hpp"
#include "frontends/desktop/desktop_app.hpp"
#include "frontends/headless/headless_driver.hpp"
#include "platform/layout_loader.hpp"

namespace {

void PrintUsage() {
  std::fputs(
      "usage: kivora [--headless] [--data-dir DIR] [--backend URL] [--layout FILE]\n"
      "              [--screen WxH] [--now ISO-8601] [--seed N]\n"
      "              [--window WxH] [--screenshot FILE [--after SECONDS]]\n"
      "  --headless     read automation commands (one JSON object per line) on stdin\n"
      "  (no --headless) the app in a window; --screen then does not apply, the window's size is the screen\n"
      "  --window WxH   the window's size in points (default 450x800)\n"
      "  --screenshot F render, write the window as a PNG file after --after seconds (default 1), exit\n"
      "  --layout-map J with --screenshot: also write every drawn node's rect in the PNG's pixels as JSON\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  kivora::frontends::AppOptions options;
  kivora::frontends::WindowOptions window;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    if (arg == "--screenshot" || arg == "--after" || arg == "--window" || arg == "--layout-map") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kivora: %s needs a value\n", arg.c_str());
        return 2;
      }
      std::string value = argv[++i];
      if (arg == "--screenshot") {
        window.screenshot = value;
      } else if (arg == "--layout-map") {
        window.layoutMap = value;
      } else if (arg == "--after") {
        char* end = nullptr;
        window.after = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(window.after >= 0)) {
          std::fprintf(stderr, "kivora: --after needs a number of seconds, got \"%s\"\n", value.c_str());
          return 2;
        }
      } else {
        int w = 0, h = 0;
        char x = 0;
        if (std::sscanf(value.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w < 240 || h < 320) {
          std::fprintf(stderr, "kivora: --window needs WxH of at least 240x320, got \"%s\"\n", value.c_str());
          return 2;
        }
        window.width = w;
        window.height = h;
      }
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
  if (!headless) return kivora::frontends::RunDesktop(options, window);
  options.virtualClock = true;
  // With a backend named, the push client talks to its push service too; without one the
  // automation alone delivers notifications.
  options.pushService = !options.backendUrl.empty();
  try {
    kivora::frontends::AppHost host(options);
    kivora::frontends::HeadlessDriver driver(host);
    return driver.Run(std::cin, std::cout);
  } catch (const kivora::platform::LayoutError& error) {
    std::fprintf(stderr, "kivora: %s\n", error.what());
    return 1;
  }
}
