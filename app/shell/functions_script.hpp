#pragma once
// The actions that leave the app: dialling an emergency number, the laboratory's website, the map
// search, the patient portal, a new appointment e-mail and the privacy page of the user's
// language, all handed to the device's URL opener; and the refusal of the privacy policy, which
// ends the app. Every link comes from the deployment settings.

#include <array>
#include <string>

#include "platform/component.hpp"

namespace kivora::app {

struct DeploymentSettings;

class FunctionsScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "FunctionsScript";

  explicit FunctionsScript(const DeploymentSettings& settings) : settings_(settings) {}
  void Bind(platform::Binder& binder) override;
  // Fills the emergency numbers.
  void Awake() override;

  // Dials emergency number a (0 to 5, the positions of the emergency screen) by "tel://".
  void ButtonCall(int a);
  void ButtonGoogleMaps();
  void ButtonOpenURL();
  void ButtonPatientPortal();
  void ButtonEmailAppointment();
  // Ends the app. Nothing is sent and nothing is stored: a user who refuses leaves no trace.
  void ButtonNotAgree();
  // The privacy page in the language of the app state: English for "English", Papiamentu for
  // "Papiamentu", and nothing for any other code (such as the empty one before a choice).
  void ButtonOpenPrivacyLink();

 private:
  void Open(const std::string& url);

  const DeploymentSettings& settings_;
  // Empty until the component is created; then the numbers the emergency screen shows.
  std::array<std::string, 6> telephones;
};

}  // namespace kivora::app
