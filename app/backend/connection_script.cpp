#include "app/backend/connection_script.hpp"

#include <string_view>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/flow_host.hpp"

#include "app/config/deployment_settings.hpp"
#include "app/i18n/language_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "platform/binder.hpp"
#include "wire/endpoints.hpp"

namespace kivora::app {

namespace {
// An endpoint's address: the base (an origin ending with "/") followed by the path.
std::string Endpoint(const std::string& base, std::string_view path) {
  return base + std::string(path.substr(1));
}
}  // namespace

struct ConnectionScript::Parts {
  explicit Parts(ConnectionScript& component) : host(component) {}
  FlowHost host;
  BackendExchange exchange{host};
};

ConnectionScript::ConnectionScript(const DeploymentSettings& settings)
    : parts_(std::make_unique<Parts>(*this)), exchange(parts_->exchange) {
  const std::string& base = settings.backendBaseUrl;
  // Form posts go to the path followed by "?", as the deployed app has always sent them.
  registerUrl = Endpoint(base, wire::kRegisterPath) + "?";
  getProfileUrl = Endpoint(base, wire::kGetProfilePath) + "?";
  updateProfileUrl = Endpoint(base, wire::kUpdateProfilePath) + "?";
  imageProfileUploadUrl = Endpoint(base, wire::kUploadImageProfilePath);
  imagesProfileUrl = Endpoint(base, wire::kProfilePicturesPath);
  botikaUrl = Endpoint(base, wire::kNewBotikaPath) + "?";
  messagesUrl = Endpoint(base, wire::kMessagesPath) + "?";
  imagesUrl = Endpoint(base, wire::kMessagePicturesPath);
  getFavoritesUrl = Endpoint(base, wire::kGetFavoritesPath) + "?";
  updateFavoritesUrl = Endpoint(base, wire::kUpdateFavoritesPath) + "?";
  updateDeleteUrl = Endpoint(base, wire::kUpdateDeletePath) + "?";
  sendCodeUrl = Endpoint(base, wire::kSendCodePath) + "?";
  checkCodeUrl = Endpoint(base, wire::kCheckCodePath) + "?";
  getGeneralInfoUrl = Endpoint(base, wire::kGetGeneralInfoPath) + "?";
  getPrivacyUrl = Endpoint(base, wire::kGetPrivacyPath) + "?";
  imageMenuUrl = Endpoint(base, wire::kMenuPicturesPath);
  iconGrayLine = PhotoLookIcon(PhotoLook::NoPhoto);
  iconWhiteFill = PhotoLookIcon(PhotoLook::Photo);
}

ConnectionScript::~ConnectionScript() {
  // The base class would end the task only after these members are gone, and the task's guard
  // writes the load counters when it ends. A load only runs on an installed component.
  if (listLoad_ != ListLoad::None) EndTasks(&listLoadGroup_);
}

// One line per flow; each flow's file lists its own references and handlers.
void ConnectionScript::Bind(platform::Binder& binder) {
  binder.Sibling("canvasScript", canvasScript);
  binder.Sibling("languageScript", languageScript);
  exchange.Bind(binder);
  BindRegistration(binder);
  BindLogin(binder);
  BindProfile(binder);
  BindProfilePhoto(binder);
  BindInformationPages(binder);
  BindPharmacies(binder);
  BindInbox(binder);
  BindFavorites(binder);
}

}  // namespace kivora::app
