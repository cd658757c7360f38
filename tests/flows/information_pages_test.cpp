// The general information and privacy texts, and the menu picture with its cache file.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/information_pages.hpp"
#include "app/i18n/language_script.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"
#include "support/test_pictures.hpp"

namespace kivora::testing {
namespace {

using support::ScriptedReply;

// Gives the encoded picture as a string, the type a scripted reply's body takes, so that a test
// can serve it, cut it short or compare it with the cache file byte for byte.
std::string JpegOf(int w, int h, std::uint32_t seed) {
  auto bytes = platform::EncodeJpeg(support::MakeTestImage(w, h, seed), 90);
  return std::string(bytes.begin(), bytes.end());
}

// Common ground for the tests that call the pages directly. A test sets its routes on the server
// and calls Start, except the stalled-server test, which launches the app itself because it needs
// another HTTP option.
class InformationPagesTest : public AppFixture {
 protected:
  // Launches against the scripted server and runs one frame. The last call throws away what
  // start-up logged, so the exact log comparisons in the tests see only lines written afterwards.
  // It may run twice in one test, once the old host has been reset.
  void Start() {
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    Launch(options);
    Frames(1);
    LogTexts();
  }
  // The path depends on the data folder and not on the running app, so a file written before
  // host.reset() is still found by the next start.
  std::filesystem::path CacheFile() const { return dataDir / "imagemenu.jpg"; }
  support::ScriptedServer server;
};

// One row per text page. The trigger and the label are pointers to members, so the same test
// bodies drive both pages through std::invoke; loadedLine is the last log line expected after a
// success.
struct TextPage {
  const char* endpoint;
  void (app::InformationPages::*trigger)();
  platform::Widget* app::InformationPages::*label;
  const char* loadedLine;
};

class TextPageTest : public InformationPagesTest, public ::testing::WithParamInterface<TextPage> {};

// The reply mixes an accent, a CR LF pair, markup, punctuation, curly quotes and a trailing blank.
// Comparing for equality would catch any trimming, splitting or newline conversion on the way to
// the label.
TEST_P(TextPageTest, ShowsTheReplyWholeInTheUsersLanguage) {
  const TextPage& page = GetParam();
  const std::string text = "Línea 1;\r\n<b>Orvanta</b> *;* ‘2’ ";
  server.Route("POST", page.endpoint, ScriptedReply{200, text});
  Start();
  // Set after the start, so the form checked below must carry the language current at the moment
  // of the call.
  app::ModulesScript::language = "Papiamentu";
  std::invoke(page.trigger, Flow<app::InformationPages>());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(std::invoke(page.label, Flow<app::InformationPages>())->label->text, text);
  auto requests = server.Requests();
  // Exactly one request in total, which also shows that the start itself asked the server for
  // nothing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].form, (std::vector<std::pair<std::string, std::string>>{{"Language", "Papiamentu"}}));
  auto lines = LogTexts();
  // The raw reply is logged first and the page's own line last; lines between them would not fail
  // the test.
  EXPECT_EQ(lines.front(), text);
  EXPECT_EQ(lines.back(), page.loadedLine);
  EXPECT_EQ(app::ModulesScript::language, "Papiamentu");
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
}

// A 500 reply takes the failure path: its body is ignored, the language falls back to English and
// the disconnect panel comes up.
TEST_P(TextPageTest, AFailureSwitchesToEnglishAndKeepsTheLabel) {
  const TextPage& page = GetParam();
  ScriptedReply failure;
  failure.status = 500;
  failure.body = "should not be shown";
  server.Route("POST", page.endpoint, failure);
  Start();
  // A marker text, so that a label left alone can be told from one that was cleared or
  // overwritten.
  std::invoke(page.label, Flow<app::InformationPages>())->label->text = "before";
  app::ModulesScript::language = "Papiamentu";
  std::invoke(page.trigger, Flow<app::InformationPages>());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(std::invoke(page.label, Flow<app::InformationPages>())->label->text, "before");
  EXPECT_EQ(app::ModulesScript::language, "English");
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  auto lines = LogTexts();
  // Stops the test before the indexing below if fewer than two lines came; further lines are
  // allowed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "500 Internal Server Error");
  EXPECT_EQ(lines[1], "No se pudo conectar al servidor");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TextPageTest,
    ::testing::Values(TextPage{"/backend/GetGeneralInfo.php", &app::InformationPages::LoadGeneralInformation,
                               &app::InformationPages::generalText, "Se ha cargado la información general"},
                      TextPage{"/backend/GetPrivacy.php", &app::InformationPages::LoadPrivacy,
                               &app::InformationPages::privacyText,
                               "Se han cargado las políticas de privacidad"}),
    [](const auto& info) {
      // Index 0 is the general information row and every other index is called Privacy. Googletest
      // needs unique names within a suite, so a third row needs a name of its own here.
      return info.index == 0 ? std::string("GeneralInformation") : std::string("Privacy");
    });

TEST_F(InformationPagesTest, TheInformationPagesPrivacyEntryLoadsThePolicyAtTheFootOfThePage) {
  server.Route("POST", "/backend/GetPrivacy.php", ScriptedReply{200, "Política di privasidat"});
  Start();
  app::ModulesScript::language = "Papiamentu";
  // Assigning the language does not rewrite the labels by itself; this pass puts the Papiamentu
  // text on the entry checked below.
  connection->languageScript->RefreshLanguage();
  platform::Widget* entry = host->Runtime().Resolve("GeneralInfo/page/content/privacyEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->FindChild("Text")->label->text, "Normanan di Privasidat");
  EXPECT_FALSE(Flow<app::InformationPages>().privacyPageText->Active());
  entry->button->Click();
  ASSERT_TRUE(Settle());
  // A single click makes a single request, and that one reply fills both the page's text and the
  // consent panel's text.
  EXPECT_EQ(server.RequestsTo("/backend/GetPrivacy.php").size(), 1u);
  EXPECT_TRUE(Flow<app::InformationPages>().privacyPageText->Active());
  EXPECT_EQ(Flow<app::InformationPages>().privacyPageText->label->text, "Política di privasidat");
  // The consent panel of registration shows the same text.
  EXPECT_EQ(Flow<app::InformationPages>().privacyText->label->text, "Política di privasidat");
  // It sits on the page the back key returns from, so back still leads to the main menu.
  EXPECT_EQ(Flow<app::InformationPages>().privacyPageText->Parent()->Parent(),
            canvas->Canvas[app::Screen::GeneralInformation]->Child(app::PagePanel::Page));
}

TEST_F(InformationPagesTest, TheMenuPictureComesFromTheNetworkThenFromTheCacheWhenTheNetworkFails) {
  // Width and height differ, so swapped dimensions would show in the checks.
  const std::string served = JpegOf(320, 200, 3);
  server.Route("GET", "/backend/Images/Menu/imagemenu.jpg", ScriptedReply{200, served, "image/jpeg"});
  Start();
  Flow<app::InformationPages>().GetImageMenuButtonHome();
  ASSERT_TRUE(Settle());
  ASSERT_NE(Flow<app::InformationPages>().imageMenu->image->picture, nullptr);
  EXPECT_EQ(Flow<app::InformationPages>().imageMenu->image->picture->Width(), 320);
  // The cache holds a re-encoding of the picture, not the server's bytes.
  auto cached = platform::ReadWholeFile(CacheFile());
  ASSERT_TRUE(cached.has_value());
  EXPECT_NE(std::string(cached->begin(), cached->end()), served);
  auto decoded = platform::DecodeJpeg(*cached);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 200);
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());

