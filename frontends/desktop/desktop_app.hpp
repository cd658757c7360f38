#pragma once
// The app in a desktop window: SDL2 and its renderer, Dear ImGui drawing the widget tree,
// the real clock, and a loop that sleeps while nothing can change.

#include <filesystem>
#include <string>

#include "frontends/app_host.hpp"

namespace kivora::frontends {

struct WindowOptions {
  int width = 450;  // window points
  int height = 800;
  std::filesystem::path screenshot;  // when set: render, write this PNG after `after` seconds, exit
  double after = 1.0;
  // With the screenshot: a JSON file naming every drawn node and its rect in the PNG's pixels.
  std::filesystem::path layoutMap;
};

// Runs until the window is closed or the app asks to quit; returns the process's exit code.
int RunDesktop(AppOptions options, const WindowOptions& window);

}  // namespace kivora::frontends
