// A page taller than the real window: the wheel over it, on a virtual display of the test's own,
// brings its last entry up from behind the footer bar, where a click then reaches it.

#include <cstdlib>
#include <string>

#include "window_fixture.hpp"

namespace kivora::frontends {
namespace {

class WindowScrollTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowOptions shortWindow;
    shortWindow.width = 400;
    shortWindow.height = 500;
    // The main menu's shape: entries in a padded page, the footer bar over the screen's bottom.
    Open(R"({"root":{"name":"Root","children":[
      {"name":"Menu","image":{"color":[0.96,0.97,0.98,1]},"children":[
        {"name":"Page","stack":{"padding":[20,20,20,96],"spacing":10},"children":[
          {"name":"Picture","size":{"height":190},"image":{"color":[1,1,1,1]}},
          {"name":"E1","size":{"height":54},"button":{},"image":{"color":[0,0.45,0.6,1]}},
          {"name":"E2","size":{"height":54},"button":{},"image":{"color":[0,0.45,0.6,1]}},
          {"name":"E3","size":{"height":54},"button":{},"image":{"color":[0,0.45,0.6,1]}},
          {"name":"E4","size":{"height":54},"button":{},"image":{"color":[0,0.45,0.6,1]}},
          {"name":"Last","size":{"height":54},"button":{},"image":{"color":[0,0.45,0.6,1]}}]}]},
      {"name":"Footer","size":{"height":76},"rect":{"anchorMin":[0,1],"anchorMax":[1,1]},"layer":5,
       "image":{"color":[1,1,1,1]}}]}})",
         "scroll.layout.json", shortWindow);
    if (IsSkipped()) return;
    runtime.Resolve("Menu/Page/Last")->button->AddListener([this] { ++lastClicks; });
  }
  Rect RectOf(const std::string& name) {
    const PlacedNode* node = Placed(name);
    if (!node) ADD_FAILURE() << name << " is not drawn";
    return node ? node->rect : Rect{};
  }
  // One notch per frame, as a wheel turned by hand sends them.
  void Wheel(int notches) {
    for (int i = 0; i < std::abs(notches); ++i) {
      SDL_Event event{};
      event.type = SDL_MOUSEWHEEL;
      event.wheel.windowID = SDL_GetWindowID(window->Handle());
      event.wheel.y = notches > 0 ? 1 : -1;
      event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      Push(event);
      Frames(1);
    }
    Frames(1);
  }
  void Click(int x, int y) {
    PointAt(x, y);
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      Push(LeftButton(type, x, y));
      Frames(2);
    }
  }

  int lastClicks = 0;
};

TEST_F(WindowScrollTest, TheWheelBringsTheLastEntryAboveTheFooterBar) {
  Rect footer = RectOf("Footer");
  Rect last = RectOf("Last");
  // 20 + 190 + 5 x 54 + 5 x 10 + 96 = 626 of content in a 500 high window.
  ASSERT_GT(last.y + last.h, footer.y) << "the window is not short enough for this test";
  // Over the gap between two entries, where only the page takes the pointer.
  Rect second = RectOf("E2");
  PointAt(200, static_cast<int>(second.y - 5));
  Wheel(-5);
  last = RectOf("Last");
  EXPECT_LE(last.y + last.h, footer.y);
  EXPECT_EQ(RectOf("Footer").y, footer.y);
  Click(200, static_cast<int>(last.y + last.h / 2));
  EXPECT_EQ(lastClicks, 1);
  // And back: the wheel up returns the page to its start.
  Wheel(10);
  EXPECT_EQ(RectOf("Picture").y, 20);
}

}  // namespace
}  // namespace kivora::frontends
