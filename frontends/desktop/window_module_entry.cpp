// The window module's one export; `kivora` loads the module and calls it when a window opens.

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontends/desktop/desktop_app.hpp"
#include "frontends/start_report.hpp"
#include "frontends/window_module.hpp"

namespace {

// With no XDG_RUNTIME_DIR (and no absolute WAYLAND_DISPLAY) no Wayland compositor can be
// reached, yet SDL's Wayland driver still tries, and libwayland then prints an error of its own on
// stderr, past SDL's log. So SDL gets its driver list without Wayland, in its own order; a driver
// the user chose with SDL_VIDEODRIVER is left alone.
void SkipUnreachableWayland() {
  if (const char* chosen = std::getenv("SDL_VIDEODRIVER"); chosen && *chosen) return;
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  if ((runtimeDir && *runtimeDir) || (waylandDisplay && *waylandDisplay == '/')) return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    std::string_view name = SDL_GetVideoDriver(i);
    if (name == "wayland") continue;
    if (!drivers.empty()) drivers += ',';
    drivers += name;
  }
  if (!drivers.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kivora_window_run(
    kivora::frontends::AppOptions* options, const kivora::frontends::WindowOptions* window,
    std::chrono::steady_clock::time_point programStart) {
  // The type is checked here, where the definition is, against what the loader calls.
  [[maybe_unused]] constexpr kivora::frontends::WindowModuleEntry checked = &kivora_window_run;
  kivora::frontends::AdoptProgramStart(programStart);
  SkipUnreachableWayland();
  return kivora::frontends::RunDesktop(std::move(*options), *window);
}
