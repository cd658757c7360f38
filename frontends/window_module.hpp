#pragma once
// The window, with SDL2, X11, Wayland and the audio stack behind it, lives in a module of
// its own that `kivora` loads only when a window opens: a headless start then maps none of those
// libraries. The module sits at a fixed place relative to the `kivora` executable, the same in the
// build folder and in an installed tree.

#include <chrono>

#include "frontends/app_host.hpp"
#include "frontends/desktop/desktop_app.hpp"

namespace kivora::frontends {

// What the module exports: the window's whole run, as RunDesktop does it, and its exit code.
// Both sides are built together from the same headers, so the options cross as they are. The
// program's start goes along, so that the window's reports count from there.
using WindowModuleEntry = int (*)(AppOptions* options, const WindowOptions* window,
                                  std::chrono::steady_clock::time_point programStart);
inline constexpr const char* kWindowModuleEntryName = "kivora_window_run";

// Loads the window module next to the running executable and runs the window in it. A module that
// is missing or does not load is said on stderr, and the exit code is 1.
int RunWindowModule(AppOptions options, const WindowOptions& window);

}  // namespace kivora::frontends
