#pragma once
// The app's only backend client. One instance lives on the shared object beside CanvasScript and
// LanguageScript, and the layout and the automation address every flow's fields and handlers by
// this component's name. Each flow is a part in its own header and file that owns its widgets,
// state and binder entries; the parts are listed in connection_script.cpp, which constructs each
// with what it is handed and binds them in turn. This header only names them, so that a change
// to one flow recompiles that flow and its users alone.

#include <memory>

#include "platform/component.hpp"

namespace kivora::app {

class BackendExchange;
class CanvasScript;
class Favorites;
class FlowHost;
class Inbox;
class InformationPages;
class LanguageScript;
class Login;
class MessageLists;
class Pharmacies;
class Profile;
class ProfilePhoto;
class Registration;
struct DeploymentSettings;

class ConnectionScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "ConnectionScript";

  // The endpoint table is built from the settings' backend base address.
  explicit ConnectionScript(const DeploymentSettings& settings);
  ~ConnectionScript() override;
  void Bind(platform::Binder& binder) override;

  // Declared for completeness of the class; nothing assigns or reads it.
  static inline ConnectionScript* connectionScript = nullptr;

  // The components beside this one on its object, resolved when the layout loads.
  CanvasScript* canvasScript = nullptr;
  LanguageScript* languageScript = nullptr;

 private:
  friend class FlowHost;
  struct Parts;
  // Declared before the references below, which it initialises.
  std::unique_ptr<Parts> parts_;

 public:
  // What every flow shares, and what the inbox and the favourites share besides.
  BackendExchange& exchange;
  MessageLists& messageLists;
  // The parts, one per flow.
  Registration& registration;
  Login& login;
  Profile& profile;
  ProfilePhoto& profilePhoto;
  InformationPages& informationPages;
  Pharmacies& pharmacies;
  Inbox& inbox;
  Favorites& favorites;
};

}  // namespace kivora::app
