#pragma once
// The actions that leave the app: the refusal of the privacy policy, which ends it, and the
// privacy page of the user's language.

#include "platform/component.hpp"

namespace kivora::app {

struct DeploymentSettings;

class FunctionsScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "FunctionsScript";

  explicit FunctionsScript(const DeploymentSettings& settings) : settings_(settings) {}
  void Bind(platform::Binder& binder) override;

  // Ends the app. Nothing is sent and nothing is stored: a user who refuses leaves no trace.
  void ButtonNotAgree();
  // The privacy page in the language of the app state: English for "English", Papiamentu for
  // "Papiamentu", and nothing for any other code (such as the empty one before a choice).
  void ButtonOpenPrivacyLink();

 private:
  const DeploymentSettings& settings_;
};

}  // namespace kivora::app
