#include "app/shell/functions_script.hpp"

#include "app/config/deployment_settings.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/device.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"

namespace kivora::app {

void FunctionsScript::Bind(platform::Binder& binder) {
  binder.Handler("ButtonNotAgree", &FunctionsScript::ButtonNotAgree);
  binder.Handler("ButtonOpenPrivacyLink", &FunctionsScript::ButtonOpenPrivacyLink);
}

void FunctionsScript::ButtonNotAgree() { Host().RequestQuit(); }

void FunctionsScript::ButtonOpenPrivacyLink() {
  const std::string& language = ModulesScript::language;
  const std::string* page = language == "English"      ? &settings_.privacyEnglish
                            : language == "Papiamentu" ? &settings_.privacyPapiamentu
                                                       : nullptr;
  if (page && Platform().urlOpener) Platform().urlOpener->Open(*page);
}

}  // namespace kivora::app
