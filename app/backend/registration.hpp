#pragma once
// Registration: the name panel, the contact panel, the privacy panel whose agree button posts the
// account, and the confirmation panel (the log-out returns to the first one).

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
class Login;
class Profile;
struct EndpointTable;

class Registration final : public FlowPart {
 public:
  // `login` is only kept here: its status label is cleared with this one's.
  Registration(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints, Login& login,
               Profile& profile, InformationPages& informationPages)
      : FlowPart(host),
        host_(host),
        exchange_(exchange),
        endpoints_(endpoints),
        login_(login),
        profile_(profile),
        informationPages_(informationPages) {}
  void Bind(platform::Binder& binder) override;

  platform::Widget* firstNameInputField = nullptr;
  platform::Widget* lastNameInputField = nullptr;
  platform::Widget* phoneInputField = nullptr;
  platform::Widget* emailInputField = nullptr;
  // Sent as the agreement. The agree button is the only way to send it, so pressing it is the
  // acceptance; a successful registration sets it to "Yes" again.
  std::string agree = "Yes";
  platform::Widget* registerScreen_1 = nullptr;
  platform::Widget* registerScreen_2 = nullptr;
  platform::Widget* registerScreen_3 = nullptr;
  platform::Widget* registerScreen_4 = nullptr;
  platform::Widget* debugRegister = nullptr;
  // What an e-mail address must match, whole; \w is a letter, decimal digit, non-spacing mark or
  // connector punctuation of any script.
  // clang-format off
  static constexpr const char* MatchEmailPattern = R"re(^(([\w-]+\.)+[\w-]+|([a-zA-Z]{1}|[\w-]{2,}))@((([0-1]?[0-9]{1,2}|25[0-5]|2[0-4][0-9])\.([0-1]?[0-9]{1,2}|25[0-5]|2[0-4][0-9])\.([0-1]?[0-9]{1,2}|25[0-5]|2[0-4][0-9])\.([0-1]?[0-9]{1,2}|25[0-5]|2[0-4][0-9])){1}|([a-zA-Z]+[\w-]+\.)+[a-zA-Z]{2,4})$)re";
  // clang-format on
  void ButtonNext_1();
  void ButtonNext_2();
  void validateEmail(std::string address);
  void ActionRegister();
  platform::Task Register();
  // Empties both status labels, this one's and the login's, 3 seconds after each start; every
  // start runs its own timer.
  platform::Task ClearDebugs();

 private:
  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
  Login& login_;
  Profile& profile_;
  InformationPages& informationPages_;
};

}  // namespace kivora::app
