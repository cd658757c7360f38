// The panels every screen must have: a layout whose screen is short of one does not load, and
// its error names the screen and the panel, before anything reaches the panel at run time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "flows/app_fixture.hpp"
#include "flows/edited_layout.hpp"
#include "platform/layout_loader.hpp"

namespace kivora::testing {
namespace {

struct ShortScreen {
  const char* name;
  const char* screen;  // the screen's node in the layout
  std::size_t kept;    // its first children that stay
  const char* error;   // what the load error says
};

class ShortScreenTest : public AppFixture, public ::testing::WithParamInterface<ShortScreen> {};

TEST_P(ShortScreenTest, DoesNotLoadAndTheErrorNamesScreenAndPanel) {
  const ShortScreen& c = GetParam();
  nlohmann::json layout = ShippedLayout();
  bool found = false;
  for (auto& node : layout["root"]["children"]) {
    if (node["name"] != c.screen) continue;
    ASSERT_GT(node["children"].size(), c.kept);
    node["children"].erase(node["children"].begin() + static_cast<std::ptrdiff_t>(c.kept),
                           node["children"].end());
    found = true;
  }
  ASSERT_TRUE(found) << c.screen;
  try {
    Launch(WithLayout(layout, dataDir, "short.layout.json"));
    FAIL() << "the layout loaded";
  } catch (const platform::LayoutError& error) {
    EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, ShortScreenTest,
    ::testing::Values(ShortScreen{"StartWithoutWelcome", "StartScreen", 2,
                                  R"(Canvas[1] ("StartScreen"): the welcome panel (child 2) is missing)"},
                      ShortScreen{
                          "RegistrationWithoutConfirmation", "RegisterScreen", 3,
                          R"(Canvas[2] ("RegisterScreen"): the confirmation panel (child 3) is missing)"},
                      ShortScreen{"LoginWithoutWrongCode", "LoginScreen", 2,
                                  R"(Canvas[3] ("LoginScreen"): the wrong-code panel (child 2) is missing)"},
                      ShortScreen{"EmptyMainMenu", "MainMenu", 0,
                                  R"(Canvas[4] ("MainMenu"): the menu panel (child 0) is missing)"},
                      // The first panel missing is the one named.
                      ShortScreen{"MessagesWithOnlyTheInbox", "Messages", 1,
                                  R"(Canvas[10] ("Messages"): the favourites panel (child 1) is missing)"},
                      ShortScreen{"ProfileWithoutEditForm", "Profile", 1,
                                  R"(Canvas[12] ("Profile"): the profile edit panel (child 1) is missing)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivora::testing
