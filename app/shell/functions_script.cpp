/*
 * Turns button presses into URLs for the device's opener, or into a quit request to the host.
 * Awake has to copy the numbers before ButtonCall can dial one, while the other links are read
 * from settings_ at each press, so the settings object must outlive the component. Each URL goes
 * through Open, which does nothing when the platform has no opener.
 */
#include "app/shell/functions_script.hpp"

#include "app/config/deployment_settings.hpp"
#include "app/i18n/text_tables.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/device.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"

namespace kivora::app {

void FunctionsScript::Bind(platform::Binder& binder) {
  binder.Handler("ButtonCall", &FunctionsScript::ButtonCall);
  binder.Handler("ButtonGoogleMaps", &FunctionsScript::ButtonGoogleMaps);
  binder.Handler("ButtonOpenURL", &FunctionsScript::ButtonOpenURL);
  binder.Handler("ButtonPatientPortal", &FunctionsScript::ButtonPatientPortal);
  binder.Handler("ButtonEmailAppointment", &FunctionsScript::ButtonEmailAppointment);
  binder.Handler("ButtonNotAgree", &FunctionsScript::ButtonNotAgree);
  binder.Handler("ButtonOpenPrivacyLink", &FunctionsScript::ButtonOpenPrivacyLink);
}

// The same table the language pass writes beside the service names, so that every button dials
// the number shown on it.
void FunctionsScript::Awake() {
  for (std::size_t i = 0; i < telephones.size(); ++i) telephones[i] = std::string(kEmergencyNumbers[i]);
}

void FunctionsScript::ButtonCall(int a) {
  auto& log = *Platform().log;
  if (a < 0 || static_cast<std::size_t>(a) >= telephones.size()) {
    log.Log("No hay telefono " + std::to_string(a));
    return;
  }
  const std::string url = "tel://" + telephones[static_cast<std::size_t>(a)];
  log.Log("Llamando a: " + url);
  Open(url);
}

void FunctionsScript::ButtonGoogleMaps() { Open(settings_.mapLink); }

void FunctionsScript::ButtonOpenURL() { Open(settings_.website); }

void FunctionsScript::ButtonPatientPortal() { Open(settings_.patientPortal); }

void FunctionsScript::ButtonEmailAppointment() { Open("mailto:" + settings_.appointmentEmail); }

void FunctionsScript::ButtonNotAgree() { Host().RequestQuit(); }

void FunctionsScript::ButtonOpenPrivacyLink() {
  const std::string& language = ModulesScript::language;
  // Points at the chosen setting instead of copying it; null stands for a language without a page,
  // and then no URL is opened.
  const std::string* page = language == "English"      ? &settings_.privacyEnglish
                            : language == "Papiamentu" ? &settings_.privacyPapiamentu
                                                       : nullptr;
  if (page) Open(*page);
}

void FunctionsScript::Open(const std::string& url) {
  if (Platform().urlOpener) Platform().urlOpener->Open(url);
}

}  // namespace kivora::app
