// Start-up routing, the timed screen switches and the log-out.

#include <gtest/gtest.h>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/registration.hpp"
#include "app/shell/screens.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/widget.hpp"

namespace kivora::testing {
namespace {

using app::Screen;
using Screens = std::vector<int>;

// The layout choice that follows the start routing on the default 1080 x 1920 screen.
constexpr const char* kPhoneRatio = "1.7777778";
// The tests compare this with the app's log text as a whole string, so it has to match the app's
// wording exactly.
constexpr const char* kPhoneLayout = "No es ni ipad ni un iphone x";

// Adds no set-up, so each test calls Launch itself and can save preferences first; start-up
// routing depends on what is saved by then.
class StartupTest : public AppFixture {};

TEST_F(StartupTest, AtLaunchOnlyTheStartScreenWithItsSplashPanelIsShown) {
  Launch();
  EXPECT_EQ(ShownScreens(), Screens{Screen::Start});
  EXPECT_TRUE(canvas->screenAuto->Active());
  EXPECT_FALSE(canvas->screenLanguage->Active());
  EXPECT_FALSE(canvas->Canvas[Screen::Start]->Child(app::StartPanel::Welcome)->Active());
}

// An absent address and an empty one both count as no saved user.
class FirstStartTest : public AppFixture, public ::testing::WithParamInterface<bool> {};

// Runs once with no Email preference and once with an empty one. Stopping one frame short of 3 s
// and then running a single frame pins the switch to that frame. Only the panel changes: the Start
// screen stays shown throughout.
TEST_P(FirstStartTest, TheLanguagePanelReplacesTheSplashAfterThreeSeconds) {
  if (GetParam()) SavePref("Email", "");
  Launch();
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"No hay email guardado", "Open Login Window", kPhoneRatio,
                                                  kPhoneLayout}));
  // Even the saved empty string must leave the record without a value, not with an empty address.
  EXPECT_FALSE(app::ModulesScript::email.has_value());
  AdvanceTo(3 - kFrame);
  EXPECT_TRUE(canvas->screenAuto->Active());
  Frames(1);
  EXPECT_FALSE(canvas->screenAuto->Active());
  EXPECT_TRUE(canvas->screenLanguage->Active());
  EXPECT_EQ(ShownScreens(), Screens{Screen::Start});
}

INSTANTIATE_TEST_SUITE_P(AbsentOrEmptyEmail, FirstStartTest, ::testing::Bool());

TEST_F(StartupTest, ASavedUserReachesFooterAndMainMenuAfterPointSixteenSeconds) {
  SavePref("Email", "ana@lab.example");
  Launch();
  EXPECT_EQ(app::ModulesScript::email, "ana@lab.example");
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"Existe un mail guardado: ana@lab.example", "ana@lab.example",
                                      "Open Menu Window", kPhoneRatio, kPhoneLayout}));
  // At 60 frames a second, nine frames end just below the 0.16 s wait and the tenth is the first
  // past it.
  Frames(9);  // 0.15 s
  EXPECT_EQ(ShownScreens(), Screens{Screen::Start});
  Frames(1);  // 0.1667 s
  EXPECT_EQ(ShownScreens(), (Screens{Screen::FooterBar, Screen::MainMenu}));
  // Nothing else switches later.
  AdvanceTo(4);
  EXPECT_EQ(ShownScreens(), (Screens{Screen::FooterBar, Screen::MainMenu}));
}

TEST_F(StartupTest, BackButtonsAreHiddenWhenTheAppFirstRuns) {
  Launch();
  // Stops the test here if the list is empty, because front() on an empty vector is undefined.
  ASSERT_FALSE(canvas->backButtons.empty());
  // Still active after Launch: the hiding happens in the first frame, not during launch.
  EXPECT_TRUE(canvas->backButtons.front()->Active());
  Frames(1);
  for (auto* button : canvas->backButtons) EXPECT_FALSE(button->Active()) << button->Path();
}

TEST_F(StartupTest, LoadProfileWithoutAnAddressShowsTheDisconnectOverlay) {
  Launch();
  // Reading the log also empties it, so the start-up lines are dropped and the next check sees
  // only what LoadProfile writes.
  LogTexts();
  Flow<app::Profile>().LoadProfile();
  EXPECT_EQ(LogTexts(), std::vector<std::string>{""});
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
}

