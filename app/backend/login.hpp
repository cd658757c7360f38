#pragma once
// Login by e-mail code: the address panel, the code panel and the wrong-code panel.

#include <string>

#include "app/backend/flow_part.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Binder;
class Widget;
}  // namespace kivora::platform

namespace kivora::app {

class BackendExchange;
class FlowHost;
class InformationPages;
class Profile;
class Registration;
struct EndpointTable;

class Login final : public FlowPart {
 public:
  // `registration` clears this part's status label with its own.
  // Takes on the exchange's refused sessions.
  Login(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints, Registration& registration,
        Profile& profile, InformationPages& informationPages);
  void Bind(platform::Binder& binder) override;

  platform::Widget* emailCode = nullptr;
  platform::Widget* checkCode = nullptr;
  platform::Widget* wrongCode = nullptr;
  platform::Widget* loginScreen_1 = nullptr;
  platform::Widget* loginScreen_2 = nullptr;
  platform::Widget* loginScreen_3 = nullptr;
  platform::Widget* debugLogin = nullptr;
  // Our note on the address panel that the backend signed the patient out; shown only then.
  platform::Widget* signInAgainNote = nullptr;
  void ButtonSendCode();
  void ButtonCheckCode();
  platform::Task SendCode(std::string code);
  platform::Task CheckCode();
  // The sign-in binding the backend handed out with the last "Email sent" (wire/session.hpp) and
  // the address it was asked for; empty when the backend sent none. Only in memory: a restart
  // starts the sign-in again from the address panel, with a new code.
  std::string signInBinding;
  std::string signInBindingEmail;
  const std::string& SignInBindingFor(const std::string& email) const;

  // The backend refused the patient's session: the token goes, the saved address stays (so every
  // start with it comes back here), and the address panel opens with it filled in and the note.
  void SignInAgain();
  // A sign-in or registration brought a session: the note has said its part.
  void HideSignInAgainNote();

 private:
  void ShowAddressPanel();
  platform::Task KeepAddressPanelShown();

  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
  Registration& registration_;
  Profile& profile_;
  InformationPages& informationPages_;
};

}  // namespace kivora::app
