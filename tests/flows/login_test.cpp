// Login by e-mail code: the code request and its replies, the code check and its replies, the
// codes a press makes, and the timed message for an unknown address.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/login.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/random.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using app::ModulesScript;
using app::Screen;
using support::ScriptedReply;
using Form = std::vector<std::pair<std::string, std::string>>;
using Screens = std::vector<int>;

// Start hands this seed to the app and the first test builds its own generator from it, so the
// expected codes are computed instead of being written down. Both have to use the same value.
constexpr std::uint64_t kSeed = 20261223;

// Each test calls Start before it touches the flow, then sets a scripted reply, fills an input and
// calls the button method directly. The outcome is read from the requests the server recorded, the
// active panels, ModulesScript and the log. Because the button methods are called directly, a
// check can be sent whichever panel is showing.
class LoginTest : public AppFixture {
 protected:
  // The closing LogTexts call discards the start-up lines: reading the log empties it, so a later
  // read holds only what the test caused.
  void Start() {
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    options.seed = kSeed;
    Launch(options);
    canvas->ActivateCanvas(Screen::Login);
    LogTexts();
  }
  std::vector<support::ReceivedRequest> RequestsTo(const std::string& path) const {
    return server.RequestsTo(path);
  }
  // The route is set before the press, since the reply has to be waiting when the request arrives.
  // It replaces any earlier route for the path, including one that carried headers. The helper
  // returns void because ASSERT_TRUE needs that.
  void SendCode(const std::string& email, const std::string& reply) {
    server.Route("POST", "/backend/SendCode.php", ScriptedReply{200, reply});
    Flow<app::Login>().emailCode->input->text = email;
    Flow<app::Login>().ButtonSendCode();
    ASSERT_TRUE(Settle());
  }
  // No address is passed: the app posts the one it kept from the last request answered with "Email
  // sent", so a SendCode with that reply has to come first.
  void CheckCode(const std::string& code, const std::string& reply) {
    server.Route("POST", "/backend/CheckCode.php", ScriptedReply{200, reply});
    Flow<app::Login>().checkCode->input->text = code;
    Flow<app::Login>().ButtonCheckCode();
    ASSERT_TRUE(Settle());
  }
  // Compares whole lines, so a text that is only part of a logged line does not count.
  bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  support::ScriptedServer server;
};

TEST_F(LoginTest, APressSendsTheAddressAndSixDigitsInTheOrderDrawn) {
  Start();
  SendCode("ana@lab.com", "Email sent");
  SendCode("ana@lab.com", "Email sent");
  // A second generator with the same seed repeats the app's draws. The first six belong to the
  // first post and the next six to the second, so the posts must be walked in order, and any other
  // draw by the app before a press would shift every digit.
  platform::Random expected(kSeed);
  auto posts = RequestsTo("/backend/SendCode.php");
  ASSERT_EQ(posts.size(), 2u);
  std::vector<std::string> codes;
  for (const auto& post : posts) {
    std::string code;
    // Digits are appended as characters, so leading zeros stay: draws of 0, 4 and 2 begin the code
    // with "042".
    for (int i = 0; i < 6; ++i) code += static_cast<char>('0' + expected.Range(0, 9));
    // No binding was handed out (a server that sends none): the app posts an empty one.
    EXPECT_EQ(post.form, (Form{{"Email", "ana@lab.com"}, {"Code", code}, {"SignInBinding", ""}}));
    codes.push_back(code);
  }
  // Each press draws a code of its own.
  EXPECT_NE(codes[0], codes[1]);
}

struct UnknownAddress {
  const char* language;
  const char* message;
};

// LoginTest supplies the helpers and WithParamInterface supplies GetParam, which is what TEST_P
// needs.
class UnknownAddressTest : public LoginTest, public ::testing::WithParamInterface<UnknownAddress> {};

