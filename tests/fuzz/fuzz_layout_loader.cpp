// The layout loader on a layout text, with every component type of the app registered: a text
// either loads or is refused with a LayoutError, and nothing else escapes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/app_components.hpp"
#include "app/config/deployment_settings.hpp"
#include "platform/component_registry.hpp"
#include "platform/layout_loader.hpp"

using namespace kivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const app::DeploymentSettings settings;
  static const platform::ComponentRegistry& registry = [] () -> const platform::ComponentRegistry& {
    static platform::ComponentRegistry made;
    app::RegisterAppComponents(made, settings);
    return made;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    platform::LayoutLoader(registry).LoadText(text, "fuzz.layout.json");
  } catch (const platform::LayoutError&) {
  }
  return 0;
}
