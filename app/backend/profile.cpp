// Profile load, display and update.

#include "app/backend/connection_script.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

void ConnectionScript::BindProfile(platform::Binder& binder) {
  binder.Handler("LoadProfile", &ConnectionScript::LoadProfile);
}

void ConnectionScript::LoadProfile() {
  Platform().log->Log(ModulesScript::email.value_or(""));
  if (!ModulesScript::email) {
    canvasDisconnect->SetActive(true);
    return;
  }
  // FIXME: the profile download (LoadProfileData) is not built yet; a saved start only routes.
}

}  // namespace kivora::app
