// The choice between the tablet and the phone version of the screens, made from the screen's
// shape when the layout comes up and again whenever the object carrying it is shown.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/shell/detect_devices_ios_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

enum class Choice { Tablet, Standard, Tall };

struct SizeCase {
  const char* name;
  int width, height;
  std::string ratioText;
  Choice choice;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class DeviceLayoutTest : public AppFixture {
 protected:
  void LaunchOn(int width, int height) {
    frontends::AppOptions options;
    options.screen = {width, height};
    Launch(options);
    detect = host->Runtime().Resolve("DeviceLayout")->GetComponent<app::DetectDevicesIOSScript>();
    ASSERT_NE(detect, nullptr);
  }
  platform::Widget* Tablet() { return host->Runtime().Resolve("MainMenu/menu/menuIpad"); }
  platform::Widget* Phone() { return host->Runtime().Resolve("MainMenu/menu/menuPhone"); }
  // Every screen root of the screen table, which all carry a constraint.
  void ExpectConstraints(bool enabled, float ratio) {
    ASSERT_EQ(detect->allCanvas.size(), static_cast<std::size_t>(app::CanvasScript::kScreenCount));
    for (int i = 0; i < app::CanvasScript::kScreenCount; ++i) {
      platform::Widget* screen = canvas->Canvas[static_cast<std::size_t>(i)];
      EXPECT_EQ(detect->allCanvas[static_cast<std::size_t>(i)], screen);
      ASSERT_TRUE(screen->aspect) << screen->Path();
      EXPECT_EQ(screen->aspect->enabled, enabled) << screen->Path();
      EXPECT_EQ(screen->aspect->ratio, ratio) << screen->Path();
    }
  }
  // The last two lines: the ratio, then the branch.
  std::vector<std::string> ChoiceLog() {
    std::vector<std::string> lines = LogTexts();
    if (lines.size() > 2) lines.erase(lines.begin(), lines.end() - 2);
    return lines;
  }

  app::DetectDevicesIOSScript* detect = nullptr;
};

class ScreenSizeTest : public DeviceLayoutTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ScreenSizeTest, ChoosesTheVersionAndTheConstraints) {
  const SizeCase& c = GetParam();
  LaunchOn(c.width, c.height);
  switch (c.choice) {
    case Choice::Tablet:
      EXPECT_EQ(ChoiceLog(), (std::vector<std::string>{c.ratioText, "Es un ipad o semejante"}));
      EXPECT_TRUE(Tablet()->Active());
      EXPECT_FALSE(Phone()->Active());
      ExpectConstraints(false, 0.5625f);
      break;
    case Choice::Standard:
      EXPECT_EQ(ChoiceLog(), (std::vector<std::string>{c.ratioText, "No es ni ipad ni un iphone x"}));
      EXPECT_FALSE(Tablet()->Active());
      EXPECT_TRUE(Phone()->Active());
      ExpectConstraints(false, 0.5625f);
      break;
    case Choice::Tall:
      EXPECT_EQ(ChoiceLog(), (std::vector<std::string>{c.ratioText, "Es un Iphone X o semejante"}));
      // Both versions as the layout starts them: the phone menu shown, the tablet one hidden.
      EXPECT_FALSE(Tablet()->Active());
      EXPECT_TRUE(Phone()->Active());
      ExpectConstraints(true, 0.5f);
      break;
  }
}

