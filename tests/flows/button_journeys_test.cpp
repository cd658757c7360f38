// Whole journeys made only of what a user does on the real layout: wait for the start, press its
// buttons, type into its fields. Every step goes through the buttons' bindings, so a binding that
// names the wrong handler, argument or panel breaks the journey where the handler tests cannot see it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/information_pages.hpp"
#include "app/backend/login.hpp"
#include "app/shell/screens.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/wall_clock.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using app::ModulesScript;
using app::Screen;
using support::ScriptedReply;
using Form = std::vector<std::pair<std::string, std::string>>;
using Screens = std::vector<int>;

// Plays a registration and a sign-in from the language panel to the main menu, with a scripted
// HTTP server in place of the backend. Start brings the app to the language panel; from there each
// test fills fields with Type, presses buttons with ClickButton and, after a press that sends a
// request, calls Settle before it looks at the result. ShownPanels and ShownScreens tell where the
// user has arrived. A route has to be set before the press that needs it, and each journey ends by
// comparing what the server received with what the app kept.
class ButtonJourneyTest : public AppFixture {
 protected:
  // Launches on a fixed date and waits through the splash for the language panel.
  void Start() {
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    // The registration sends this day as CreationDate, so the form expected there, with
    // 2026-03-14, has to change together with it.
    options.now = platform::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 14));
    Launch(options);
    // The argument is a point on the runtime's clock, not a span; to wait for a span, add it to
    // Time().
    AdvanceTo(3);
  }
  // Replaces the whole text of the field instead of adding to it. A failed ASSERT leaves only this
  // helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE; without that the journey would go
  // on with an empty field.
  void Type(const std::string& path, const std::string& text) {
    platform::Widget* field = host->Runtime().Resolve(path);
    ASSERT_NE(field, nullptr) << path;
    ASSERT_TRUE(field->input.has_value()) << path;
    field->input->text = text;
  }
  // Which panels of `screen` are shown, by position.
  std::vector<int> ShownPanels(int screen) const {
    const platform::Widget& node = *canvas->Canvas[static_cast<std::size_t>(screen)];
    std::vector<int> shown;
    // Looks at direct children only and in rising order, so comparing with {2} also proves that no
    // other panel of the screen is shown.
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
      if (node.Child(i)->Active()) shown.push_back(static_cast<int>(i));
    }
    return shown;
  }

  // GoogleTest builds a new fixture for each test, so the request counts below start from zero.
  support::ScriptedServer server;
};

TEST_F(ButtonJourneyTest, ARegistrationPressedThroughPostsTheAccountAndOpensTheMenu) {
  using Panel = app::RegistrationPanel;
  server.Route("POST", "/backend/GetPrivacy.php", ScriptedReply{200, "Privacy text"});
  server.Route("POST", "/backend/Register.php", ScriptedReply{200, "New user"});
  Start();
  ASSERT_EQ(ShownPanels(Screen::Start), std::vector<int>{app::StartPanel::Language});

  // The choice made here is also data: it comes back as LanguageField in the posted form.
  ASSERT_NO_FATAL_FAILURE(ClickButton("StartScreen/screenLanguage/buttonEnglish"));
  EXPECT_EQ(ShownPanels(Screen::Start), std::vector<int>{app::StartPanel::Welcome});
  ASSERT_NO_FATAL_FAILURE(ClickButton("StartScreen/welcome/buttonRegister"));
  EXPECT_EQ(ShownScreens(), Screens{Screen::Registration});
  EXPECT_EQ(ShownPanels(Screen::Registration), std::vector<int>{Panel::Name});

  ASSERT_NO_FATAL_FAILURE(Type("RegisterScreen/registerScreen_1/firstNameInputField", "Ana"));
  ASSERT_NO_FATAL_FAILURE(Type("RegisterScreen/registerScreen_1/lastNameInputField", "Lopez"));
  ASSERT_NO_FATAL_FAILURE(ClickButton("RegisterScreen/registerScreen_1/buttonNext"));
  EXPECT_EQ(ShownPanels(Screen::Registration), std::vector<int>{Panel::Contact});

  ASSERT_NO_FATAL_FAILURE(Type("RegisterScreen/registerScreen_2/phoneInputField", "+599 9 555 0101"));
  ASSERT_NO_FATAL_FAILURE(Type("RegisterScreen/registerScreen_2/emailInputField", "ana.lopez@clinic.cw"));
  ASSERT_NO_FATAL_FAILURE(ClickButton("RegisterScreen/registerScreen_2/buttonRegister"));
  // This press fetches the privacy text, so the panel and its label are checked only once the
  // request has been dealt with.
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ShownPanels(Screen::Registration), std::vector<int>{Panel::Privacy});
  EXPECT_EQ(Flow<app::InformationPages>().privacyText->label->text, "Privacy text");

  ASSERT_NO_FATAL_FAILURE(ClickButton("RegisterScreen/registerScreen_3/buttonAgree"));
  ASSERT_TRUE(Settle());
  // Counted after both the register and the agree button were pressed: one post in all means the
  // account is not sent twice. The size check also guards posts[0].
  auto posts = server.RequestsTo("/backend/Register.php");
  ASSERT_EQ(posts.size(), 1u);
  // Form is a vector of pairs, so names, values and their order all have to match. The outer
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(posts[0].form, (Form{{"LanguageField", "English"},
                                 {"FirsNameField", "Ana"},
                                 {"LastNameField", "Lopez"},
                                 {"PhoneField", "+599 9 555 0101"},
                                 {"EmailField", "ana.lopez@clinic.cw"},
                                 {"AgreeField", "Yes"},
                                 {"CreationDate", "2026-03-14"}}));
  EXPECT_EQ(host->Prefs().GetString("Email"), "ana.lopez@clinic.cw");
  EXPECT_EQ(ModulesScript::firstName, "Ana");
  EXPECT_EQ(ShownPanels(Screen::Registration), std::vector<int>{Panel::Confirmation});

  ASSERT_NO_FATAL_FAILURE(ClickButton("RegisterScreen/registerScreen_4/buttonMenu"));
  EXPECT_EQ(ShownScreens(), (Screens{Screen::FooterBar, Screen::MainMenu}));
}

