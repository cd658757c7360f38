#include "frontends/window_module.hpp"

#include "frontends/start_report.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "platform/resource_paths.hpp"

namespace kivora::frontends {

int RunWindowModule(AppOptions options, const WindowOptions& window) {
  const std::filesystem::path folder = platform::ExecutableDirectory();
  if (folder.empty()) {
    std::fputs("kivora: cannot find the program's own folder (/proc/self/exe)\n", stderr);
    return 1;
  }
  const std::filesystem::path module = (folder / KIVORA_WINDOW_MODULE).lexically_normal();
  // Loaded for the rest of the process: the window's libraries keep threads and exit handlers
  // that must not outlive their code.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "kivora: cannot load the window module: %s\n", dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(handle, kWindowModuleEntryName));
  if (!entry) {
    std::fprintf(stderr, "kivora: %s has no %s\n", module.c_str(), kWindowModuleEntryName);
    return 1;
  }
  return entry(&options, &window, ProgramStart());
}

}  // namespace kivora::frontends