const SizeCase kSizes[] = {
    {"Tablet4by3", 1536, 2048, "1.3333334", Choice::Tablet},
    {"ExactlyOneAndAHalfIsATablet", 1280, 1920, "1.5", Choice::Tablet},
    {"JustAboveOneAndAHalf", 1000, 1501, "1.501", Choice::Standard},
    {"Phone16by9", 1080, 1920, "1.7777778", Choice::Standard},
    {"JustBelowTwo", 1000, 1999, "1.999", Choice::Standard},
    {"ExactlyTwoIsATallPhone", 1080, 2160, "2", Choice::Tall},
    {"TallPhone", 1125, 2436, "2.1653333", Choice::Tall},
    {"LandscapeIsATablet", 1024, 768, "0.75", Choice::Tablet},
    // A screen without size gives no number; that falls through to the phone version.
    {"NoSizeIsNotANumber", 0, 0, "NaN", Choice::Standard},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenSizeTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceLayoutTest, ShowingTheObjectAgainChoosesAgainFromTheScreenAsItIsThen) {
  LaunchOn(1024, 768);
  ASSERT_TRUE(Tablet()->Active());
  // The choice stays while the screen changes...
  host->Screen() = {1080, 2160};
  Frames(2);
  ExpectConstraints(false, 0.5625f);
  // ...until the object is shown again. A tall screen leaves both versions as they were left.
  detect->Object().SetActive(false);
  detect->Object().SetActive(true);
  EXPECT_EQ(ChoiceLog(), (std::vector<std::string>{"2", "Es un Iphone X o semejante"}));
  EXPECT_TRUE(Tablet()->Active());
  EXPECT_FALSE(Phone()->Active());
  ExpectConstraints(true, 0.5f);

  host->Screen() = {1080, 1920};
  detect->Object().SetActive(false);
  detect->Object().SetActive(true);
  EXPECT_EQ(ChoiceLog(), (std::vector<std::string>{"1.7777778", "No es ni ipad ni un iphone x"}));
  EXPECT_FALSE(Tablet()->Active());
  EXPECT_TRUE(Phone()->Active());
  ExpectConstraints(false, 0.5625f);
}

platform::Widget* FindByName(platform::Widget& node, const std::string& name) {
  if (node.Name() == name) return &node;
  for (std::size_t i = 0; i < node.ChildCount(); ++i) {
    if (platform::Widget* found = FindByName(*node.Child(i), name)) return found;
  }
  return nullptr;
}

// Both versions of the main menu lead to the same places.
TEST_F(DeviceLayoutTest, TheTabletMenuEntriesDoWhatThePhoneEntriesDo) {
  support::ScriptedServer server;
  frontends::AppOptions options;
  options.screen = {1024, 768};
  options.backendUrl = server.BaseUrl();
  Launch(options);
  // What a click on an entry leads to: the screens shown, the requests sent, the links opened.
  struct Outcome {
    std::vector<int> screens;
    std::vector<std::string> requests;
    std::vector<std::string> opened;
    bool operator==(const Outcome&) const = default;
  };
  auto press = [&](platform::Widget* entry) {
    canvas->ActivateCanvas(app::Screen::Start);
    std::size_t before = server.Requests().size();
    host->UrlOpener().Take();
    host->Runtime().GetInput().QueueClick(entry);
    Frames(1);
    EXPECT_TRUE(Settle());
    Outcome outcome{ShownScreens(), {}, host->UrlOpener().Take()};
    auto requests = server.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) outcome.requests.push_back(requests[i].path);
    return outcome;
  };
  for (const char* entry : {"buttonTestResults", "buttonLocations", "buttonMobileLab", "buttonPharmacies",
                            "buttonPreVisit", "buttonGeneralInfo"}) {
    SCOPED_TRACE(entry);
    platform::Widget* byPhone = FindByName(*Phone(), entry);
    platform::Widget* byTablet = FindByName(*Tablet(), entry);
    ASSERT_NE(byPhone, nullptr);
    ASSERT_NE(byTablet, nullptr);
    Outcome phone = press(byPhone);
    EXPECT_TRUE(phone.screens != std::vector<int>{app::Screen::Start} || !phone.opened.empty());
    Outcome tablet = press(byTablet);
    EXPECT_EQ(tablet.screens, phone.screens);
    EXPECT_EQ(tablet.requests, phone.requests);
    EXPECT_EQ(tablet.opened, phone.opened);
  }
}

}  // namespace
}  // namespace kivora::testing
