#pragma once
// Whether the window's display lets programs draw on its graphics hardware. An X server with
// direct rendering (its DRI3 or DRI2 extension, or NVIDIA's NV-GLX) has a GPU driver behind it;
// one without (a virtual display, a remote or VNC session, a machine with no GPU) would only
// offer OpenGL drawn by the processor.

#include <optional>

struct SDL_Window;

namespace kivora::frontends {

// True or false on X11; nothing known on other video drivers.
std::optional<bool> DisplayRendersDirectly(SDL_Window* window);

}  // namespace kivora::frontends
