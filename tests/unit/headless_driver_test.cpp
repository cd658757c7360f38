// The automation driver against the shipped layout, in process: references and arguments at the
// edges of their range are answered with an error that names them, and the app keeps running.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "frontends/app_host.hpp"
#include "frontends/headless/headless_driver.hpp"

namespace kivora::frontends {
namespace {

class HeadlessDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir = std::filesystem::temp_directory_path() / ("kivora-driver-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
    AppOptions options;
    options.dataDir = dataDir;
    options.backendUrl = "http://127.0.0.1:9/";
    options.virtualClock = true;
    host = std::make_unique<AppHost>(options);
    driver = std::make_unique<HeadlessDriver>(*host);
  }
  void TearDown() override {
    driver.reset();
    host.reset();
    std::filesystem::remove_all(dataDir);
  }
  std::filesystem::path dataDir;
  std::unique_ptr<AppHost> host;
  std::unique_ptr<HeadlessDriver> driver;
};

TEST_F(HeadlessDriverTest, OutOfRangeReferencesAndArgumentsAreRefusedByName) {
  const struct {
    const char* line;
    const char* error;  // "" for a command that succeeds
  } cases[] = {
      {R"({"cmd":"get","widget":"CanvasScript.Canvas[1]/0"})", ""},
      {R"({"cmd":"get","widget":"CanvasScript.Canvas[99999999999999999999999]"})",
       R"(bad index in "CanvasScript.Canvas[99999999999999999999999]")"},
      {R"({"cmd":"get","widget":"CanvasScript.Canvas[18446744073709551615]"})",
       "Canvas[18446744073709551615] is out of range"},
      {R"({"cmd":"get","widget":"CanvasScript.Canvas[1]/99999999999999999999999"})",
       R"(child positions are numbers, got "99999999999999999999999")"},
      {R"({"cmd":"get","widget":"CanvasScript.Canvas[1]/0x"})", R"(child positions are numbers, got "0x")"},
      {R"({"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[18446744073709551615]})",
       "ActivateCanvas argument 0 must be a 32-bit integer"},
      {R"({"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[4294967295]})",
       "ActivateCanvas argument 0 must be a 32-bit integer"},
      {R"({"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[2]})", ""},
      {R"({"cmd":"teleport"})", R"(unknown command "teleport")"},
      {R"({"cmd":"frames","n":1})", ""},
  };
  for (const auto& c : cases) {
    nlohmann::json answer = driver->Handle(c.line);
    if (*c.error) {
      EXPECT_EQ(answer, (nlohmann::json{{"ok", false}, {"error", c.error}})) << c.line;
    } else {
      EXPECT_TRUE(answer["ok"].get<bool>()) << c.line << " -> " << answer.dump();
    }
  }
  EXPECT_FALSE(driver->ExitRequested());
  EXPECT_EQ(host->Runtime().FrameCount(), 1u);
}

}  // namespace
}  // namespace kivora::frontends
