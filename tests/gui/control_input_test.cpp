// A dropdown's list and a slider's knob in the real window, on a virtual display of the test's
// own: the option picked from the list and the place the knob is dragged to reach the tree in the
// app's frame (the fixture checks that drawing alone changes nothing). The drag is a real press
// of the display's pointer button (xdotool), since a button held across frames is read from the
// display, not from queued events.

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <imgui_internal.h>

#include "frontends/desktop/screenshot_mode.hpp"
#include "window_fixture.hpp"

namespace kivora::frontends {
namespace {

class ControlInputTest : public WindowFixture {
 protected:
  void SetUp() override {
    Open(R"({"root":{"name":"Root","stack":{"direction":"vertical","padding":[20,20,20,20],"spacing":20},
      "children":[
      {"name":"Pick","dropdown":{"options":["none","A","B","C"]},"size":{"height":52}},
      {"name":"Level","slider":{},"size":{"height":40}}]}})",
         "controls.layout.json");
  }
  Rect RectOf(const std::string& name) {
    const PlacedNode* node = Placed(name);
    if (!node) ADD_FAILURE() << name << " is not drawn";
    return node ? node->rect : Rect{};
  }
  void Click(int x, int y) {
    PointAt(x, y);
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) Push(LeftButton(type, x, y));
    Frames(3);
  }
  // Runs xdotool on the test's display; false when it cannot run.
  static bool Xdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("xdotool")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Runs frames until the window has seen the left button go down (or up); a loaded machine
  // may take a while to deliver it.
  bool FramesUntilButton(bool down) {
    for (int i = 0; i < 600; ++i) {
      Frames(1);
      bool isDown = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
      if (isDown == down) return true;
    }
    return false;
  }
  float Slider() { return runtime.Resolve("Level")->slider->value; }
};

TEST_F(ControlInputTest, AnOptionPickedFromTheListBecomesTheDropdownsValue) {
  Rect pick = RectOf("Pick");
  Click(static_cast<int>(pick.x + pick.w / 2), static_cast<int>(pick.y + pick.h / 2));
  // The list opens under the dropdown: 6 units of padding, options 40 high 2 apart.
  int optionB = static_cast<int>(pick.y + pick.h + 2 + 6 + 2 * 42 + 20);
  Click(static_cast<int>(pick.x + pick.w / 2), optionB);
  EXPECT_EQ(runtime.Resolve("Pick")->dropdown->value, 2);
  // The list closed with the pick: a click where it was lands on nothing and changes nothing.
  Click(static_cast<int>(pick.x + pick.w / 2), static_cast<int>(pick.y + pick.h + 2 + 6 + 20));
  EXPECT_EQ(runtime.Resolve("Pick")->dropdown->value, 2);
}

// A click is seen where it was made, not where the pointer is by the frame that takes it (a click
// kept for a later frame, or one while the toolkit knows no pointer position of its own).
TEST_F(ControlInputTest, AClickOnTheOpenListPicksWhereItWasMadeWhereverThePointerIsNow) {
  Rect pick = RectOf("Pick");
  int x = static_cast<int>(pick.x + pick.w / 2);
  Click(x, static_cast<int>(pick.y + pick.h / 2));
  int optionB = static_cast<int>(pick.y + pick.h + 2 + 6 + 2 * 42 + 20);
  // The pointer rests well away from the list; the click's events carry the option's place.
  PointAt(x, optionB + 300);
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) Push(LeftButton(type, x, optionB));
  Frames(3);
  EXPECT_EQ(runtime.Resolve("Pick")->dropdown->value, 2);
}

TEST_F(ControlInputTest, ASliderFollowsThePressedPointerAndStaysWhereItWasLetGo) {
  Rect level = RectOf("Level");
  int y = static_cast<int>(level.y + level.h / 2);
  auto xAt = [&](float share) { return static_cast<int>(level.x + level.w * share); };
  PointAt(xAt(0.2f), y);
  if (!Xdotool({"mousedown", "1"})) GTEST_SKIP() << "xdotool cannot run (Debian package xdotool)";
  ASSERT_TRUE(FramesUntilButton(true)) << "the press never reached the window";
  Frames(2);
  EXPECT_NEAR(Slider(), 0.2f, 0.01f);
  PointAt(xAt(0.7f), y);
  EXPECT_NEAR(Slider(), 0.7f, 0.01f);
  ASSERT_TRUE(Xdotool({"mouseup", "1"}));
  ASSERT_TRUE(FramesUntilButton(false)) << "the release never reached the window";
  // Once let go, the pointer moves on without the knob.
  PointAt(xAt(0.4f), y);
  EXPECT_NEAR(Slider(), 0.7f, 0.01f);
}


