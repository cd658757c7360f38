// OnEnable when a hidden object becomes shown, by the two ways other than code that show a node:
// the automation's set_active and a layout button's "@path" SetActive binding. The device layout
// choice is the component that acts on it; each of its runs logs the choice once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "flows/app_fixture.hpp"
#include "flows/edited_layout.hpp"
#include "frontends/headless/headless_driver.hpp"

namespace kivora::testing {
namespace {

using nlohmann::json;

// What the choice logs on the default 1080 x 1920 screen.
constexpr const char* kChoiceLine = "No es ni ipad ni un iphone x";

json BindingButton(const char* name, bool active) {
  return {{"name", name},
          {"button",
           {{"onClick",
             json::array({{{"target", "@DeviceLayout"}, {"method", "SetActive"}, {"arg", active}}})}}}};
}

class OnEnableTest : public AppFixture {
 protected:
  // The shipped layout with the device layout's object hidden at start, and two buttons that
  // show and hide it through their bindings.
  void LaunchWithTheObjectHidden() {
    json layout = ShippedLayout();
    json& children = layout["root"]["children"];
    auto object = std::find_if(children.begin(), children.end(),
                               [](const json& node) { return node["name"] == "DeviceLayout"; });
    ASSERT_NE(object, children.end());
    (*object)["active"] = false;
    children.push_back(BindingButton("showDeviceLayout", true));
    children.push_back(BindingButton("hideDeviceLayout", false));
    Launch(WithLayout(layout, dataDir, "hidden-device-layout.layout.json"));
    driver = std::make_unique<frontends::HeadlessDriver>(*host);
  }
  void TearDown() override {
    driver.reset();
    AppFixture::TearDown();
  }
  // The choices made since the last call: one per OnEnable.
  long Enables() {
    auto lines = LogTexts();
    return std::count(lines.begin(), lines.end(), kChoiceLine);
  }

  std::unique_ptr<frontends::HeadlessDriver> driver;
};

TEST_F(OnEnableTest, AHiddenObjectIsEnabledOncePerShowingAndNotWhileShown) {
  ASSERT_NO_FATAL_FAILURE(LaunchWithTheObjectHidden());
  EXPECT_EQ(Enables(), 0) << "a hidden object is not enabled at load";

  const struct {
    const char* command;
    long enables;
  } steps[] = {
      {R"({"cmd":"click","widget":"@showDeviceLayout"})", 1},
      {R"({"cmd":"click","widget":"@showDeviceLayout"})", 0},
      {R"({"cmd":"set_active","widget":"@DeviceLayout","active":true})", 0},
      {R"({"cmd":"set_active","widget":"@DeviceLayout","active":false})", 0},
      {R"({"cmd":"set_active","widget":"@DeviceLayout","active":false})", 0},
      {R"({"cmd":"set_active","widget":"@DeviceLayout","active":true})", 1},
      {R"({"cmd":"set_active","widget":"@DeviceLayout","active":true})", 0},
      {R"({"cmd":"click","widget":"@hideDeviceLayout"})", 0},
      {R"({"cmd":"click","widget":"@showDeviceLayout"})", 1},
      {R"({"cmd":"frames","n":3})", 0},
  };
  for (const auto& step : steps) {
    json answer = driver->Handle(step.command);
    ASSERT_TRUE(answer["ok"].get<bool>()) << step.command << " -> " << answer.dump();
    EXPECT_EQ(Enables(), step.enables) << step.command;
  }
}

}  // namespace
}  // namespace kivora::testing
