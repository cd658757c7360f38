#include "app/config/deployment_settings.hpp"

namespace kivora::app {

namespace {
DeploymentSettings& Mutable() {
  static DeploymentSettings settings;
  return settings;
}
}  // namespace

const DeploymentSettings& Settings() { return Mutable(); }

void OverrideBackendBaseUrl(std::string url) {
  if (url.empty()) return;
  if (url.back() != '/') url.push_back('/');
  Mutable().backendBaseUrl = std::move(url);
}

}  // namespace kivora::app
