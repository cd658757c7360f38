// The buttons that leave the app: each hands its link to the device's URL opener, and the
// emergency buttons dial the number shown beside each service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/i18n/language_script.hpp"
#include "app/shell/functions_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/widget.hpp"

namespace kivora::testing {
namespace {

class ExternalActionsTest : public AppFixture {
 protected:
  void SetUp() override {
    Launch();
    Frames(1);
    LogTexts();
  }
  // Clicks the layout's button at the path, as the patient would, and returns what it opened.
  std::vector<std::string> Click(const std::string& path) {
    platform::Widget* button = host->Runtime().Resolve(path);
    EXPECT_NE(button, nullptr) << path;
    if (!button) return {};
    host->UrlOpener().Take();
    host->Runtime().GetInput().QueueClick(button);
    Frames(1);
    return host->UrlOpener().Take();
  }
  std::string Label(const std::string& path) { return host->Runtime().Resolve(path)->label->text; }
};

TEST_F(ExternalActionsTest, EachEmergencyButtonDialsTheNumberShownOnIt) {
  struct Case {
    const char* button;
    const char* dialled;
  };
  // Police and fire brigade share one number.
  const Case cases[] = {
      {"buttonPolice", "tel://911"},   {"buttonAmbulance", "tel://912"},  {"buttonFireBrigade", "tel://911"},
      {"buttonHospital", "tel://910"}, {"buttonCoastguard", "tel://913"}, {"buttonRoadservice", "tel://199"},
  };
  // The language pass writes the numbers beside the services.
  host->Runtime().Root().FindChild("App")->GetComponent<app::LanguageScript>()->RefreshLanguage();
  LogTexts();
  for (const auto& c : cases) {
    const std::string button = std::string("Emergency/page/content/") + c.button;
    EXPECT_EQ(Click(button), std::vector<std::string>{c.dialled}) << button;
    EXPECT_EQ("tel://" + Label(button + "/Number"), c.dialled) << button;
    EXPECT_EQ(LogTexts(), std::vector<std::string>{std::string("Llamando a: ") + c.dialled});
  }
}

TEST_F(ExternalActionsTest, TheLinkButtonsOpenTheirPages) {
  struct Case {
    const char* button;
    const char* opened;
  };
  const Case cases[] = {
      {"MainMenu/menu/menuPhone/buttonLocations",
       "https://maps.orvanta.example/search/?query=Orvanta+Laboratory&center=12.1091,-68.9317"},
      {"TestResults/page/content/buttonPatientPortal", "https://portal.orvanta.example/patient/#/login/"},
      {"MobileLab/page/content/buttonAppointment", "mailto:appointments@orvanta.example"},
      {"MobileLab/page/content/buttonWebsite", "https://www.orvanta.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Click(c.button), std::vector<std::string>{c.opened}) << c.button;
  // Leaving the app changes no screen.
  EXPECT_EQ(ShownScreens(), std::vector<int>{app::Screen::Start});
}

TEST_F(ExternalActionsTest, AnIndexOutsideTheSixNumbersDialsNothing) {
  auto* functions = host->Runtime().Root().FindChild("App")->GetComponent<app::FunctionsScript>();
  ASSERT_NE(functions, nullptr);
  for (int index : {-1, 6, 1000}) {
    functions->ButtonCall(index);
    EXPECT_TRUE(host->UrlOpener().Take().empty()) << index;
  }
  EXPECT_FALSE(host->Runtime().QuitRequested());
}

}  // namespace
}  // namespace kivora::testing
