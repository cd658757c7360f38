// The back key on the screens and panels of the real layout: which rules one press applies, in
// which order, and that holding the key acts once.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/screens.hpp"
#include "flows/app_fixture.hpp"
#include "platform/input.hpp"
#include "platform/widget.hpp"

namespace kivora::testing {
namespace {

using app::Screen;
using platform::Key;
using Start = app::StartPanel;
using Registration = app::RegistrationPanel;
using Login = app::LoginPanel;
using Messages = app::MessagesPanel;
using Profile = app::ProfilePanel;
using Page = app::PagePanel;

// One screen's own flag and which of its child panels are shown; every other child is hidden.
struct ScreenFlags {
  // Index into `canvas->Canvas`, taken from the `app::Screen` values.
  int screen;
  // The screen's own flag only. A hidden screen still keeps its children's flags, which is why
  // cases list shown children under a screen that is not shown.
  bool shown;
  // Child positions as the panel enums give them. Being a set, it lets a case list panels in any
  // order and still compare equal.
  std::set<std::size_t> children;
};
using Flags = std::vector<ScreenFlags>;

// Expected and observed flags are compared as text, so a failed test prints both states in words.
// For example, {2, true, {0, 3}} becomes "screen 2 shown children { 0 3 }; ". Children come out in
// ascending order, but screens keep the order of the list, so both sides must list them alike.
std::string Describe(const Flags& flags) {
  std::ostringstream out;
  for (const ScreenFlags& f : flags) {
    out << "screen " << f.screen << (f.shown ? " shown" : " hidden") << " children {";
    for (std::size_t c : f.children) out << ' ' << c;
    out << " }; ";
  }
  return out.str();
}

// One row of the table below. `after` may list screens that `before` leaves out, such as a main
// menu the press brings up; Arrange hides those first but leaves their child flags as the launch
// set them.
struct BackCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Flags before;  // screens not listed are hidden
  int presses;
  Flags after;  // the same screens after the presses; screens not listed stay hidden
  // The exact log texts in order, counted from the moment the screens are arranged; an empty list
  // demands that the presses log nothing.
  std::vector<std::string> log;
  bool quits;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the starting state for a
// failed case instead of the raw bytes of the struct.
void PrintTo(const BackCase& c, std::ostream* out) { *out << Describe(c.before); }

class BackKeyFixture : public AppFixture {
 protected:
  // Hides every screen first so that nothing left by the launch or by an earlier round stays
  // visible, then sets each child flag of the listed screens, on or off. Children of unlisted
  // screens are not touched.
  void Arrange(const Flags& flags) {
    for (auto* screen : canvas->Canvas) screen->SetActive(false);
    for (const ScreenFlags& f : flags) {
      platform::Widget* screen = canvas->Canvas[static_cast<std::size_t>(f.screen)];
      for (std::size_t i = 0; i < screen->ChildCount(); ++i)
        screen->Child(i)->SetActive(f.children.contains(i));
      screen->SetActive(f.shown);
    }
  }
  // Takes from `like` only which screens to read and in which order; its flags are ignored. The
  // result therefore lines up with the expected list when both go through Describe.
  Flags Observe(const Flags& like) const {
    Flags seen;
    for (const ScreenFlags& f : like) {
      platform::Widget* screen = canvas->Canvas[static_cast<std::size_t>(f.screen)];
      // Active() gives the widget's own flag, so children are still recorded when their screen is
      // hidden.
      ScreenFlags now{f.screen, screen->Active(), {}};
      for (std::size_t i = 0; i < screen->ChildCount(); ++i) {
        if (screen->Child(i)->Active()) now.children.insert(i);
      }
      seen.push_back(now);
    }
    return seen;
  }
  // Catches a screen that a press showed by mistake and the expected list doesn't mention. It
  // starts from all indices, drops the listed ones, then the hidden ones: with 2 and 5 listed and
  // 2, 5 and 7 shown, {7} remains.
  std::set<int> ShownOutside(const Flags& listed) const {
    std::set<int> shown;
    for (int i = 0; i < app::CanvasScript::kScreenCount; ++i) shown.insert(i);
    for (const ScreenFlags& f : listed) shown.erase(f.screen);
    std::erase_if(shown, [this](int i) { return !canvas->Canvas[static_cast<std::size_t>(i)]->Active(); });
    return shown;
  }
  // Down and up go into separate frames, so a press costs two frames. The release matters: without
  // it the next down would count as the same key still being held, and a case with two presses
  // would act once.
  void Press() {
    host->Runtime().GetInput().QueueKeyDown(Key::Escape);
    Frames(1);
    host->Runtime().GetInput().QueueKeyUp(Key::Escape);
    Frames(1);
  }
};

class BackKeyTest : public BackKeyFixture, public ::testing::WithParamInterface<BackCase> {};

// Compares four things after the presses: the listed screens, any other screen left showing, the
// log and the quit request. A rule that fires by mistake should disturb at least one of them.
TEST_P(BackKeyTest, OnePassOverTheRules) {
  const BackCase& c = GetParam();
  Launch();
  Frames(1);  // the first frame hides the back buttons; nothing here depends on them
  Arrange(c.before);
  // The result is dropped on purpose. Taking the lines written during launch leaves only what the
  // presses log for the comparison with `c.log`.
  LogTexts();
  for (int i = 0; i < c.presses; ++i) Press();
  EXPECT_EQ(Describe(Observe(c.after)), Describe(c.after));
  EXPECT_EQ(ShownOutside(c.after), std::set<int>{});
  EXPECT_EQ(LogTexts(), c.log);
  EXPECT_EQ(host->Runtime().QuitRequested(), c.quits);
}

// The footer bar's children are its four buttons, all shown with it.
const std::set<std::size_t> kFooterButtons{0, 1, 2, 3};

// Rules run in one pass and see what earlier rules changed, so several cases start with two panels
// shown to pin the order. With the inbox and a message view open, one press must close only the
// view; the second then leaves for the main menu. Quitting is only a request, so the screens stay
// as they were. Extra panels on hidden screens, like the splash panel in
// NamePanelReturnsToWelcome, prove that showing the welcome panel does not clear its siblings.
const BackCase kBackCases[] = {
    {"SplashPanelHasNoRule",
     {{Screen::Start, true, {Start::Splash}}},
     1,
     {{Screen::Start, true, {Start::Splash}}},
     {},
     false},
    {"LanguagePanelQuits",
     {{Screen::Start, true, {Start::Language}}},
     1,
     {{Screen::Start, true, {Start::Language}}},
     {"Cerrando app"},
     true},
    {"WelcomeReturnsToLanguage",
     {{Screen::Start, true, {Start::Welcome}}},
     1,
     {{Screen::Start, true, {Start::Language}}},
     {},
     false},
    // Rule 1 asks to quit and the pass goes on to rule 2.
    {"LanguageAndWelcomeQuitAndStepBack",
     {{Screen::Start, true, {Start::Language, Start::Welcome}}},
     1,
     {{Screen::Start, true, {Start::Language}}},
     {"Cerrando app"},
     true},
    {"NamePanelReturnsToWelcome",
     {{Screen::Start, false, {Start::Splash}}, {Screen::Registration, true, {Registration::Name}}},
     1,
     {{Screen::Start, true, {Start::Splash, Start::Welcome}},
      {Screen::Registration, false, {Registration::Name}}},
     {},
     false},
    {"ContactReturnsToName",
     {{Screen::Registration, true, {Registration::Contact}}},
     1,
     {{Screen::Registration, true, {Registration::Name}}},
     {},
     false},
    {"PrivacyReturnsToContact",
     {{Screen::Registration, true, {Registration::Privacy}}},
     1,
     {{Screen::Registration, true, {Registration::Contact}}},
     {},
     false},
    {"ConfirmationPanelHasNoRule",
     {{Screen::Registration, true, {Registration::Confirmation}}},
     1,
     {{Screen::Registration, true, {Registration::Confirmation}}},
     {},
     false},
    // The group was entered while the screen was shown: hiding it does not skip rule 4.
    {"RegistrationGroupRunsOnAfterHidingItsScreen",
     {{Screen::Start, false, {Start::Language}},
      {Screen::Registration, true, {Registration::Name, Registration::Contact}}},
     1,
     {{Screen::Start, true, {Start::Language, Start::Welcome}},
      {Screen::Registration, false, {Registration::Name}}},
     {},
     false},
    {"AddressPanelReturnsToWelcome",
     {{Screen::Start, false, {Start::Language}}, {Screen::Login, true, {Login::Address}}},
     1,
     {{Screen::Start, true, {Start::Language, Start::Welcome}}, {Screen::Login, false, {Login::Address}}},
     {},
     false},
    {"CodeReturnsToAddress",
     {{Screen::Login, true, {Login::Code}}},
     1,
     {{Screen::Login, true, {Login::Address}}},
     {},
     false},
    {"WrongCodeReturnsToCode",
     {{Screen::Login, true, {Login::WrongCode}}},
     1,
     {{Screen::Login, true, {Login::Code}}},
     {},
     false},
    {"MainMenuQuitsAndLeavesTheFooter",
     {{Screen::FooterBar, true, kFooterButtons}, {Screen::MainMenu, true, {Page::Page}}},
     1,
     {{Screen::FooterBar, true, kFooterButtons}, {Screen::MainMenu, true, {Page::Page}}},
     {"Cerrando desde menu app"},
     true},
    {"StartScreenAndMainMenuBothQuit",
     {{Screen::Start, true, {Start::Language}}, {Screen::MainMenu, true, {Page::Page}}},
     1,
     {{Screen::Start, true, {Start::Language}}, {Screen::MainMenu, true, {Page::Page}}},
     {"Cerrando app", "Cerrando desde menu app"},
     true},
    {"InboxReturnsToMainMenu",
     {{Screen::Messages, true, {Messages::Inbox}}},
     1,
     {{Screen::MainMenu, true, {Page::Page}}, {Screen::Messages, false, {Messages::Inbox}}},
     {},
     false},
    {"FavouritesListReturnsToInbox",
     {{Screen::Messages, true, {Messages::Inbox, Messages::Favourites}}},
     1,
     {{Screen::Messages, true, {Messages::Inbox}}},
     {},
     false},
    // Rule 16 hides the favourites list and shows the inbox, then rule 18 hides the favourite's
    // view and shows the favourites list again.
    {"FavouritesListAndViewTakeRules16And18",
     {{Screen::Messages, true, {Messages::Favourites, Messages::FavouriteView}}},
     1,
     {{Screen::Messages, true, {Messages::Inbox, Messages::Favourites}}},
     {},
     false},
    {"MessageViewClosesFirst",
     {{Screen::Messages, true, {Messages::Inbox, Messages::MessageView}}},
     1,
     {{Screen::Messages, true, {Messages::Inbox}}},
     {},
     false},
    {"MessageViewThenInbox",
     {{Screen::Messages, true, {Messages::Inbox, Messages::MessageView}}},
     2,
     {{Screen::MainMenu, true, {Page::Page}}, {Screen::Messages, false, {Messages::Inbox}}},
     {},
     false},
    {"ProfileViewReturnsToMainMenu",
     {{Screen::Profile, true, {Profile::View}}},
     1,
     {{Screen::MainMenu, true, {Page::Page}}, {Screen::Profile, false, {Profile::View}}},
     {},
     false},
    {"ProfileEditFormClosesFirst",
     {{Screen::Profile, true, {Profile::View, Profile::EditForm}}},
     1,
     {{Screen::Profile, true, {Profile::View}}},
     {},
     false},
    {"ProfileEditFormThenView",
     {{Screen::Profile, true, {Profile::View, Profile::EditForm}}},
     2,
     {{Screen::MainMenu, true, {Page::Page}}, {Screen::Profile, false, {Profile::View}}},
     {},
     false},
    {"ProfileEditFormAloneReturnsToView",
     {{Screen::Profile, true, {Profile::EditForm}}},
     1,
     {{Screen::Profile, true, {Profile::View}}},
     {},
     false},
    {"NoScreenShown",
     {{Screen::MainMenu, false, {Page::Page}},
      {Screen::Messages, false, {Messages::Inbox, Messages::MessageView}}},
     1,
     {{Screen::MainMenu, false, {Page::Page}},
      {Screen::Messages, false, {Messages::Inbox, Messages::MessageView}}},
     {},
     false},
    {"FooterBarAloneIsNeverChanged",
     {{Screen::FooterBar, true, kFooterButtons}},
     1,
     {{Screen::FooterBar, true, kFooterButtons}},
     {},
     false},
};

// The generator puts the case's name in place of a running number, giving names such as
// Rules/BackKeyTest.OnePassOverTheRules/LanguagePanelQuits.
INSTANTIATE_TEST_SUITE_P(Rules, BackKeyTest, ::testing::ValuesIn(kBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each one-panel screen goes back to the main menu, the footer bar shown with it as before.
class OnePanelScreenTest : public BackKeyFixture {};

// All six screens share one launch; Arrange hides whatever the previous round left, the main menu
// included, before the next screen is shown.
TEST_F(OnePanelScreenTest, ReturnsToTheMainMenuAndKeepsTheFooter) {
  Launch();
  Frames(1);
  for (int screen : {Screen::TestResults, Screen::MobileLab, Screen::Pharmacies, Screen::PreVisit,
                     Screen::GeneralInformation, Screen::Emergency}) {
    // Adds the screen's index to any failure below, since the failing line alone would not tell
    // which round it was.
    SCOPED_TRACE(screen);
    Arrange({{Screen::FooterBar, true, kFooterButtons}, {screen, true, {Page::Page}}});
    Press();
    // The main menu was not part of the arrangement, so its page panel is expected to be shown
    // from the launch, with the press only turning on the screen itself.
    Flags expected{{Screen::FooterBar, true, kFooterButtons},
                   {Screen::MainMenu, true, {Page::Page}},
                   {screen, false, {Page::Page}}};
    EXPECT_EQ(Describe(Observe(expected)), Describe(expected));
    EXPECT_EQ(ShownOutside(expected), std::set<int>{});
  }
  // The press that brings up the main menu must not also set off the main menu's own quit rule in
  // the same pass.
  EXPECT_FALSE(host->Runtime().QuitRequested());
}

// Starts with a message view over the inbox because a wrongly counted second press would be
// visible there: it would leave the inbox for the main menu.
TEST_F(BackKeyFixture, HoldingTheKeyActsOnceAndARepeatedDownIsNoNewPress) {
  Launch();
  Frames(1);
  Arrange({{Screen::Messages, true, {Messages::Inbox, Messages::MessageView}}});
  platform::Input& input = host->Runtime().GetInput();
  input.QueueKeyDown(Key::Escape);
  Frames(1);
  // A platform that repeats a held key reports it down again without an up in between.
  input.QueueKeyDown(Key::Escape);
  // Half a second of virtual time at 60 frames per second. The first of these frames takes in the
  // repeated down, the others check that merely holding the key does nothing.
  Frames(30);
  // Only the view has closed. Had the hold or the repeated down counted, the messages screen would
  // be hidden by now.
  Flags afterFirst{{Screen::Messages, true, {Messages::Inbox}}};
  EXPECT_EQ(Describe(Observe(afterFirst)), Describe(afterFirst));
  // The release gets a frame of its own before the next down, which makes that down a new press.
  input.QueueKeyUp(Key::Escape);
  Frames(1);
  input.QueueKeyDown(Key::Escape);
  Frames(1);
  // The second real press finds only the inbox open and so goes back to the main menu, proving
  // that the key still works after a hold.
  Flags afterSecond{{Screen::MainMenu, true, {Page::Page}}, {Screen::Messages, false, {Messages::Inbox}}};
  EXPECT_EQ(Describe(Observe(afterSecond)), Describe(afterSecond));
}

}  // namespace
}  // namespace kivora::testing