  // Next start: the backend has no picture any more.
  host.reset();
  // Replaces the route of the first half. As the host was destroyed, the picture can now come only
  // from the file in the data folder.
  server.Route("GET", "/backend/Images/Menu/imagemenu.jpg", ScriptedReply{404, "gone"});
  Start();
  Flow<app::InformationPages>().GetImageMenuButtonHome();
  ASSERT_TRUE(Settle());
  ASSERT_NE(Flow<app::InformationPages>().imageMenu->image->picture, nullptr);
  EXPECT_EQ(Flow<app::InformationPages>().imageMenu->image->picture->Height(), 200);
  // The whole log in order: the HTTP failure, the missing picture, then the fall back to the local
  // copy.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"404 Not Found", "No hay imagen de menu",
                                                  "Cargando imagen local del menu"}));
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
}

TEST_F(InformationPagesTest, WithoutNetworkAndCacheTheMenuKeepsWhatItShowed) {
  Start();
  auto shown = platform::MakePicture(support::MakeTestImage(8, 8));
  Flow<app::InformationPages>().imageMenu->image->picture = shown;
  Flow<app::InformationPages>().GetImageMenuButtonHome();  // no route: 404
  ASSERT_TRUE(Settle());
  // Compares the pointers, so the very same picture object must still be in place, not merely one
  // that looks alike.
  EXPECT_EQ(Flow<app::InformationPages>().imageMenu->image->picture, shown);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"404 Not Found", "No hay imagen de menu"}));
  // A failed download must not leave a cache file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));
}

