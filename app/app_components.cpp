/*
 * Fills the given registry with the app's component types. Types registered without an argument
 * are left for the registry to make by itself; the others come with a factory that builds the
 * component from the deployment settings.
 */
#include "app/app_components.hpp"

#include <memory>

#include "app/backend/connection_script.hpp"
#include "app/config/deployment_settings.hpp"
#include "app/backend/picker_controller_sprite.hpp"
#include "app/i18n/language_script.hpp"
#include "app/push/notifications_push_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "app/shell/context_script.hpp"
#include "app/shell/detect_devices_ios_script.hpp"
#include "app/shell/functions_script.hpp"
#include "app/state/view_modules.hpp"
#include "platform/component_registry.hpp"

namespace kivora::app {

void RegisterAppComponents(platform::ComponentRegistry& registry, const DeploymentSettings& settings) {
  registry.Register<CanvasScript>();
  // The capture refers to the caller's settings object, not to this function's parameter, so the
  // factory can still run after this function has returned.
  registry.Register<ConnectionScript>([&settings] { return std::make_unique<ConnectionScript>(settings); });
  registry.Register<LanguageScript>([&settings] { return std::make_unique<LanguageScript>(settings); });
  registry.Register<FunctionsScript>([&settings] { return std::make_unique<FunctionsScript>(settings); });
  registry.Register<PickerControllerSprite>();
  registry.Register<ContextScript>();
  registry.Register<DetectDevicesIOSScript>();
  registry.Register<ViewModules>();
  registry.Register<NotificationsPushScript>(
      [&settings] { return std::make_unique<NotificationsPushScript>(settings); });
}

}  // namespace kivora::app
