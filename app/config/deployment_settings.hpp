#pragma once
// Deployment settings of the laboratory: fixed at build time. The defaults describe the demo
// deployment in the reserved ".example" domain; the backend base address can be overridden for
// development and tests (--backend URL or KIVORA_BACKEND_URL). The frontend holds the settings in
// force and hands them to the components that need them through their factories.

#include <string>

namespace kivora::app {

struct DeploymentSettings {
  // An origin ending with "/"; endpoint paths are appended to it.
  std::string backendBaseUrl = "https://orvanta.example/";
  std::string pushAppId = "00000000-0000-4000-8000-000000000000";
  std::string website = "https://www.orvanta.example/";
  std::string mapLink =
      "https://maps.orvanta.example/search/?query=Orvanta+Laboratory&center=12.1091,-68.9317";
  std::string patientPortal = "https://portal.orvanta.example/patient/#/login/";
  std::string appointmentEmail = "appointments@orvanta.example";
  std::string privacyEnglish = "https://www.orvanta.example/privacy-policy/";
  std::string privacyPapiamentu = "https://www.orvanta.example/pap/maneho-di-privacidad/";
  std::string labPhone = "+599 9 461 0000";
  std::string streetAddress = "Kaya Laboratorio 12, Willemstad";
  std::string codeSender = "no-reply@orvanta.example";
  std::string itPhone = "+599 9 461 0099";
};

// Replaces the backend base address; a missing trailing "/" is added, an empty one keeps the
// address as it is.
void OverrideBackendBaseUrl(DeploymentSettings& settings, std::string url);

}  // namespace kivora::app