// A list of nine options (as long as the blood groups) on dropdowns in the middle and near the
// bottom of the window, at the window's default size and at a small phone's: each list opens
// inside the window, and every option is brought into view with the wheel and picked.
class LongListTest : public ControlInputTest {
 protected:
  void SetUp() override {
    Open(R"({"root":{"name":"Root","stack":{"direction":"vertical","padding":[20,20,20,40],"spacing":10},
      "children":[
      {"name":"Top","size":{"grow":1}},
      {"name":"Middle","dropdown":{"options":["-","O+","O-","A+","A-","B+","B-","AB+","AB-"]},"size":{"height":52}},
      {"name":"Between","size":{"grow":1}},
      {"name":"Low","dropdown":{"options":["-","O+","O-","A+","A-","B+","B-","AB+","AB-"]},"size":{"height":52}}]}})",
         "long-list.layout.json");
  }
  void Wheel(int notches) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = SDL_GetWindowID(window->Handle());
    event.wheel.y = notches;
    Push(event);
    Frames(3);
  }
  // With KIVORA_TEST_SHOTS set to a folder, the window as it is now is written there as a PNG,
  // to look at.
  void Shot(const std::string& name) {
    const char* folder = std::getenv("KIVORA_TEST_SHOTS");
    if (!folder) return;
    WindowOptions options;
    options.screenshot = std::string(folder) + "/" + name + ".png";
    ScreenshotMode shot(options);
    shot.Arm();
    window->BeginFrame();
    renderer->Build();
    window->Draw(window->EndFrame());
    shot.CaptureIfArmed(*window, renderer->LastPlaced(), 1);
    window->Swap();
  }
  // The open list as ImGui placed it, in window points; null while no list is open.
  static ImGuiWindow* OpenList() {
    ImGuiWindow* list = ImGui::FindWindowByName("##dropdownList");
    return list && list->Active ? list : nullptr;
  }
};

TEST_F(LongListTest, EveryOptionOfALongListIsInsideTheWindowAndCanBePicked) {
  const struct {
    int w, h;
  } sizes[] = {{450, 800}, {320, 568}};
  for (const auto& size : sizes) {
    SDL_SetWindowSize(window->Handle(), size.w, size.h);
    for (int i = 0; i < 200 && ImGui::GetIO().DisplaySize.y != static_cast<float>(size.h); ++i) Frames(1);
    ASSERT_EQ(ImGui::GetIO().DisplaySize.y, static_cast<float>(size.h)) << "the window never took its size";
    for (const char* name : {"Middle", "Low"}) {
      for (int option = 0; option < 9; ++option) {
        std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " " + name + " option " +
                           std::to_string(option);
        const PlacedNode* drop = Placed(name);
        ASSERT_NE(drop, nullptr) << what;
        Rect control = drop->rect;
        Click(static_cast<int>(control.x + control.w / 2), static_cast<int>(control.y + control.h / 2));
        ImGuiWindow* list = OpenList();
        ASSERT_NE(list, nullptr) << what << ": the list did not open";
        ImRect box = list->Rect();
        EXPECT_GE(box.Min.y, 0) << what;
        EXPECT_LE(box.Max.y, static_cast<float>(size.h)) << what;
        EXPECT_GE(box.Min.x, 0) << what;
        EXPECT_LE(box.Max.x, static_cast<float>(size.w)) << what;
        // The option's place in the list's content, brought into its visible part by the wheel.
        PointAt(static_cast<int>((box.Min.x + box.Max.x) / 2), static_cast<int>((box.Min.y + box.Max.y) / 2));
        auto top = [&] { return box.Min.y + 6 + static_cast<float>(option) * 42 - list->Scroll.y; };
        for (int notch = 0; notch < 40; ++notch) {
          if (top() < box.Min.y) {
            Wheel(1);
          } else if (top() + 40 > box.Max.y) {
            Wheel(-1);
          } else {
            break;
          }
        }
        ASSERT_GE(top(), box.Min.y) << what << ": the wheel does not reach it";
        ASSERT_LE(top() + 40, box.Max.y) << what << ": the wheel does not reach it";
        if (option == 8) Shot(what.substr(0, what.find(" option")));
        Click(static_cast<int>(control.x + control.w / 2), static_cast<int>(top() + 20));
        EXPECT_EQ(runtime.Resolve(name)->dropdown->value, option) << what;
        EXPECT_EQ(OpenList(), nullptr) << what << ": the pick closes the list";
      }
    }
  }
}


TEST_F(LongListTest, ADragScrollsACutListAndItsReleasePicksNothing) {
  SDL_SetWindowSize(window->Handle(), 320, 568);
  for (int i = 0; i < 200 && ImGui::GetIO().DisplaySize.y != 568.0f; ++i) Frames(1);
  ASSERT_EQ(ImGui::GetIO().DisplaySize.y, 568.0f) << "the window never took its size";
  Rect control = Placed("Middle")->rect;
  Click(static_cast<int>(control.x + control.w / 2), static_cast<int>(control.y + control.h / 2));
  ImGuiWindow* list = OpenList();
  ASSERT_NE(list, nullptr);
  ImRect box = list->Rect();
  ASSERT_LT(box.GetHeight(), 9 * 42 + 10) << "the list is not cut, so it cannot scroll";
  int x = static_cast<int>((box.Min.x + box.Max.x) / 2);
  int from = static_cast<int>(box.Max.y - 30), to = static_cast<int>(box.Min.y + 30);
  PointAt(x, from);
  float before = list->Scroll.y;
  if (!Xdotool({"mousedown", "1"})) GTEST_SKIP() << "xdotool cannot run (Debian package xdotool)";
  ASSERT_TRUE(FramesUntilButton(true)) << "the press never reached the window";
  for (int y = from; y > to; y -= 20) PointAt(x, y);
  PointAt(x, to);
  ASSERT_TRUE(Xdotool({"mouseup", "1"}));
  ASSERT_TRUE(FramesUntilButton(false)) << "the release never reached the window";
  Frames(3);
  EXPECT_GT(list->Scroll.y, before + 40) << "the drag did not scroll the list";
  EXPECT_EQ(runtime.Resolve("Middle")->dropdown->value, 0) << "the drag's release picked an option";
  EXPECT_NE(OpenList(), nullptr) << "the drag closed the list";
}

}  // namespace
}  // namespace kivora::frontends