TEST_F(ButtonJourneyTest, ALoginPressedThroughRecoversFromAWrongCodeAndOpensTheMenuWithTheProfile) {
  using Panel = app::LoginPanel;
  server.Route("POST", "/backend/SendCode.php", ScriptedReply{200, "Email sent"});
  // The first check is refused. The same path is routed again further down, before the second
  // attempt, and the later reply then takes over.
  server.Route("POST", "/backend/CheckCode.php", ScriptedReply{200, "Don't correct!"});
  // The profile is one line split by semicolons; its third value, Ana, is what firstName must hold
  // at the end.
  server.Route("POST", "/backend/GetProfile.php",
               ScriptedReply{200, "7;English;Ana;Lopez;555;ana@lab.com;Yes;;;A-;;"});
  Start();

  ASSERT_NO_FATAL_FAILURE(ClickButton("StartScreen/screenLanguage/buttonEnglish"));
  ASSERT_NO_FATAL_FAILURE(ClickButton("StartScreen/welcome/buttonLogin"));
  EXPECT_EQ(ShownScreens(), Screens{Screen::Login});
  EXPECT_EQ(ShownPanels(Screen::Login), std::vector<int>{Panel::Address});

  ASSERT_NO_FATAL_FAILURE(Type("LoginScreen/loginScreen_1/emailCode", "ana@lab.com"));
  ASSERT_NO_FATAL_FAILURE(ClickButton("LoginScreen/loginScreen_1/buttonSend"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ShownPanels(Screen::Login), std::vector<int>{Panel::Code});
  EXPECT_EQ(ModulesScript::email, "ana@lab.com");

  ASSERT_NO_FATAL_FAILURE(Type("LoginScreen/loginScreen_2/checkCode", "98765 "));
  ASSERT_NO_FATAL_FAILURE(ClickButton("LoginScreen/loginScreen_2/buttonSend"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ShownPanels(Screen::Login), std::vector<int>{Panel::WrongCode});
  // The typed code ends in a space, and the label must show it with that space, so trimming on the
  // way here would fail the test.
  EXPECT_EQ(Flow<app::Login>().wrongCode->label->text, "98765 ");

  // The wrong-code panel's own button leads back to ask for a new code.
  ASSERT_NO_FATAL_FAILURE(ClickButton("LoginScreen/loginScreen_3/backButton"));
  EXPECT_EQ(ShownPanels(Screen::Login), std::vector<int>{Panel::Address});
  // The address is not typed again: the field has to keep it, and this press makes the second of
  // the two SendCode requests counted below.
  ASSERT_NO_FATAL_FAILURE(ClickButton("LoginScreen/loginScreen_1/buttonSend"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ShownPanels(Screen::Login), std::vector<int>{Panel::Code});

  server.Route("POST", "/backend/CheckCode.php", ScriptedReply{200, "Correct!"});
  ASSERT_NO_FATAL_FAILURE(Type("LoginScreen/loginScreen_2/checkCode", "424242"));
  ASSERT_NO_FATAL_FAILURE(ClickButton("LoginScreen/loginScreen_2/buttonSend"));
  ASSERT_TRUE(Settle());
  // Moves the app's clock on by 0.2 seconds and settles once more, so that work which waits for
  // time to pass is also done before the menu and the profile are checked.
  AdvanceTo(host->Runtime().Time() + 0.2);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ShownScreens(), (Screens{Screen::FooterBar, Screen::MainMenu}));
  EXPECT_EQ(server.RequestsTo("/backend/SendCode.php").size(), 2u);
  auto checks = server.RequestsTo("/backend/CheckCode.php");
  ASSERT_EQ(checks.size(), 2u);
  // Index 1 is the second attempt. Its code is 424242 alone, with nothing left of the refused one.
  EXPECT_EQ(checks[1].form, (Form{{"Code", "424242"}, {"Email", "ana@lab.com"}, {"SignInBinding", ""}}));
  EXPECT_EQ(host->Prefs().GetString("Email"), "ana@lab.com");
  // One request over both attempts: the refused code must not fetch a profile.
  EXPECT_EQ(server.RequestsTo("/backend/GetProfile.php").size(), 1u);
  EXPECT_EQ(ModulesScript::firstName, "Ana");
}

}  // namespace
}  // namespace kivora::testing