TEST_F(InformationPagesTest, ABrokenDownloadOrCacheIsSkippedAndNothingIsHalfWritten) {
  Start();
  // A truncated picture is a failed download; a corrupt cache is logged and skipped.
  std::string truncated = JpegOf(64, 64, 5).substr(0, 300);
  // Status 200 with only the first 300 bytes of the JPEG: the transfer succeeds, so the failure
  // has to be noticed when the picture is decoded.
  server.Route("GET", "/backend/Images/Menu/imagemenu.jpg", ScriptedReply{200, truncated, "image/jpeg"});
  { std::ofstream(CacheFile(), std::ios::binary) << "not a jpeg"; }
  Flow<app::InformationPages>().GetImageMenuButtonHome();
  ASSERT_TRUE(Settle());
  // Nothing was shown before, and neither the download nor the cache could be decoded, so there is
  // still no picture.
  EXPECT_EQ(Flow<app::InformationPages>().imageMenu->image->picture, nullptr);
  auto cached = platform::ReadWholeFile(CacheFile());
  // The failed download must leave the old cache bytes untouched.
  EXPECT_EQ(std::string(cached->begin(), cached->end()), "not a jpeg");
  // Takes the full log entries instead of their texts, because the level is what is checked.
  auto lines = host->Log().Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, platform::LogLevel::Error);

  // A cache that cannot be written (its name is taken by a folder) leaves the shown picture.
  std::filesystem::remove(CacheFile());
  // The folder gets a child, so it is not empty and cannot simply be replaced by a file of the
  // same name.
  std::filesystem::create_directories(CacheFile() / "blocked");
  server.Route("GET", "/backend/Images/Menu/imagemenu.jpg",
               ScriptedReply{200, JpegOf(40, 30, 6), "image/jpeg"});
  Flow<app::InformationPages>().GetImageMenuButtonHome();
  ASSERT_TRUE(Settle());
  ASSERT_NE(Flow<app::InformationPages>().imageMenu->image->picture, nullptr);
  EXPECT_EQ(Flow<app::InformationPages>().imageMenu->image->picture->Width(), 40);
  // The download itself worked, so the picture is shown, and the failed cache write appears only
  // as an error in the log.
  EXPECT_EQ(host->Log().Take().back().level, platform::LogLevel::Error);
}

TEST_F(InformationPagesTest, AStalledServerFailsAfterTheAbortTimeAndTakesTheFailurePath) {
  server.Route("POST", "/backend/GetGeneralInfo.php", ScriptedReply::Stalled());
  frontends::AppOptions options;
  options.backendUrl = server.BaseUrl();
  // Shortens the low-speed abort to one second; the 30 seconds given to PumpUntil below are only
  // an upper bound for slow machines.
  options.http.lowSpeedTimeSeconds = 1;
  Launch(options);
  app::ModulesScript::language = "Papiamentu";
  Flow<app::InformationPages>().LoadGeneralInformation();
  ASSERT_TRUE(PumpUntil([&] { return Flow<app::BackendExchange>().canvasDisconnect->Active(); },
                        std::chrono::seconds(30)));
  EXPECT_EQ(app::ModulesScript::language, "English");
  // Lets the held request go before the fixture is torn down.
  server.ReleaseStalls();
}

}  // namespace
}  // namespace kivora::testing
