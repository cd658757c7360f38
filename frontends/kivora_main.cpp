// The kivora program: the app in a window, or driven by the automation protocol (--headless).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "frontends/app_host.hpp"
#include "frontends/headless/headless_driver.hpp"
#include "frontends/window_module.hpp"
#include "platform/layout_loader.hpp"

namespace {

// Written to stderr, even for --help, which leaves stdout to the answers of the headless protocol.
void PrintUsage() {
  std::fputs(
      "usage: kivora [--headless] [--data-dir DIR] [--backend URL] [--layout FILE]\n"
      "              [--screen WxH] [--now ISO-8601] [--seed N]\n"
      "              [--window WxH] [--screenshot FILE [--after SECONDS]] [--verbose]\n"
      "       kivora --version\n"
      "  --headless     read automation commands (one JSON object per line) on stdin\n"
      "  --verbose      the app's log on stderr too (it always goes to kivora.log in the data folder)\n"
      "  (no --headless) the app in a window; --screen then does not apply, the window's size is the screen\n"
      "  --window WxH   the window's size in points (default 450x800)\n"
      "  --screenshot F render, write the window as a PNG file after --after seconds (default 1), exit\n"
      "  --layout-map J with --screenshot: also write every drawn node's rect in the PNG's pixels as JSON\n",
      stderr);
}

// A bad command line: what is wrong, then the usage, before anything opens.
int BadOption(const std::string& message) {
  // Exit code 2 marks a bad command line, apart from the 1 that main returns for a layout error.
  std::fprintf(stderr, "kivora: %s\n", message.c_str());
  PrintUsage();
  return 2;
}

}  // namespace

// Reads the whole command line before opening anything, so --headless may stand anywhere in it.
// --help and --version act as soon as they are met; a bad option before them is reported first.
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
    // These four consume the next argument whatever it looks like, and ++i keeps the loop from
    // reading it as an option.
    if (arg == "--screenshot" || arg == "--after" || arg == "--window" || arg == "--layout-map") {
      if (i + 1 >= argc) return BadOption(arg + " needs a value");
      std::string value = argv[++i];
      if (arg == "--screenshot") {
        window.screenshot = value;
      } else if (arg == "--layout-map") {
        window.layoutMap = value;
      } else if (arg == "--after") {
        char* end = nullptr;
        window.after = std::strtod(value.c_str(), &end);
        // "2s" is refused because strtod stops at the "s". An empty value needs its own test, as
        // *end is '\0' there too. The negated comparison also refuses NaN, which "< 0" would let
        // through.
        if (value.empty() || *end != '\0' || !(window.after >= 0))
          return BadOption("--after needs a number of seconds, got \"" + value + "\"");
      } else {
        int w = 0, h = 0;
        if (!kivora::frontends::ParseSize(value, w, h) || w < 240 || h < 320)
          return BadOption("--window needs WxH of at least 240x320, got \"" + value + "\"");
        window.width = w;
        window.height = h;
      }
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      PrintUsage();
      return 0;
    }
    if (arg == "--version") {
      std::printf("kivora %s\n", KIVORA_VERSION);
      return 0;
    }
    std::string error = kivora::frontends::ParseAppOption(argc, argv, i, options);
    // The word "unknown" is a marker from ParseAppOption, replaced here by a message naming the
    // option; an empty text means the option was accepted.
    if (error == "unknown") error = "unknown option " + arg;
    if (!error.empty()) return BadOption(error);
  }
  // The options are moved away here, so everything below belongs to headless mode alone.
  if (!headless) return kivora::frontends::RunWindowModule(std::move(options), window);
  options.virtualClock = true;
  // With a backend named, the push client talks to its push service too; without one the
  // automation alone delivers notifications.
  options.pushService = !options.backendUrl.empty();
  try {
    // The driver keeps a reference to the host, so the host is declared first and destroyed last.
    kivora::frontends::AppHost host(options);
    kivora::frontends::HeadlessDriver driver(host);
    return driver.Run(std::cin, std::cout);
  } catch (const kivora::platform::LayoutError& error) {
    std::fprintf(stderr, "kivora: %s\n", error.what());
    return 1;
  }
}
