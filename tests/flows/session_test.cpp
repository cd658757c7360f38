// The patient's session: the token a sign-in or registration reply carries is kept in a file of
// its own before anything else happens, sent on every request to the backend from then on, and
// deleted by log-out; a backend that hands out none sees the requests it always saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/favorites.hpp"
#include "app/backend/inbox.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/login.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/registration.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/image.hpp"
#include "platform/session.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"
#include "support/test_pictures.hpp"

namespace kivora::testing {
namespace {

using app::ModulesScript;
using app::Screen;
using support::ReceivedRequest;
using support::ScriptedReply;

constexpr const char* kEmail = "ana@lab.com";
// Every character a bearer token may hold.
constexpr const char* kToken = "tok-1.A_b~+/9z==";

// A 200 reply with this body. The header list is how a reply hands out a session:
// `{{"Kivora-Session", kToken}}` gives one, and the empty default sends no extra header, as a
// backend without sessions would.
ScriptedReply Text(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply reply{200, std::move(body)};
  reply.headers = std::move(headers);
  return reply;
}

ScriptedReply Jpeg() {
  auto bytes = platform::EncodeJpeg(support::MakeTestImage(8, 8), 90);
  return ScriptedReply{200, std::string(bytes.begin(), bytes.end()), "image/jpeg"};
}

// The server belongs to the fixture and not to the app, so its routes and its list of requests
// outlive `host.reset()`. A test that restarts the app therefore has to mark where the earlier
// requests end, by a count or with After().
class AppSessionTest : public AppFixture {
 protected:
  // The routes stand before any launch, so requests made at start find them. CheckCode.php and
  // Register.php are absent on purpose: their replies carry the session and differ by test, so
  // SignIn() and Register() add them.
  AppSessionTest() {
    server.Route("POST", "/backend/SendCode.php", Text("Email sent"));
    server.Route("POST", "/backend/GetProfile.php",
                 Text("3;English;Ana;Lopez;+599 9 555 0101;ana@lab.com;Yes;6,;;O+;;"));
    server.Route("POST", "/backend/GetPrivacy.php", Text("Privacy text"));
    server.Route("GET", "/backend/Images/Profile/ana@lab.com.jpg", Jpeg());
    server.Route("GET", "/backend/Images/Menu/imagemenu.jpg", Jpeg());
    // One message, whose picture name `m7` is what makes the inbox ask for Images/Messages/m7.jpg,
    // routed next.
    server.Route("POST", "/backend/Messages.php", Text("7*;*Title*;*m7*;*Text*;*"));
    server.Route("GET", "/backend/Images/Messages/m7.jpg", Jpeg());
    server.Route("POST", "/backend/UpdateProfile.php", Text("Edicion Exitosa"));
    server.Route("POST", "/backend/UpdateFavorites.php", Text("Edicion Exitosa"));
    server.Route("POST", "/backend/GetGeneralInfo.php", Text("General"));
  }
  // Launches without settling, so requests of the start may still be open on return. A test that
  // looks at them settles first.
  void Start() {
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    Launch(options);
  }
  // Goes through both login steps, settling after each because the code is checked only once the
  // SendCode reply is in. The code itself is arbitrary: the scripted route answers `checkReply`
  // whatever is sent. A failed ASSERT leaves only this helper, and the test body goes on.
  void SignIn(ScriptedReply checkReply) {
    server.Route("POST", "/backend/CheckCode.php", std::move(checkReply));
    canvas->ActivateCanvas(Screen::Login);
    Flow<app::Login>().emailCode->input->text = kEmail;
    Flow<app::Login>().ButtonSendCode();
    ASSERT_TRUE(Settle());
    Flow<app::Login>().checkCode->input->text = "123456";
    Flow<app::Login>().ButtonCheckCode();
    ASSERT_TRUE(Settle());
  }
  // Fills in the form, passes its two steps and settles before the final action, which sends the
  // request answered by `reply`. That route has to be in place before ActionRegister().
  void Register(ScriptedReply reply) {
    server.Route("POST", "/backend/Register.php", std::move(reply));
    Flow<app::Registration>().firstNameInputField->input->text = "Ana";
    Flow<app::Registration>().lastNameInputField->input->text = "Lopez";
    Flow<app::Registration>().phoneInputField->input->text = "+599 9 555 0101";
    Flow<app::Registration>().emailInputField->input->text = kEmail;
    Flow<app::Registration>().ButtonNext_1();
    Flow<app::Registration>().ButtonNext_2();
    ASSERT_TRUE(Settle());
    Flow<app::Registration>().ActionRegister();
    ASSERT_TRUE(Settle());
  }
  // What the app does once signed in: the inbox with its picture, a profile edit, a favourite,
  // an information page.
  void UseTheApp() {
    // Settled on its own, so the message list and the picture it leads to are complete before the
    // other three requests go out together.
    Flow<app::Inbox>().LoadMessages();
    ASSERT_TRUE(Settle());
    Flow<app::Profile>().UpdateProfile();
    Flow<app::Favorites>().UpdateFavorites("7", true);
    Flow<app::InformationPages>().LoadGeneralInformation();
    ASSERT_TRUE(Settle());
  }
  std::filesystem::path SessionFile() const { return dataDir / platform::kSessionFileName; }
  // A file that cannot be opened reads as an empty string, the same as an empty file, so deletion
  // is checked with `exists` instead.
  std::string Read(const std::filesystem::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The requests that came after the first one to `path`.
  std::vector<ReceivedRequest> After(const std::string& path) const {
    // One copy of the list, so that both iterators below belong to the same vector.
    auto all = server.Requests();
    auto first =
        std::find_if(all.begin(), all.end(), [&](const ReceivedRequest& r) { return r.path == path; });
    // With SendCode, CheckCode, GetProfile recorded, After(CheckCode) starts at GetProfile. If the
    // path was never requested the result is empty, and the `+ 1` is not applied to the end
    // iterator.
    return {first == all.end() ? first : first + 1, all.end()};
  }
  static std::vector<std::string> Paths(const std::vector<ReceivedRequest>& requests) {
    std::vector<std::string> paths;
    for (const auto& request : requests) paths.push_back(request.path);
    return paths;
  }
  // An `expected` of "" stands for a request without authorization. An empty list passes with
  // nothing compared, so the tests check separately that the requests they care about were made.
  void ExpectAuthorization(const std::vector<ReceivedRequest>& requests, const std::string& expected) {
    for (const auto& request : requests) {
      EXPECT_EQ(request.Header("Authorization"), expected) << request.method << " " << request.path;
    }
  }

  support::ScriptedServer server;
};

TEST_F(AppSessionTest, ASignInKeepsItsSessionBeforeTheProfileDownloadAndEveryLaterRequestSendsIt) {
  Start();
  SignIn(Text("Correct!", {{"Kivora-Session", kToken}}));
  // Both requests left before the token existed, as it arrives only with the CheckCode reply.
  ExpectAuthorization(server.RequestsTo("/backend/SendCode.php"), "");
  ExpectAuthorization(server.RequestsTo("/backend/CheckCode.php"), "");
  // The profile download that follows the reply at once already carries it, and so does every
  // picture.
  auto afterSignIn = After("/backend/CheckCode.php");
  const auto paths = Paths(afterSignIn);
  for (const char* path : {"/backend/GetProfile.php", "/backend/Images/Profile/ana@lab.com.jpg",
                           "/backend/Images/Menu/imagemenu.jpg"}) {
    EXPECT_NE(std::count(paths.begin(), paths.end(), path), 0) << path;
  }
  // The third field of the GetProfile reply, so the download was also taken in and not just sent.
  EXPECT_EQ(ModulesScript::firstName, "Ana");
  UseTheApp();
  // Taken again because the earlier list is a copy from before UseTheApp() and lacks its requests.
  afterSignIn = After("/backend/CheckCode.php");
  for (const char* path :
       {"/backend/Messages.php", "/backend/Images/Messages/m7.jpg", "/backend/UpdateProfile.php",
        "/backend/UpdateFavorites.php", "/backend/GetGeneralInfo.php"}) {
    EXPECT_EQ(server.RequestsTo(path).size(), 1u) << path;
  }
  ExpectAuthorization(afterSignIn, std::string("Bearer ") + kToken);

  // A file of its own, for the user alone; the preferences keep exactly their keys.
  EXPECT_EQ(Read(SessionFile()), kToken);
  // Exactly 0600. The mask leaves only the permission bits for owner, group and others to compare.
  EXPECT_EQ(std::filesystem::status(SessionFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(Read(dataDir / "prefs.json").find(kToken), std::string::npos);
  for (const auto& line : LogTexts()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;

  // The next start sends it from its first request on.
  host.reset();
  // The old app is gone by now, so this count is the boundary: with 12 requests recorded, the new
  // start's first one has index 12.
  const std::size_t before = server.RequestCount();
  Start();
  ASSERT_TRUE(Settle());
  auto requests = server.Requests();
  std::vector<ReceivedRequest> restarted(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                         requests.end());
  const auto restartedPaths = Paths(restarted);
  // Shows that the restarted list is not empty before its headers are compared.
  EXPECT_NE(std::count(restartedPaths.begin(), restartedPaths.end(), "/backend/GetProfile.php"), 0);
  ExpectAuthorization(restarted, std::string("Bearer ") + kToken);
}

TEST_F(AppSessionTest, ARegistrationKeepsItsSessionAndLogOutDeletesIt) {
  Start();
  Register(Text("User registered", {{"Kivora-Session", kToken}}));
  ASSERT_TRUE(Flow<app::Registration>().registerScreen_4->Active());
  EXPECT_EQ(Read(SessionFile()), kToken);
  ExpectAuthorization(server.RequestsTo("/backend/Register.php"), "");
  auto menu = server.RequestsTo("/backend/Images/Menu/imagemenu.jpg");
  // Just one menu picture request, and it carries the token, so it left after the registration
  // reply was handled.
  ASSERT_EQ(menu.size(), 1u);
  ExpectAuthorization(menu, std::string("Bearer ") + kToken);

  // No settling follows: the session file and the saved address must be gone by the time LogOut()
  // returns.
  canvas->LogOut();
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
  EXPECT_FALSE(host->Prefs().HasKey("Email"));
  const std::size_t before = server.RequestCount();
  Flow<app::InformationPages>().LoadGeneralInformation();
  ASSERT_TRUE(Settle());
  auto requests = server.Requests();
  // Exactly one new request, which makes `back()` the information page's and not a late one from
  // before the log-out.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().Header("Authorization"), "");
  // Nor does the next start find one.
  host.reset();
  // The new app can learn of a session only from what is left on disk.
  Start();
  EXPECT_FALSE(host->Session().HasToken());
}

// A backend that implements only the protocol sends no session header, or one that cannot be
// sent back: the app keeps nothing and every request goes out as it always did.
TEST_F(AppSessionTest, WithoutAUsableTokenFromTheBackendTheAppWorksAsBefore) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool registration;
  };
  // A space and a double quote both lie outside the characters a bearer token may hold, and each
  // flow gets one such token besides the case without a header.
  const Case cases[] = {
      {"sign-in, no header", {}, false},
      {"sign-in, an empty token", {{"Kivora-Session", ""}}, false},
      {"sign-in, a token with a space", {{"Kivora-Session", "two words"}}, false},
      {"registration, no header", {}, true},
      {"registration, a token with a quote", {{"Kivora-Session", "a\"b"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the address saved by the previous case, so each starts signed out. The session file
    // needs no removal, since every case ends by checking that there is none.
    std::filesystem::remove(dataDir / "prefs.json");
    Start();
    const std::size_t before = server.RequestCount();
    if (c.registration) {
      Register(Text("User registered", c.headers));
      EXPECT_TRUE(Flow<app::Registration>().registerScreen_4->Active());
    } else {
      SignIn(Text("Correct!", c.headers));
      // The switch to the menu takes app time, which moves only when the test advances it.
      AdvanceTo(host->Runtime().Time() + 0.5);
      EXPECT_TRUE(canvas->Canvas[Screen::MainMenu]->Active());
      EXPECT_EQ(ModulesScript::firstName, "Ana");
    }
    UseTheApp();
    // Going without a token must not be taken for a lost connection.
    EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
    EXPECT_FALSE(std::filesystem::exists(SessionFile()));
    auto requests = server.Requests();
    // Only this case's requests, from the count taken after its start; the server still holds
    // those of the earlier cases.
    ExpectAuthorization({requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()}, "");
    host.reset();
  }
}

}  // namespace
}  // namespace kivora::testing