// The first message is due to go at 3.0 seconds. The second, sent at 1.5, would last until 4.5 on
// a timer of its own, yet the text is gone at 3.1 because the first timer still runs and clears
// whatever is shown.
TEST_P(UnknownAddressTest, TheMessageShowsForThreeSecondsAndTheFirstTimerClearsALaterOne) {
  Start();
  ModulesScript::language = GetParam().language;
  SendCode("", "Email don't exist!");
  const double first = host->Runtime().Time();
  auto posts = RequestsTo("/backend/SendCode.php");
  ASSERT_EQ(posts.size(), 1u);
  // Only the first field is compared, as the code beside it is drawn anew and has its own test.
  EXPECT_EQ(posts[0].form.front(), (std::pair<std::string, std::string>{"Email", ""}));
  EXPECT_EQ(Flow<app::Login>().debugLogin->label->text, GetParam().message);
  EXPECT_TRUE(Logged(LogTexts(), "El Email no esta en la base de datos"));
  EXPECT_TRUE(Flow<app::Login>().loginScreen_1->Active());
  EXPECT_FALSE(Flow<app::Login>().loginScreen_2->Active());
  EXPECT_FALSE(ModulesScript::email.has_value());

  AdvanceTo(first + 1.5);
  SendCode("", "Email don't exist!");
  // The checks at 2.9 and 3.1 leave a tenth of a second on each side of the three-second limit.
  AdvanceTo(first + 2.9);
  EXPECT_EQ(Flow<app::Login>().debugLogin->label->text, GetParam().message);
  AdvanceTo(first + 3.1);
  EXPECT_EQ(Flow<app::Login>().debugLogin->label->text, "");
}

// The messages are compared byte for byte, so spelling, accents and curly quotes must match the
// app's text exactly.
INSTANTIATE_TEST_SUITE_P(BothLanguages, UnknownAddressTest,
                         ::testing::Values(UnknownAddress{"English", "User doesn’t exsist"},
                                           UnknownAddress{"Papiamentu", "‘User’ no ta eksistí"}));

TEST_F(LoginTest, TheBindingHandedOutWithTheMailIsSentWithTheCheckAndTheNextRequestForThatAddress) {
  const std::string binding(64, 'b');
  Start();
  // The route is set by hand because SendCode scripts a reply without headers.
  server.Route(
      "POST", "/backend/SendCode.php",
      ScriptedReply{200, "Email sent", "text/plain; charset=utf-8", {{"Kivora-Sign-In-Binding", binding}}});
  Flow<app::Login>().emailCode->input->text = "ana@lab.com";
  Flow<app::Login>().ButtonSendCode();
  ASSERT_TRUE(Settle());
  // A repeated request: the server answers it without a header, and the app keeps its binding.
  SendCode("ana@lab.com", "Email sent");
  CheckCode("123456", "Don't correct!");
  CheckCode("654321", "Maybe");
  // Another address is asked for without the binding of the first, and checked without it.
  SendCode("eva@lab.com", "Email sent");
  CheckCode("111111", "Don't correct!");

  auto sends = RequestsTo("/backend/SendCode.php");
  ASSERT_EQ(sends.size(), 3u);
  // A missing field gives "(none)", so an expected empty string proves that the field was posted
  // and was empty.
  auto field = [](const support::ReceivedRequest& request) {
    auto it = std::find_if(request.form.begin(), request.form.end(),
                           [](const auto& pair) { return pair.first == "SignInBinding"; });
    return it == request.form.end() ? std::string("(none)") : it->second;
  };
  // The three requests carry nothing, then the binding, then nothing again once the address
  // changes.
  EXPECT_EQ(field(sends[0]), "");
  EXPECT_EQ(field(sends[1]), binding);
  EXPECT_EQ(field(sends[2]), "");
  auto checks = RequestsTo("/backend/CheckCode.php");
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].form, (Form{{"Code", "123456"}, {"Email", "ana@lab.com"}, {"SignInBinding", binding}}));
  EXPECT_EQ(field(checks[1]), binding) << "a wrong code keeps the binding for the next try";
  EXPECT_EQ(field(checks[2]), "");
}

// The reply differs from the accepted one only by its final newline, which shows that the text is
// compared without trimming.
TEST_F(LoginTest, AnOtherReplyToTheCodeRequestChangesNothing) {
  Start();
  SendCode("ana@lab.com", "Email sent\n");
  EXPECT_TRUE(Flow<app::Login>().loginScreen_1->Active());
  EXPECT_FALSE(Flow<app::Login>().loginScreen_2->Active());
  EXPECT_FALSE(ModulesScript::email.has_value());
  EXPECT_EQ(Flow<app::Login>().debugLogin->label->text, "");
}

