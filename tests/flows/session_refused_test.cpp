// A backend that no longer accepts the patient's session answers a personal request with 401: the
// app takes it as signed out on the backend's side, not as a lost connection. The token goes, the
// saved address stays, and the login screen's address panel opens with the address and our note;
// the next start comes back there, and a sign-in brings the profile and its language back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/favorites.hpp"
#include "app/backend/login.hpp"
#include "app/backend/profile_photo.hpp"
#include "app/i18n/language_script.hpp"
#include "app/i18n/text_tables.hpp"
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
constexpr const char* kToken = "first-device-token";
constexpr const char* kNewToken = "second-sign-in-token";
constexpr const char* kProfile = "3;Papiamentu;Ana;Lopez;+599 9 555 0101;ana@lab.com;Yes;;;O+;;";

std::string Jpeg() {
  auto bytes = platform::EncodeJpeg(support::MakeTestImage(8, 8), 90);
  return std::string(bytes.begin(), bytes.end());
}

std::string TextOf(std::string_view key, app::Language language = app::Language::English) {
  for (const auto& entry : app::RawTexts(language)) {
    if (entry.key == key) return std::string(entry.text);
  }
  return {};
}

// The backend's personal routes answer only the session it holds; everything else needs none.
class SessionRefusedTest : public AppFixture {
 protected:
  SessionRefusedTest() {
    Personal("POST", "/backend/GetProfile.php", ScriptedReply{200, kProfile});
    Personal("GET", "/backend/Images/Profile/ana@lab.com.jpg", ScriptedReply{200, Jpeg(), "image/jpeg"});
    Personal("POST", "/backend/UpdateFavorites.php", ScriptedReply{200, "Edicion Exitosa"});
    Personal("POST", "/backend/UpdateDelete.php", ScriptedReply{200, "Edicion Exitosa"});
    Personal("POST", "/backend/UploadImageProfile.php", ScriptedReply{200, "Image uploaded"});
    server.Route("GET", "/backend/Images/Menu/imagemenu.jpg", ScriptedReply{200, Jpeg(), "image/jpeg"});
    server.Route("POST", "/backend/Messages.php", ScriptedReply{200, ""});
    server.Route("POST", "/backend/SendCode.php", ScriptedReply{200, "Email sent"});
    server.Route("POST", "/backend/CheckCode.php", [this](const ReceivedRequest&) {
      Accept(kNewToken);
      ScriptedReply reply{200, "Correct!"};
      reply.headers = {{"Kivora-Session", kNewToken}};
      return reply;
    });
  }

  // A route that answers `reply` to the live session and 401 to anything else, as the backend does.
  void Personal(const std::string& method, const std::string& path, ScriptedReply reply) {
    server.Route(method, path, [this, reply](const ReceivedRequest& request) {
      std::lock_guard lock(mutex_);
      if (liveToken_.empty() || request.Header("Authorization") != "Bearer " + liveToken_)
        return ScriptedReply{401, "No session"};
      return reply;
    });
  }
  void Accept(const std::string& token) {
    std::lock_guard lock(mutex_);
    liveToken_ = token;
  }

  // A device that signed in before: its address saved, its token in its file.
  void StartSignedIn() {
    SavePref("Email", kEmail);
    std::ofstream(dataDir / platform::kSessionFileName) << kToken;
    Start();
  }
  void Start() {
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    Launch(options);
    ASSERT_TRUE(Settle());
    // Past the start's switch to the menu.
    AdvanceTo(host->Runtime().Time() + 0.5);
  }

  void ExpectSignedOutOnTheAddressPanel() {
    EXPECT_FALSE(host->Session().HasToken());
    EXPECT_FALSE(std::filesystem::exists(dataDir / platform::kSessionFileName));
    EXPECT_EQ(host->Prefs().GetString("Email"), kEmail);
    EXPECT_EQ(ShownScreens(), std::vector<int>{Screen::Login});
    auto& login = Flow<app::Login>();
    EXPECT_TRUE(login.loginScreen_1->Active());
    EXPECT_FALSE(login.loginScreen_2->Active());
    EXPECT_FALSE(login.loginScreen_3->Active());
    EXPECT_EQ(login.emailCode->input->text, kEmail);
    EXPECT_TRUE(login.signInAgainNote->ActiveInHierarchy());
    EXPECT_EQ(login.signInAgainNote->label->text, TextOf("loginSignInAgain"));
    EXPECT_EQ(ModulesScript::language, "English");
    EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
    EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  }

  support::ScriptedServer server;

 private:
  std::mutex mutex_;
  std::string liveToken_;
};

