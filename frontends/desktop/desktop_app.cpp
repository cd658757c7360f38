/*
 * Ties a DesktopLoop's life to this call; a failed start returns 1 without running it.
 */
#include "frontends/desktop/desktop_app.hpp"

#include "frontends/desktop/desktop_loop.hpp"

namespace kivora::frontends {

int RunDesktop(AppOptions options, const WindowOptions& window) {
  DesktopLoop loop(window);
  if (!loop.Start(std::move(options))) return 1;
  return loop.Run();
}

}  // namespace kivora::frontends
