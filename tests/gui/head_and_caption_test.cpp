// Where the layout pass puts a control's caption and the head of a page: a caption keeps a
// margin from its control's sides, and a back button pinned to a scrolling page's top moves with
// the page and keeps the title beside it clear, while a popup stays over the view.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontends/desktop/layout_pass.hpp"
#include "half_size_measure.hpp"
#include "platform/runtime.hpp"

namespace kivora::frontends {
namespace {

class HeadAndCaptionTest : public ::testing::Test {
 protected:
  HeadAndCaptionTest() : runtime(platform::Services{}, registry) {}
  std::vector<PlacedNode> Run(float w, float h) {
    LayoutPass pass(measure);
    return pass.Run(runtime.Root(), {0, 0, w, h}, scroll);
  }
  static Rect RectOf(const std::vector<PlacedNode>& placed, const std::string& path) {
    for (const PlacedNode& p : placed)
      if (p.widget->Path() == path) return p.rect;
    ADD_FAILURE() << path << " is not placed";
    return {};
  }

  platform::ComponentRegistry registry;
  platform::Runtime runtime;
  HalfSizeMeasure measure;
  ScrollStates scroll;
};

TEST_F(HeadAndCaptionTest, ACaptionKeepsAMarginFromItsControlsSides) {
  runtime.LoadLayoutText(R"({"root":{"name":"Root","children":[
    {"name":"Bar","stack":{"direction":"horizontal"},"children":[
      {"name":"Narrow","size":{"width":60},"button":{},"children":[{"name":"Text","label":{"text":"NARROW"}}]},
      {"name":"Wide","size":{"width":300},"button":{},"children":[{"name":"Text","label":{"text":"WIDE"}}]},
      {"name":"Offsets","size":{"width":300},"button":{},"children":[
        {"name":"Text","label":{"text":"OWN"},"rect":{"left":14,"right":14}}]},
      {"name":"Panel","size":{"width":300},"children":[{"name":"Text","label":{"text":"PLAIN"}}]}]}]}})",
                         "captions.layout.json");
  auto placed = Run(1000, 100);
  struct Case {
    const char* control;
    float margin;  // on each side
  };
  // A share of a narrow control's width, at most 8; a caption's own offsets, and a label that
  // is no control's caption, are left as they are.
  for (const Case& c :
       {Case{"Bar/Narrow", 60 * 0.06f}, Case{"Bar/Wide", 8}, Case{"Bar/Offsets", 14}, Case{"Bar/Panel", 0}}) {
    SCOPED_TRACE(c.control);
    Rect control = RectOf(placed, c.control), caption = RectOf(placed, std::string(c.control) + "/Text");
    EXPECT_NEAR(caption.x - control.x, c.margin, 1e-3);
    EXPECT_NEAR(control.x + control.w - (caption.x + caption.w), c.margin, 1e-3);
  }
}

TEST_F(HeadAndCaptionTest, ABackButtonAtAScrolledPagesTopMovesWithItsTitleAndAPopupStays) {
  std::string rows;
  for (int i = 0; i < 12; ++i)
    rows += R"(,{"name":"Row)" + std::to_string(i) + R"(","size":{"height":60},"image":{"color":[1,1,1,1]}})";
  runtime.LoadLayoutText(R"({"root":{"name":"Root","children":[
    {"name":"Page","stack":{"direction":"vertical","padding":[20,24,20,24],"spacing":12},"scroll":{"vertical":true},
     "children":[
      {"name":"Title","label":{"text":"A title long enough to need the whole width","size":20,"align":"center"}},
      {"name":"Back","overlay":true,"button":{},"size":{"width":44,"height":44},
       "rect":{"anchorMin":[0,0],"anchorMax":[0,0],"left":16,"top":20}},
      {"name":"Popup","overlay":true,"button":{},"size":{"height":100},
       "rect":{"anchorMin":[0,0.5],"anchorMax":[1,0.5],"left":24,"right":24}},
      {"name":"Note","label":{"text":"Below the head: the whole width","size":16}})" +
                             rows + "]}]}}",
                         "head.layout.json");
  auto top = Run(360, 600);
  Rect title = RectOf(top, "Page/Title"), back = RectOf(top, "Page/Back"), note = RectOf(top, "Page/Note");
  // The title keeps clear of the button on both sides, so it stays centred on the page.
  EXPECT_GE(title.x, back.x + back.w);
  EXPECT_FLOAT_EQ(title.x - 20, 360 - 20 - (title.x + title.w));
  EXPECT_FLOAT_EQ(note.x, 20);
  EXPECT_FLOAT_EQ(note.w, 320);
  Rect popup = RectOf(top, "Page/Popup");

  const platform::Widget* page = runtime.Resolve("Page");
  ASSERT_TRUE(scroll.contains(page));
  ASSERT_GT(scroll[page].maxOffset, 150);
  scroll[page].offset = 150;
  auto scrolled = Run(360, 600);
  EXPECT_FLOAT_EQ(RectOf(scrolled, "Page/Title").y, title.y - 150);
  EXPECT_FLOAT_EQ(RectOf(scrolled, "Page/Back").y, back.y - 150);
  EXPECT_EQ(RectOf(scrolled, "Page/Popup"), popup);
}

}  // namespace
}  // namespace kivora::frontends