TEST_F(SessionRefusedTest, ARefusedPersonalRequestSignsOutToTheAddressPanelAndTheNextStartComesBack) {
  struct Case {
    const char* name;
    bool refusedFromTheStart;  // otherwise the app starts signed in and the session ends later
    std::function<void(app::ConnectionScript&)> request;
  };
  const Case cases[] = {
      {"the profile load at start", true, [](app::ConnectionScript&) {}},
      {"a favourites save", false,
       [](app::ConnectionScript& t) { t.Flow<app::Favorites>().UpdateFavorites("7", true); }},
      {"a deletion", false, [](app::ConnectionScript& t) { t.Flow<app::Favorites>().ButtonDeleteYes("7"); }},
      {"a photo upload", false,
       [](app::ConnectionScript& t) {
         auto& photo = t.Flow<app::ProfilePhoto>();
         photo.imageProfile->image->picture = platform::MakePicture(support::MakeTestImage(16, 16));
         photo.UploadProfileImage();
       }},
      {"a photo download", false,
       [](app::ConnectionScript& t) { t.Flow<app::ProfilePhoto>().DownloadProfileImage(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    Accept(c.refusedFromTheStart ? "" : kToken);
    StartSignedIn();
    if (!c.refusedFromTheStart) {
      ASSERT_EQ(ShownScreens(), (std::vector<int>{Screen::FooterBar, Screen::MainMenu}));
      ASSERT_EQ(ModulesScript::language, "Papiamentu");
      ASSERT_FALSE(Flow<app::Login>().signInAgainNote->Active());
      Accept("");  // staff revoke the session
      c.request(*connection);
      // The photo upload is sent after the frame's render.
      Frames(1);
      ASSERT_TRUE(Settle());
      AdvanceTo(host->Runtime().Time() + 0.5);
    }
    ExpectSignedOutOnTheAddressPanel();

    // The saved address without a session brings every start back here.
    host.reset();
    Start();
    ExpectSignedOutOnTheAddressPanel();

    // Signing in again hides the note and brings back the profile with its language.
    Flow<app::Login>().ButtonSendCode();
    ASSERT_TRUE(Settle());
    Flow<app::Login>().checkCode->input->text = "123456";
    Flow<app::Login>().ButtonCheckCode();
    ASSERT_TRUE(Settle());
    AdvanceTo(host->Runtime().Time() + 0.5);
    EXPECT_EQ(ShownScreens(), (std::vector<int>{Screen::FooterBar, Screen::MainMenu}));
    EXPECT_FALSE(Flow<app::Login>().signInAgainNote->Active());
    EXPECT_TRUE(host->Session().HasToken());
    EXPECT_EQ(ModulesScript::language, "Papiamentu");
    EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
    host.reset();
  }
}

// Only the backend's 401 means the session ended: any other failure is a lost connection as it
// always was, and the session and the screen stay.
TEST_F(SessionRefusedTest, OtherFailuresKeepTheSessionAndShowTheDisconnectOverlay) {
  const int statuses[] = {400, 403, 404, 500, 503};
  for (int status : statuses) {
    SCOPED_TRACE(status);
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    Accept(kToken);
    StartSignedIn();
    server.Route("POST", "/backend/UpdateFavorites.php", ScriptedReply{status, "No"});
    Flow<app::Favorites>().UpdateFavorites("7", true);
    ASSERT_TRUE(Settle());
    AdvanceTo(host->Runtime().Time() + 0.5);
    EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
    EXPECT_TRUE(host->Session().HasToken());
    EXPECT_TRUE(std::filesystem::exists(dataDir / platform::kSessionFileName));
    EXPECT_EQ(ShownScreens(), (std::vector<int>{Screen::FooterBar, Screen::MainMenu}));
    EXPECT_FALSE(Flow<app::Login>().signInAgainNote->Active());
    EXPECT_EQ(ModulesScript::language, "Papiamentu");
    host.reset();
  }
}

// The note and the log-out caption are texts of ours: each language shows its own on the node the
// layout keys it to.
TEST_F(SessionRefusedTest, TheNoteAndTheLogOutCaptionFollowTheLanguage) {
  Start();
  auto* language = canvas->GetComponent<app::LanguageScript>();
  ASSERT_NE(language, nullptr);
  struct Case {
    const char* code;
    app::Language language;
  };
  for (const Case& c :
       {Case{"English", app::Language::English}, Case{"Papiamentu", app::Language::Papiamentu}}) {
    SCOPED_TRACE(c.code);
    ModulesScript::language = c.code;
    language->RefreshLanguage();
    EXPECT_EQ(host->Runtime().Resolve("Profile/profilerScreen_1/buttonLogOut/Text")->label->text,
              TextOf("profileLogOut", c.language));
    EXPECT_EQ(Flow<app::Login>().signInAgainNote->label->text, TextOf("loginSignInAgain", c.language));
  }
  EXPECT_NE(TextOf("profileLogOut", app::Language::Papiamentu), TextOf("profileLogOut"));
  // Shown only after the backend ended a session.
  EXPECT_FALSE(Flow<app::Login>().signInAgainNote->Active());
}

}  // namespace
}  // namespace kivora::testing
