// Registration: the name panel, the contact panel (phone and address checks), the privacy panel
// whose agree button posts the account, and the confirmation panel. Also the timed clearing of
// the status labels, which the login uses too.

#include "app/backend/registration.hpp"

#include <string>
#include <string_view>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/login.hpp"
#include "app/backend/profile.hpp"
#include "app/state/modules_script.hpp"
#include "app/state/pref_keys.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/prefs.hpp"
#include "platform/regex.hpp"
#include "platform/services.hpp"
#include "platform/session.hpp"
#include "platform/wall_clock.hpp"
#include "platform/widget.hpp"
#include "wire/form_fields.hpp"
#include "wire/session.hpp"

namespace kivora::app {

using platform::InputText;
using platform::SetLabel;
using platform::Task;
using Exchange = BackendExchange::Exchange;
using Reply = BackendExchange::Reply;
using platform::Widget;

namespace {

constexpr const char* kAlreadyRegistered = "The email already exist!";
constexpr std::size_t kShortestPhone = 10;

// The length of UTF-8 text in UTF-16 code units: a character outside the basic multilingual
// plane (four UTF-8 bytes) is a surrogate pair and counts two.
std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

void Registration::Bind(platform::Binder& binder) {
  binder.Field("firstNameInputField", firstNameInputField);
  binder.Field("lastNameInputField", lastNameInputField);
  binder.Field("phoneInputField", phoneInputField);
  binder.Field("emailInputField", emailInputField);
  binder.Field("registerScreen_1", registerScreen_1);
  binder.Field("registerScreen_2", registerScreen_2);
  binder.Field("registerScreen_3", registerScreen_3);
  binder.Field("registerScreen_4", registerScreen_4);
  binder.Field("debugRegister", debugRegister);
  binder.Handler("ButtonNext_1", *this, &Registration::ButtonNext_1);
  binder.Handler("ButtonNext_2", *this, &Registration::ButtonNext_2);
  binder.Handler("validateEmail", *this, &Registration::validateEmail);
  binder.Handler("ActionRegister", *this, &Registration::ActionRegister);
}

// Rejected input is only logged: the panel stays as it is, with no message on screen. A text of
// spaces is not empty.
void Registration::ButtonNext_1() {
  auto& log = *host_.Platform().log;
  if (InputText(firstNameInputField).empty()) return log.Log("Falta el nombre");
  if (InputText(lastNameInputField).empty()) return log.Log("Falta el apellido");
  registerScreen_1->SetActive(false);
  registerScreen_2->SetActive(true);
}

void Registration::ButtonNext_2() {
  auto& log = *host_.Platform().log;
  const std::string phone = InputText(phoneInputField);
  if (phone.empty()) return log.Log("Falta el telefono");
  // Any characters count, digits or not; the number is sent as typed.
  if (Utf16Length(phone) < kShortestPhone) return log.Log("No es un telefono valido");
  const std::string email = InputText(emailInputField);
  if (email.empty()) return log.Log("Falta el email");
  validateEmail(email);
}

void Registration::validateEmail(std::string address) {
  static const platform::Regex pattern(MatchEmailPattern);
  auto& log = *host_.Platform().log;
  if (!pattern.MatchesWhole(address)) return log.Log("Email Incorrecto");
  log.Log("Email correcto");
  // The privacy panel shows the text as soon as it arrives; the panel does not wait for it.
  host_.StartTask(informationPages_.LoadPrivacyAction());
  registerScreen_2->SetActive(false);
  registerScreen_3->SetActive(true);
}

void Registration::ActionRegister() { host_.StartTask(Register()); }

Task Registration::Register() {
  const platform::FormFields fields = {
      {wire::kLanguageField, ModulesScript::language},
      {wire::kFirstNameField, InputText(firstNameInputField)},
      {wire::kLastNameField, InputText(lastNameInputField)},
      {wire::kPhoneField, InputText(phoneInputField)},
      {wire::kEmailField, InputText(emailInputField)},
      {wire::kAgreeField, agree},
      // The account's creation day as the backend keeps it: in UTC, whatever the device's zone.
      {wire::kCreationDate, platform::FormatUtc(host_.Platform().wallClock->Now(), "%Y-%m-%d")}};
  Reply reply = co_await exchange_.PostForm(endpoints_.registerUrl, fields, Exchange::Upload);
  if (!reply.ok) co_return;

  if (reply.Text() == kAlreadyRegistered) {
    host_.Platform().log->Log("El correo ya existe!");
    SetLabel(debugRegister, ModulesScript::language == "English" ? "User already exsist"
                                                                 : "\u2018User\u2019 ta eksist\u00ed kaba");
    host_.StartTask(ClearDebugs());
    co_return;
  }
  // Any other reply is the backend's yes, and signs this device in: its session is kept before
  // anything that follows may ask the backend for personal data. The fields are read again: what
  // they hold now is what the device keeps.
  host_.Platform().session->Keep(reply.request->Header(wire::kSessionHeader));
  login_.HideSignInAgainNote();
  host_.Platform().prefs->SetString(kPrefEmail, InputText(emailInputField));
  ModulesScript::firstName = InputText(firstNameInputField);
  ModulesScript::lastName = InputText(lastNameInputField);
  ModulesScript::phone = InputText(phoneInputField);
  ModulesScript::email = InputText(emailInputField);
  agree = "Yes";
  ModulesScript::agree = "Yes";
  registerScreen_3->SetActive(false);
  registerScreen_4->SetActive(true);
  // No profile download follows: the fields a registration does not set keep what they held.
  profile_.RefreshProfileData();
  host_.Platform().log->Log("Registro exitoso");
  host_.StartTask(informationPages_.GetImageMenuAction());
}

Task Registration::ClearDebugs() {
  co_await platform::Seconds(3);
  SetLabel(debugRegister, "");
  SetLabel(login_.debugLogin, "");
}

}  // namespace kivora::app
