#include "app/backend/connection_script.hpp"

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/login.hpp"
#include "app/backend/pharmacies.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/profile_photo.hpp"
#include "app/backend/registration.hpp"
#include "app/backend/flow_host.hpp"

#include "app/config/deployment_settings.hpp"
#include "app/i18n/language_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "platform/binder.hpp"

namespace kivora::app {

struct ConnectionScript::Parts {
  Parts(ConnectionScript& component, const DeploymentSettings& settings)
      : host(component), endpoints(settings.backendBaseUrl) {}
  FlowHost host;
  EndpointTable endpoints;
  BackendExchange exchange{host};
  InformationPages informationPages{host, exchange, endpoints};
  ProfilePhoto profilePhoto{host, exchange, endpoints};
  Profile profile{host, exchange, endpoints, informationPages, profilePhoto};
  // Each of these two is handed the other (the registration before the login exists, to keep).
  Registration registration{host, exchange, endpoints, login, profile, informationPages};
  Login login{host, exchange, endpoints, registration, profile, informationPages};
  Pharmacies pharmacies{host, exchange, endpoints};
};

ConnectionScript::ConnectionScript(const DeploymentSettings& settings)
    : parts_(std::make_unique<Parts>(*this, settings)),
      exchange(parts_->exchange),
      registration(parts_->registration),
      login(parts_->login),
      informationPages(parts_->informationPages),
      profilePhoto(parts_->profilePhoto),
      profile(parts_->profile),
      pharmacies(parts_->pharmacies),
      endpoints(parts_->endpoints) {}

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
  registration.Bind(binder);
  login.Bind(binder);
  profile.Bind(binder);
  profilePhoto.Bind(binder);
  informationPages.Bind(binder);
  pharmacies.Bind(binder);
  BindInbox(binder);
  BindFavorites(binder);
}

}  // namespace kivora::app
