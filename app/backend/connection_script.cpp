#include "app/backend/connection_script.hpp"

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/favorites.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/inbox.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/login.hpp"
#include "app/backend/message_lists.hpp"
#include "app/backend/pharmacies.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/profile_photo.hpp"
#include "app/backend/registration.hpp"
#include "app/config/deployment_settings.hpp"
#include "app/i18n/language_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "platform/binder.hpp"

namespace kivora::app {

// Each part is handed what it reaches. A part handed one declared after it only keeps the
// reference until the flows run.
struct ConnectionScript::Parts {
  Parts(ConnectionScript& component, const DeploymentSettings& settings)
      : host(component), endpoints(settings.backendBaseUrl) {}
  FlowHost host;
  EndpointTable endpoints;
  BackendExchange exchange{host};
  MessageLists messageLists{host, exchange};
  InformationPages informationPages{host, exchange, endpoints};
  ProfilePhoto profilePhoto{host, exchange, endpoints};
  Profile profile{host, exchange, endpoints, informationPages, profilePhoto};
  Registration registration{host, exchange, endpoints, login, profile, informationPages};
  Login login{host, exchange, endpoints, registration, profile, informationPages};
  Pharmacies pharmacies{host, exchange, endpoints};
  Inbox inbox{host, exchange, endpoints, messageLists, favorites};
  Favorites favorites{host, exchange, endpoints, messageLists, inbox};
};

ConnectionScript::ConnectionScript(const DeploymentSettings& settings)
    : parts_(std::make_unique<Parts>(*this, settings)),
      exchange(parts_->exchange),
      messageLists(parts_->messageLists),
      registration(parts_->registration),
      login(parts_->login),
      profile(parts_->profile),
      profilePhoto(parts_->profilePhoto),
      informationPages(parts_->informationPages),
      pharmacies(parts_->pharmacies),
      inbox(parts_->inbox),
      favorites(parts_->favorites) {}

// The parts go while the component's tasks are still there to end: the list loads end theirs.
ConnectionScript::~ConnectionScript() = default;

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
  inbox.Bind(binder);
  favorites.Bind(binder);
}

}  // namespace kivora::app
