#pragma once
// Registers every component type of the app under the name the layout file uses.

namespace kivora::platform {
class ComponentRegistry;
}

namespace kivora::app {

void RegisterAppComponents(platform::ComponentRegistry& registry);

}  // namespace kivora::app
