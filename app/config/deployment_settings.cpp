/*
 * Changes one setting in place, the address that endpoint paths are appended to.
 */
#include "app/config/deployment_settings.hpp"

namespace kivora::app {

void OverrideBackendBaseUrl(DeploymentSettings& settings, std::string url) {
  // back() below needs a non-empty string.
  if (url.empty()) return;
  if (url.back() != '/') url.push_back('/');
  settings.backendBaseUrl = std::move(url);
}

}  // namespace kivora::app
