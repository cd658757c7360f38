// The automation driver against the shipped layout, in process: references and arguments at the
// edges of their range are answered with an error that names them, and the app keeps running; a
// pick can go through the gallery's preparation as a chosen file would.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "frontends/app_host.hpp"
#include "frontends/headless/headless_driver.hpp"
#include "picture_samples.hpp"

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

// The key command is one press of the back key: down in one frame, up in the next.
TEST_F(HeadlessDriverTest, TheKeyCommandPressesTheBackKeyOnce) {
  for (const char* line : {R"({"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[12]})",
                           R"({"cmd":"set_active","widget":"CanvasScript.Canvas[12]/1","active":true})",
                           R"({"cmd":"key","key":"escape"})"})
    ASSERT_TRUE(driver->Handle(line)["ok"].get<bool>()) << line;
  // The edit form closes; the profile view stays.
  EXPECT_FALSE(host->Runtime().Resolve("Profile/profilerScreen_2")->Active());
  EXPECT_TRUE(host->Runtime().Resolve("Profile")->Active());
  EXPECT_EQ(host->Runtime().FrameCount(), 2u);
  EXPECT_EQ(driver->Handle(R"({"cmd":"key","key":"escape"})")["ok"], true);
  EXPECT_FALSE(host->Runtime().Resolve("Profile")->Active());
  EXPECT_TRUE(host->Runtime().Resolve("MainMenu")->Active());
  EXPECT_EQ(driver->Handle(R"({"cmd":"key","key":"enter"})"),
            (nlohmann::json{{"ok", false}, {"error", R"(unknown key "enter" (known: escape))"}}));
}

TEST_F(HeadlessDriverTest, PickWithPrepareHandsOverTheGallerysCopyAndNothingForARefusedFile) {
  std::vector<std::string> reported;
  host->ImagePicker().OnCompleted([&](const std::string& path) { reported.push_back(path); });
  const std::filesystem::path photo = dataDir / "camera.jpg";
  // A 300 x 200 photo stored on its side (EXIF orientation 6).
  samples::WriteFile(photo, samples::WithExif(samples::Jpeg(samples::Quadrants(300, 200)),
                                              samples::OrientationTiff(6, true)));
  const std::filesystem::path notPicture = dataDir / "notes.jpg";
  samples::WriteFile(notPicture, {'n', 'o', 't', 'e', 's'});
  const std::string copy = (dataDir / "picked.jpg").string();
  auto pick = [](const std::filesystem::path& path, const std::string& extra) {
    return R"({"cmd":"pick","path":)" + nlohmann::json(path.string()).dump() + extra + "}";
  };

  const struct {
    std::string line;
    nlohmann::json answer;  // without "ok"
    std::vector<std::string> reported;
  } cases[] = {
      // The plain pick hands the path over as it is.
      {pick(photo, ""), nlohmann::json::object(), {photo.string()}},
      {pick(photo, R"(,"prepare":true)"),
       {{"picked", {{"path", copy}, {"w", 200}, {"h", 300}, {"orientation", 6}}}},
       {copy}},
      {pick(photo, R"(,"prepare":true,"max":150)"),
       {{"picked", {{"path", copy}, {"w", 100}, {"h", 150}, {"orientation", 6}}}},
       {copy}},
      {pick(notPicture, R"(,"prepare":true)"),
       {{"picked", nullptr}, {"refused", notPicture.string() + ": the file is not a JPEG or PNG picture"}},
       {}},
  };
  for (const auto& c : cases) {
    reported.clear();
    nlohmann::json answer = driver->Handle(c.line);
    nlohmann::json expected = c.answer;
    expected["ok"] = true;
    EXPECT_EQ(answer, expected) << c.line;
    EXPECT_EQ(reported, c.reported) << c.line;
  }

  // The size the app asked for when it showed the picker is the one the copy is limited to.
  host->ImagePicker().Show("Select Image", "profile.jpg", 120);
  reported.clear();
  nlohmann::json answer = driver->Handle(pick(photo, R"(,"prepare":true)"));
  EXPECT_EQ(answer["picked"]["h"], 120) << answer.dump();
  EXPECT_EQ(reported, std::vector<std::string>{(dataDir / "profile.jpg").string()});

  for (const auto& [line, error] :
       {std::pair{pick(photo, R"(,"prepare":"yes")"), R"("prepare" must be a bool)"},
        std::pair{pick(photo, R"(,"prepare":true,"max":0)"), R"("max" must be positive)"}}) {
    EXPECT_EQ(driver->Handle(line), (nlohmann::json{{"ok", false}, {"error", error}})) << line;
  }
}

}  // namespace
}  // namespace kivora::frontends