TEST_F(StartupTest, ActivateCanvasShowsExactlyOneScreenAndIgnoresBadIndices) {
  Launch();
  canvas->ActivateCanvas(Screen::Pharmacies);
  EXPECT_EQ(ShownScreens(), Screens{Screen::Pharmacies});
  // An index out of range must leave the current screen up, not hide everything.
  canvas->ActivateCanvas(13);
  canvas->ActivateCanvas(-1);
  EXPECT_EQ(ShownScreens(), Screens{Screen::Pharmacies});
}

// Starts each test as a saved user at 1 s, well after the 0.16 s start-up switch, so that switch
// cannot be mistaken for the log-out's.
class LogOutTest : public AppFixture {
 protected:
  void SetUp() override {
    SavePref("Email", "ana@lab.example");
    SavePref("Views", "3,");
    Launch();
    AdvanceTo(1);
    // Moves registration off its first panel, so the test can tell that LogOut puts it back.
    Flow<app::Registration>().registerScreen_1->SetActive(false);
    Flow<app::Registration>().registerScreen_3->SetActive(true);
  }
};

TEST_F(LogOutTest, ClearsPreferencesAndReturnsToTheNamePanelAfterThreeSeconds) {
  canvas->LogOut();
  EXPECT_TRUE(host->Prefs().All().empty());
  EXPECT_EQ(ShownScreens(), Screens{Screen::Start});
  EXPECT_TRUE(Flow<app::Registration>().registerScreen_1->Active());
  EXPECT_FALSE(Flow<app::Registration>().registerScreen_2->Active());
  EXPECT_FALSE(Flow<app::Registration>().registerScreen_3->Active());
  EXPECT_FALSE(Flow<app::Registration>().registerScreen_4->Active());
  // LogOut was called at 1 s, so its 3 s wait ends at 4 s; one frame earlier Start is still shown.
  AdvanceTo(4 - kFrame);
  EXPECT_EQ(ShownScreens(), Screens{Screen::Start});
  Frames(1);
  EXPECT_EQ(ShownScreens(), Screens{Screen::Registration});
  // The record in memory keeps the old user until something replaces it.
  EXPECT_EQ(app::ModulesScript::email, "ana@lab.example");
}

TEST_F(LogOutTest, NavigatingDuringTheWaitStillEndsOnRegistration) {
  canvas->LogOut();
  AdvanceTo(2);
  // Navigating does not cancel the pending switch: at 4 s Registration replaces both the menu and
  // the footer.
  canvas->ActivateCanvas(Screen::MainMenu);
  canvas->Canvas[Screen::FooterBar]->SetActive(true);
  AdvanceTo(4);
  EXPECT_EQ(ShownScreens(), Screens{Screen::Registration});
}

TEST_F(LogOutTest, ThePreferencesStayClearedForTheNextStart) {
  canvas->LogOut();
  // Ends the running app before the second launch, which must then log the same lines as a start
  // with no saved user.
  host.reset();
  Launch();
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"No hay email guardado", "Open Login Window", kPhoneRatio,
                                                  kPhoneLayout}));
}

TEST_F(StartupTest, SwitchingTasksApplyInTheOrderTheirWaitsEnd) {
  Launch();
  // The waits run independently: this call comes first but applies last, replacing the pair shown
  // at about 1.16 s.
  canvas->OpenCanvas(Screen::TestResults);  // ends at 3.0 s
  AdvanceTo(1);
  canvas->OpenDoubleCanvas(Screen::FooterBar, Screen::MainMenu);  // ends at about 1.16 s
  AdvanceTo(1.2);
  EXPECT_EQ(ShownScreens(), (Screens{Screen::FooterBar, Screen::MainMenu}));
  AdvanceTo(3.01);
  EXPECT_EQ(ShownScreens(), Screens{Screen::TestResults});
}

TEST_F(StartupTest, AStartUpSwitchReplacesAScreenShownWhileItWaits) {
  SavePref("Email", "ana@lab.example");
  Launch();
  // Takes effect at once, while the start-up wait is still running; ten frames (0.1667 s) later
  // the footer and main menu have replaced it.
  canvas->ActivateCanvas(Screen::Messages);  // as an opened notification does
  Frames(10);
  EXPECT_EQ(ShownScreens(), (Screens{Screen::FooterBar, Screen::MainMenu}));
}

}  // namespace
}  // namespace kivora::testing
