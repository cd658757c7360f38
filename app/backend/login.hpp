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
  Login(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints, Registration& registration,
        Profile& profile, InformationPages& informationPages)
      : FlowPart(host),
        host_(host),
        exchange_(exchange),
        endpoints_(endpoints),
        registration_(registration),
        profile_(profile),
        informationPages_(informationPages) {}
  void Bind(platform::Binder& binder) override;

  platform::Widget* emailCode = nullptr;
  platform::Widget* checkCode = nullptr;
  platform::Widget* wrongCode = nullptr;
  platform::Widget* loginScreen_1 = nullptr;
  platform::Widget* loginScreen_2 = nullptr;
  platform::Widget* loginScreen_3 = nullptr;
  platform::Widget* debugLogin = nullptr;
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

 private:
  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
  Registration& registration_;
  Profile& profile_;
  InformationPages& informationPages_;
};

}  // namespace kivora::app
