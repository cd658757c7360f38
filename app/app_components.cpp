#include "app/app_components.hpp"

#include "app/backend/connection_script.hpp"
#include "app/backend/picker_controller_sprite.hpp"
#include "app/i18n/language_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "app/state/view_modules.hpp"
#include "platform/component_registry.hpp"

namespace kivora::app {

void RegisterAppComponents(platform::ComponentRegistry& registry) {
  registry.Register<CanvasScript>();
  registry.Register<ConnectionScript>();
  registry.Register<LanguageScript>();
  registry.Register<PickerControllerSprite>();
  registry.Register<ViewModules>();
}

}  // namespace kivora::app