TEST_F(LoginTest, AWrongCodeShowsWhatWasTypedAndARightOneOpensTheMenuWithTheProfile) {
  Start();
  // The profile route has to exist before the right code is sent, because that reply starts the
  // download. The third field, "Ana", is the first name checked at the end.
  server.Route("POST", "/backend/GetProfile.php",
               ScriptedReply{200, "7;English;Ana;Lopez;555;ana@lab.com;Yes;;;A-;;"});
  SendCode("ana@lab.com", "Email sent");
  EXPECT_FALSE(Flow<app::Login>().loginScreen_1->Active());
  EXPECT_TRUE(Flow<app::Login>().loginScreen_2->Active());
  EXPECT_EQ(ModulesScript::email, "ana@lab.com");
  // The address is in memory by now but is stored only after a correct code.
  EXPECT_FALSE(host->Prefs().HasKey("Email"));

  // Any other reply leaves the code panel as it is.
  CheckCode("123456", "Maybe");
  EXPECT_TRUE(Flow<app::Login>().loginScreen_2->Active());
  EXPECT_FALSE(Flow<app::Login>().loginScreen_3->Active());

  // The trailing space is deliberate input: it has to reach both the post and the wrong-code label
  // untrimmed.
  CheckCode("98765 ", "Don't correct!");
  EXPECT_EQ(RequestsTo("/backend/CheckCode.php").back().form,
            (Form{{"Code", "98765 "}, {"Email", "ana@lab.com"}, {"SignInBinding", ""}}));
  EXPECT_FALSE(Flow<app::Login>().loginScreen_2->Active());
  EXPECT_TRUE(Flow<app::Login>().loginScreen_3->Active());
  EXPECT_EQ(Flow<app::Login>().wrongCode->label->text, "98765 ");
  // The panel's back button returns to the address panel, to ask for a new code.
  host->Runtime().GetInput().QueueClick(host->Runtime().Resolve("LoginScreen/loginScreen_3/backButton"));
  // A queued click is handled when a frame runs.
  Frames(1);
  EXPECT_FALSE(Flow<app::Login>().loginScreen_3->Active());
  EXPECT_TRUE(Flow<app::Login>().loginScreen_1->Active());

  LogTexts();
  // CheckCode is not used here, as its Settle would run past the moment between the reply and the
  // opening of the menu.
  Flow<app::Login>().checkCode->input->text = "424242";
  server.Route("POST", "/backend/CheckCode.php", ScriptedReply{200, "Correct!"});
  Flow<app::Login>().ButtonCheckCode();
  // The upload flag drops once the reply is in. At that point the address is stored while the
  // login screen is still the only one shown; the menu has to be up 0.2 seconds later.
  ASSERT_TRUE(PumpUntil([&] { return !Flow<app::BackendExchange>().isUpload; }));
  const double replied = host->Runtime().Time();
  EXPECT_EQ(host->Prefs().GetString("Email"), "ana@lab.com");
  EXPECT_EQ(ShownScreens(), Screens{Screen::Login});
  ASSERT_TRUE(Settle());
  AdvanceTo(replied + 0.2);
  EXPECT_EQ(ShownScreens(), (Screens{Screen::FooterBar, Screen::MainMenu}));
  EXPECT_EQ(RequestsTo("/backend/GetProfile.php").size(), 1u);
  EXPECT_EQ(ModulesScript::firstName, "Ana");
  // Once for the login, once for the profile download it starts.
  EXPECT_EQ(RequestsTo("/backend/Images/Menu/imagemenu.jpg").size(), 2u);
  auto lines = LogTexts();
  auto correct = std::find(lines.begin(), lines.end(), "Correct!");
  // Stops the test before the end iterator is used as the start of a range.
  ASSERT_NE(correct, lines.end());
  EXPECT_EQ(std::vector<std::string>(correct, correct + 3),
            (std::vector<std::string>{"Correct!", "ana@lab.com", "Open Menu Window"}));
  // The typed code never reaches the log.
  for (const auto& line : lines) EXPECT_EQ(line.find("424242"), std::string::npos) << line;
}

TEST_F(LoginTest, AFailedCheckShowsTheDisconnectOverlayAndSavesNothing) {
  Start();
  SendCode("ana@lab.com", "Email sent");
  // The body is the one that would log in with status 200, so the test shows that the status
  // decides before the text does.
  server.Route("POST", "/backend/CheckCode.php", ScriptedReply{404, "Correct!"});
  Flow<app::Login>().ButtonCheckCode();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  EXPECT_TRUE(Flow<app::Login>().loginScreen_2->Active());
  EXPECT_FALSE(host->Prefs().HasKey("Email"));
}

}  // namespace
}  // namespace kivora::testing
