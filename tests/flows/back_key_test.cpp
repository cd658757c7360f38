// The back key on the screens and panels of the real layout: which rules one press applies, in
// which order, and that holding the key acts once.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flows/app_fixture.hpp"
#include "platform/input.hpp"
#include "platform/widget.hpp"

namespace kivora::testing {
namespace {

using platform::Key;

// One screen's own flag and which of its child panels are shown; every other child is hidden.
struct ScreenFlags {
  int screen;
  bool shown;
  std::set<std::size_t> children;
};
using Flags = std::vector<ScreenFlags>;

std::string Describe(const Flags& flags) {
  std::ostringstream out;
  for (const ScreenFlags& f : flags) {
    out << "screen " << f.screen << (f.shown ? " shown" : " hidden") << " children {";
    for (std::size_t c : f.children) out << ' ' << c;
    out << " }; ";
  }
  return out.str();
}

struct BackCase {
  const char* name;
  Flags before;  // screens not listed are hidden
  int presses;
  Flags after;  // the same screens after the presses; screens not listed stay hidden
  std::vector<std::string> log;
  bool quits;
};

void PrintTo(const BackCase& c, std::ostream* out) { *out << Describe(c.before); }

class BackKeyFixture : public AppFixture {
 protected:
  void Arrange(const Flags& flags) {
    for (auto* screen : canvas->Canvas) screen->SetActive(false);
    for (const ScreenFlags& f : flags) {
      platform::Widget* screen = canvas->Canvas[static_cast<std::size_t>(f.screen)];
      for (std::size_t i = 0; i < screen->ChildCount(); ++i)
        screen->Child(i)->SetActive(f.children.contains(i));
      screen->SetActive(f.shown);
    }
  }
  Flags Observe(const Flags& like) const {
    Flags seen;
    for (const ScreenFlags& f : like) {
      platform::Widget* screen = canvas->Canvas[static_cast<std::size_t>(f.screen)];
      ScreenFlags now{f.screen, screen->Active(), {}};
      for (std::size_t i = 0; i < screen->ChildCount(); ++i) {
        if (screen->Child(i)->Active()) now.children.insert(i);
      }
      seen.push_back(now);
    }
    return seen;
  }
  std::set<int> ShownOutside(const Flags& listed) const {
    std::set<int> shown;
    for (int i = 0; i < app::CanvasScript::kScreenCount; ++i) shown.insert(i);
    for (const ScreenFlags& f : listed) shown.erase(f.screen);
    std::erase_if(shown, [this](int i) { return !canvas->Canvas[static_cast<std::size_t>(i)]->Active(); });
    return shown;
  }
  void Press() {
    host->Runtime().GetInput().QueueKeyDown(Key::Escape);
    Frames(1);
    host->Runtime().GetInput().QueueKeyUp(Key::Escape);
    Frames(1);
  }
};

class BackKeyTest : public BackKeyFixture, public ::testing::WithParamInterface<BackCase> {};

TEST_P(BackKeyTest, OnePassOverTheRules) {
  const BackCase& c = GetParam();
  Launch();
  Frames(1);  // the first frame hides the back buttons; nothing here depends on them
  Arrange(c.before);
  LogTexts();
  for (int i = 0; i < c.presses; ++i) Press();
  EXPECT_EQ(Describe(Observe(c.after)), Describe(c.after));
  EXPECT_EQ(ShownOutside(c.after), std::set<int>{});
  EXPECT_EQ(LogTexts(), c.log);
  EXPECT_EQ(host->Runtime().QuitRequested(), c.quits);
}

const BackCase kBackCases[] = {
    {"SplashPanelHasNoRule", {{1, true, {0}}}, 1, {{1, true, {0}}}, {}, false},
    {"LanguagePanelQuits", {{1, true, {1}}}, 1, {{1, true, {1}}}, {"Cerrando app"}, true},
    {"WelcomeReturnsToLanguage", {{1, true, {2}}}, 1, {{1, true, {1}}}, {}, false},
    // Rule 1 asks to quit and the pass goes on to rule 2.
    {"LanguageAndWelcomeQuitAndStepBack", {{1, true, {1, 2}}}, 1, {{1, true, {1}}}, {"Cerrando app"}, true},
    {"NamePanelReturnsToWelcome",
     {{1, false, {0}}, {2, true, {0}}},
     1,
     {{1, true, {0, 2}}, {2, false, {0}}},
     {},
     false},
    {"ContactReturnsToName", {{2, true, {1}}}, 1, {{2, true, {0}}}, {}, false},
    {"PrivacyReturnsToContact", {{2, true, {2}}}, 1, {{2, true, {1}}}, {}, false},
    {"ConfirmationPanelHasNoRule", {{2, true, {3}}}, 1, {{2, true, {3}}}, {}, false},
    // The group was entered while the screen was shown: hiding it does not skip rule 4.
    {"RegistrationGroupRunsOnAfterHidingItsScreen",
     {{1, false, {1}}, {2, true, {0, 1}}},
     1,
     {{1, true, {1, 2}}, {2, false, {0}}},
     {},
     false},
    {"AddressPanelReturnsToWelcome",
     {{1, false, {1}}, {3, true, {0}}},
     1,
     {{1, true, {1, 2}}, {3, false, {0}}},
     {},
     false},
    {"CodeReturnsToAddress", {{3, true, {1}}}, 1, {{3, true, {0}}}, {}, false},
    {"WrongCodeReturnsToCode", {{3, true, {2}}}, 1, {{3, true, {1}}}, {}, false},
    {"MainMenuQuitsAndLeavesTheFooter",
     {{0, true, {0, 1, 2, 3}}, {4, true, {0}}},
     1,
     {{0, true, {0, 1, 2, 3}}, {4, true, {0}}},
     {"Cerrando desde menu app"},
     true},
    {"StartScreenAndMainMenuBothQuit",
     {{1, true, {1}}, {4, true, {0}}},
     1,
     {{1, true, {1}}, {4, true, {0}}},
     {"Cerrando app", "Cerrando desde menu app"},
     true},
    {"InboxReturnsToMainMenu", {{10, true, {0}}}, 1, {{4, true, {0}}, {10, false, {0}}}, {}, false},
    {"FavouritesListReturnsToInbox", {{10, true, {0, 1}}}, 1, {{10, true, {0}}}, {}, false},
    // Rule 16 hides child 1 and shows child 0, then rule 18 hides child 3 and shows child 1 again.
    {"FavouritesListAndViewTakeRules16And18", {{10, true, {1, 3}}}, 1, {{10, true, {0, 1}}}, {}, false},
    {"MessageViewClosesFirst", {{10, true, {0, 2}}}, 1, {{10, true, {0}}}, {}, false},
    {"MessageViewThenInbox", {{10, true, {0, 2}}}, 2, {{4, true, {0}}, {10, false, {0}}}, {}, false},
    {"ProfileViewReturnsToMainMenu", {{12, true, {0}}}, 1, {{4, true, {0}}, {12, false, {0}}}, {}, false},
    {"ProfileEditFormClosesFirst", {{12, true, {0, 1}}}, 1, {{12, true, {0}}}, {}, false},
    {"ProfileEditFormThenView", {{12, true, {0, 1}}}, 2, {{4, true, {0}}, {12, false, {0}}}, {}, false},
    {"ProfileEditFormAloneReturnsToView", {{12, true, {1}}}, 1, {{12, true, {0}}}, {}, false},
    {"NoScreenShown",
     {{4, false, {0}}, {10, false, {0, 2}}},
     1,
     {{4, false, {0}}, {10, false, {0, 2}}},
     {},
     false},
    {"FooterBarAloneIsNeverChanged", {{0, true, {0, 1, 2, 3}}}, 1, {{0, true, {0, 1, 2, 3}}}, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Rules, BackKeyTest, ::testing::ValuesIn(kBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each one-panel screen goes back to the main menu, the footer bar shown with it as before.
class OnePanelScreenTest : public BackKeyFixture {};

TEST_F(OnePanelScreenTest, ReturnsToTheMainMenuAndKeepsTheFooter) {
  Launch();
  Frames(1);
  for (int screen : {5, 6, 7, 8, 9, 11}) {
    SCOPED_TRACE(screen);
    Arrange({{0, true, {0, 1, 2, 3}}, {screen, true, {0}}});
    Press();
    Flags expected{{0, true, {0, 1, 2, 3}}, {4, true, {0}}, {screen, false, {0}}};
    EXPECT_EQ(Describe(Observe(expected)), Describe(expected));
    EXPECT_EQ(ShownOutside(expected), std::set<int>{});
  }
  EXPECT_FALSE(host->Runtime().QuitRequested());
}

TEST_F(BackKeyFixture, HoldingTheKeyActsOnceAndARepeatedDownIsNoNewPress) {
  Launch();
  Frames(1);
  Arrange({{10, true, {0, 2}}});
  platform::Input& input = host->Runtime().GetInput();
  input.QueueKeyDown(Key::Escape);
  Frames(1);
  // A platform that repeats a held key reports it down again without an up in between.
  input.QueueKeyDown(Key::Escape);
  Frames(30);
  Flags afterFirst{{10, true, {0}}};
  EXPECT_EQ(Describe(Observe(afterFirst)), Describe(afterFirst));
  input.QueueKeyUp(Key::Escape);
  Frames(1);
  input.QueueKeyDown(Key::Escape);
  Frames(1);
  Flags afterSecond{{4, true, {0}}, {10, false, {0}}};
  EXPECT_EQ(Describe(Observe(afterSecond)), Describe(afterSecond));
}

}  // namespace
}  // namespace kivora::testing
