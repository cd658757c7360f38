/*
 * Asks the window's X server for direct-rendering extensions: the first found answers true, none
 * answers false, and a window not on X11 gets no answer.
 */
#include "frontends/desktop/direct_rendering.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace kivora::frontends {

std::optional<bool> DisplayRendersDirectly(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  // SDL reads this version before filling the struct, so it must be set first.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  int opcode = 0, event = 0, error = 0;
  // NVIDIA's own driver renders directly through an extension of its own.
  for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
    if (XQueryExtension(info.info.x11.display, extension, &opcode, &event, &error)) return true;
  }
  return false;
#else
  (void)window;
  return std::nullopt;
#endif
}

}  // namespace kivora::frontends
