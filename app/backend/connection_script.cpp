#include "app/backend/connection_script.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/favorites.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/flow_part.hpp"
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

namespace {

// The type's name as written in the code, for the fault of a part that is not listed.
std::string DemangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

// The list of parts. Each part enrols with the host as it is constructed, and the parts bind in
// that order, so the binder's entries (which the automation lists and the load errors follow)
// come in the order of this list. Each part is handed what it reaches; a part handed one listed
// after it only keeps the reference until the flows run. A new flow is one member here (and the
// include of its header).
struct ConnectionScript::Parts {
  Parts(ConnectionScript& component, const DeploymentSettings& settings)
      : host(component), endpoints(settings.backendBaseUrl) {}
  FlowHost host;
  EndpointTable endpoints;
  BackendExchange exchange{host};
  MessageLists messageLists{host, exchange};
  Registration registration{host, exchange, endpoints, login, profile, informationPages};
  Login login{host, exchange, endpoints, registration, profile, informationPages};
  Profile profile{host, exchange, endpoints, informationPages, profilePhoto};
  ProfilePhoto profilePhoto{host, exchange, endpoints};
  InformationPages informationPages{host, exchange, endpoints};
  Pharmacies pharmacies{host, exchange, endpoints};
  Inbox inbox{host, exchange, endpoints, messageLists, favorites};
  Favorites favorites{host, exchange, endpoints, messageLists, inbox};
};

ConnectionScript::ConnectionScript(const DeploymentSettings& settings)
    : parts_(std::make_unique<Parts>(*this, settings)) {}

// The parts go while the component's tasks are still there to end: the list loads end theirs.
ConnectionScript::~ConnectionScript() = default;

void ConnectionScript::Bind(platform::Binder& binder) {
  binder.Sibling("canvasScript", canvasScript);
  binder.Sibling("languageScript", languageScript);
  for (FlowPart* part : parts_->host.Enrolled()) part->Bind(binder);
}

FlowPart& ConnectionScript::FindPart(const std::type_info& part) const {
  for (FlowPart* enrolled : parts_->host.Enrolled()) {
    if (typeid(*enrolled) == part) return *enrolled;
  }
  throw std::logic_error("ConnectionScript lists no part " + DemangledName(part));
}

}  // namespace kivora::app
