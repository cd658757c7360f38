#pragma once
// Registers every component type of the app under the name the layout file uses.

namespace kivora::app {
struct DeploymentSettings;
}

namespace kivora::platform {
class ComponentRegistry;
}

namespace kivora::app {

// The settings must outlive every component the registry makes.
void RegisterAppComponents(platform::ComponentRegistry& registry, const DeploymentSettings& settings);

}  // namespace kivora::app
