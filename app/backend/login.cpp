// Login by e-mail code: the device asks the backend to mail a six-digit code to the address,
// then posts the code the user typed. Whether it is right is the backend's decision alone; the
// device neither keeps the code it sent nor logs the one typed. It keeps the binding the backend
// hands out with the mail, which makes the mailed code sign in on this device alone.

#include "app/backend/login.hpp"

#include <string>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/registration.hpp"
#include "app/i18n/language_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "app/shell/screens.hpp"
#include "app/state/modules_script.hpp"
#include "app/state/pref_keys.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/prefs.hpp"
#include "platform/random.hpp"
#include "platform/services.hpp"
#include "platform/session.hpp"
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

constexpr int kCodeLength = 6;
constexpr const char* kCodeSent = "Email sent";
constexpr const char* kUnknownAddress = "Email don't exist!";
constexpr const char* kCodeRight = "Correct!";
constexpr const char* kCodeWrong = "Don't correct!";

}  // namespace

Login::Login(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints,
             Registration& registration, Profile& profile, InformationPages& informationPages)
    : FlowPart(host),
      host_(host),
      exchange_(exchange),
      endpoints_(endpoints),
      registration_(registration),
      profile_(profile),
      informationPages_(informationPages) {
  exchange.onSessionRefused = [this] { SignInAgain(); };
}

void Login::Bind(platform::Binder& binder) {
  binder.Field("emailCode", emailCode);
  binder.Field("checkCode", checkCode);
  binder.Field("wrongCode", wrongCode);
  binder.Field("loginScreen_1", loginScreen_1);
  binder.Field("loginScreen_2", loginScreen_2);
  binder.Field("loginScreen_3", loginScreen_3);
  binder.Field("debugLogin", debugLogin);
  binder.Field("signInAgainNote", signInAgainNote);
  binder.Handler("ButtonSendCode", *this, &Login::ButtonSendCode);
  binder.Handler("ButtonCheckCode", *this, &Login::ButtonCheckCode);
}

// Every press makes a new code and sends it, whatever an earlier press is still waiting for.
void Login::ButtonSendCode() {
  std::string code;
  // The first draw is the first digit; leading zeros stay, the code is a text.
  for (int i = 0; i < kCodeLength; ++i) code += static_cast<char>('0' + host_.Platform().random->Range(0, 9));
  host_.StartTask(SendCode(std::move(code)));
}

const std::string& Login::SignInBindingFor(const std::string& email) const {
  static const std::string kNone;
  return email == signInBindingEmail ? signInBinding : kNone;
}

Task Login::SendCode(std::string code) {
  const std::string email = InputText(emailCode);
  // The binding posted (empty at first) says this app keeps one; a repeated request for the same
  // address keeps the one it holds, so that the codes of every mail sign in on this device.
  const platform::FormFields fields = {
      {wire::kEmail, email}, {wire::kCode, code}, {wire::kSignInBindingField, SignInBindingFor(email)}};
  Reply reply = co_await exchange_.PostForm(endpoints_.sendCodeUrl, fields, Exchange::Upload);
  if (!reply.ok) co_return;
  if (reply.Text() == kCodeSent) {
    if (std::string binding = reply.request->Header(wire::kSignInBindingHeader); !binding.empty()) {
      signInBinding = std::move(binding);
      signInBindingEmail = email;
    } else if (email != signInBindingEmail) {
      signInBinding.clear();
      signInBindingEmail.clear();
    }
    loginScreen_1->SetActive(false);
    loginScreen_2->SetActive(true);
    // The address as the field holds it now, which may differ from what was posted.
    ModulesScript::email = InputText(emailCode);
  } else if (reply.Text() == kUnknownAddress) {
    host_.Platform().log->Log("El Email no esta en la base de datos");
    SetLabel(debugLogin, ModulesScript::language == "English" ? "User doesn\u2019t exsist"
                                                              : "\u2018User\u2019 no ta eksist\u00ed");
    host_.StartTask(registration_.ClearDebugs());
  }
}

void Login::ButtonCheckCode() { host_.StartTask(CheckCode()); }

Task Login::CheckCode() {
  const std::string email = ModulesScript::email.value_or("");
  const platform::FormFields fields = {{wire::kCode, InputText(checkCode)},
                                       {wire::kEmail, email},
                                       {wire::kSignInBindingField, SignInBindingFor(email)}};
  Reply reply = co_await exchange_.PostForm(endpoints_.checkCodeUrl, fields, Exchange::Upload);
  if (!reply.ok) co_return;
  if (reply.Text() == kCodeRight) {
    // The session first: the profile download below already needs it.
    host_.Platform().session->Keep(reply.request->Header(wire::kSessionHeader));
    HideSignInAgainNote();
    // Its codes are used up.
    signInBinding.clear();
    signInBindingEmail.clear();
    // Saved only now: a device that quits before the code is confirmed starts without an identity.
    host_.Platform().prefs->SetString(kPrefEmail, ModulesScript::email.value_or(""));
    // The profile download fetches the menu picture too; this one does not wait for it.
    profile_.LoadProfile();
    host_.StartTask(informationPages_.GetImageMenuAction());
    host_.Canvas().OpenDoubleCanvas(Screen::FooterBar, Screen::MainMenu);
    host_.Platform().log->Log("Open Menu Window");
  } else if (reply.Text() == kCodeWrong) {
    loginScreen_2->SetActive(false);
    loginScreen_3->SetActive(true);
    SetLabel(wrongCode, InputText(checkCode));
  }
}

void Login::SignInAgain() {
  auto& platform = host_.Platform();
  platform.log->Log("The backend refused the session: sign in again");
  platform.session->Forget();
  // As after a failed profile download: English until a sign-in brings the profile's language.
  ModulesScript::language = "English";
  host_.Language().RefreshLanguage();
  ShowAddressPanel();
  host_.StartTask(KeepAddressPanelShown());
}

void Login::HideSignInAgainNote() { signInAgainNote->SetActive(false); }

void Login::ShowAddressPanel() {
  host_.Canvas().ActivateCanvas(Screen::Login);
  loginScreen_1->SetActive(true);
  loginScreen_2->SetActive(false);
  loginScreen_3->SetActive(false);
  if (emailCode->input) emailCode->input->text = ModulesScript::email.value_or("");
  SetLabel(debugLogin, "");
  signInAgainNote->SetActive(true);
}

Task Login::KeepAddressPanelShown() {
  // A start's or a sign-in's switch to the main menu (OpenDoubleCanvas) lands this long after it
  // was asked; a sign-out by the backend that came sooner shows the login screen again after it.
  co_await platform::Seconds(CanvasScript::kDoubleCanvasSeconds);
  // After the frame in which a pending switch to the menu ran.
  co_await platform::EndOfFrame();
  if (signInAgainNote->Active() && !host_.Platform().session->HasToken())
    host_.Canvas().ActivateCanvas(Screen::Login);
}

}  // namespace kivora::app
