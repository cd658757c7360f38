// What the window decides before it draws anything: which nodes are drawn, where stacks put
// them, how an aspect-ratio constraint fits its screen, what a pointer lands on, and when a
// picture's texture is made and freed.

#include <gtest/gtest.h>

#include <cmath>

#include "frontends/desktop/layout_pass.hpp"
#include "half_size_measure.hpp"
#include "frontends/desktop/os_integration.hpp"
#include "frontends/desktop/texture_cache.hpp"
#include "platform/layout_loader.hpp"
#include "platform/runtime.hpp"

namespace kivora::frontends {
namespace {

using platform::Widget;

class DesktopLayoutTest : public ::testing::Test {
 protected:
  DesktopLayoutTest() : runtime(platform::Services{}, registry) {}

  void Load(const std::string& layout) { runtime.LoadLayoutText(layout, "test.layout.json"); }
  std::vector<PlacedNode> Run(float w = 400, float h = 800) {
    LayoutPass pass(measure);
    return pass.Run(runtime.Root(), {0, 0, w, h}, scroll);
  }
  static const PlacedNode* Find(const std::vector<PlacedNode>& placed, const std::string& name) {
    for (const auto& p : placed) {
      if (p.widget->Name() == name) return &p;
    }
    return nullptr;
  }
  std::string LoadError(const std::string& layout) {
    try {
      Load(layout);
    } catch (const platform::LayoutError& error) {
      return error.what();
    }
    return "";
  }

  platform::ComponentRegistry registry;
  platform::Runtime runtime;
  HalfSizeMeasure measure;
  ScrollStates scroll;
};

TEST_F(DesktopLayoutTest, ANodeIsPlacedOnlyWhenItAndEveryAncestorAreShown) {
  Load(R"({"root":{"name":"Root","children":[
    {"name":"Screen","active":false,"children":[{"name":"Inside","children":[{"name":"Deep"}]}]},
    {"name":"Other","children":[{"name":"OwnOff","active":false},{"name":"OwnOn"}]}]}})");
  auto placed = Run();
  // A node whose own flag is on but whose screen is hidden is not drawn.
  EXPECT_EQ(Find(placed, "Inside"), nullptr);
  EXPECT_EQ(Find(placed, "Deep"), nullptr);
  EXPECT_EQ(Find(placed, "OwnOff"), nullptr);
  ASSERT_NE(Find(placed, "OwnOn"), nullptr);

  Widget* screen = runtime.Resolve("Screen");
  screen->SetActive(true);
  runtime.Resolve("Screen/Inside")->SetActive(false);
  placed = Run();
  EXPECT_NE(Find(placed, "Screen"), nullptr);
  EXPECT_EQ(Find(placed, "Deep"), nullptr);
  // The app still reads the node's own flag, untouched by the renderer.
  EXPECT_TRUE(runtime.Resolve("Screen/Inside/Deep")->Active());
}

TEST_F(DesktopLayoutTest, SiblingsDrawByLayerThenPositionAndTheTopmostCoverTakesThePointer) {
  Load(R"({"root":{"name":"Root","children":[
    {"name":"Footer","layer":1,"size":{"height":60},"rect":{"anchorMin":[0,1],"anchorMax":[1,1]},"image":{},
     "children":[{"name":"FooterButton","button":{}}]},
    {"name":"Screen","image":{"color":[1,1,1,1]},"children":[
      {"name":"Row","button":{},"children":[{"name":"Caption","label":{"text":"open"}}]},
      {"name":"Clear","image":{"color":[0,0,0,0]}}]}]}})");
  auto placed = Run(400, 800);
  ASSERT_EQ(placed.size(), 7u);
  EXPECT_EQ(placed[1].widget->Name(), "Screen");  // layer 0 before layer 1, whatever the position
  EXPECT_EQ(placed.back().widget->Name(), "FooterButton");
  EXPECT_EQ(Find(placed, "Footer")->rect, (Rect{0, 740, 400, 60}));

  // The footer lies over the screen's row: its button takes the pointer there.
  EXPECT_EQ(HitTest(placed, 200, 770).target->Name(), "FooterButton");
  // Above the footer, the label and the transparent image let the pointer through to the row.
  Hit hit = HitTest(placed, 200, 100);
  ASSERT_NE(hit.target, nullptr);
  EXPECT_EQ(hit.target->Name(), "Row");

  // An overlay panel with a visible image, or a background fill, covers the row: the press
  // reaches no control.
  runtime.Resolve("Screen/Clear")->image->color.a = 0.8f;
  placed = Run(400, 800);
  hit = HitTest(placed, 200, 100);
  EXPECT_EQ(hit.node->Name(), "Clear");
  EXPECT_EQ(hit.target, nullptr);
  runtime.Resolve("Screen/Clear")->image.reset();
  runtime.Resolve("Screen/Clear")->layout.fill = platform::Color{1, 1, 1, 1};
  EXPECT_EQ(HitTest(Run(400, 800), 200, 100).node->Name(), "Clear");
}

TEST_F(DesktopLayoutTest, VerticalStackPlacesShownChildrenWithPaddingSpacingAndGrow) {
  Load(R"({"root":{"name":"Root","children":[{"name":"Page",
    "stack":{"direction":"vertical","padding":[16,24],"spacing":8},
    "children":[
      {"name":"Title","label":{"text":"Pharmacies on duty","size":20}},
      {"name":"Hidden","active":false,"size":{"height":500}},
      {"name":"Button","size":{"height":52}},
      {"name":"Filler","size":{"grow":1}},
      {"name":"Narrow","size":{"width":100,"height":40}},
      {"name":"Floating","overlay":true,"size":{"height":10},"rect":{"anchorMin":[0,1],"anchorMax":[1,1]}}]}]}})");
  auto placed = Run(400, 800);
  // 18 characters of 10 units fit in 368 units on one line of 25.
  EXPECT_EQ(Find(placed, "Title")->rect, (Rect{16, 24, 368, 25}));
  EXPECT_EQ(Find(placed, "Hidden"), nullptr);  // a hidden child takes no room
  EXPECT_EQ(Find(placed, "Button")->rect, (Rect{16, 57, 368, 52}));
  // The filler takes what the run leaves: 800 - 48 padding - 25 - 52 - 40 - 3 * 8 spacing.
  EXPECT_EQ(Find(placed, "Filler")->rect, (Rect{16, 117, 368, 611}));
  EXPECT_EQ(Find(placed, "Narrow")->rect, (Rect{16, 736, 100, 40}));
  // An overlay child is placed by its rect over the whole container, not in the run.
  EXPECT_EQ(Find(placed, "Floating")->rect, (Rect{0, 790, 400, 10}));

  // Wrapping: the same title in a narrow window takes two lines.
  placed = Run(200, 800);
  EXPECT_EQ(Find(placed, "Title")->rect.h, 50);
}

TEST_F(DesktopLayoutTest, HorizontalStackAlignsAndJustifies) {
  Load(R"({"root":{"name":"Root","children":[{"name":"Bar","size":{"height":80},
    "stack":{"direction":"horizontal","padding":10,"spacing":4,"align":"center","justify":"center"},
    "children":[{"name":"A","size":{"width":50,"height":20}},{"name":"B","label":{"text":"abcd","size":10}}]}]}})");
  auto placed = Run(300, 800);
  // Run: 50 + 4 + 20 = 74 units, centred in 280.
  EXPECT_EQ(Find(placed, "A")->rect, (Rect{113, 30, 50, 20}));
  EXPECT_EQ(Find(placed, "B")->rect, (Rect{167, 33.75f, 20, 12.5f}));
}

TEST_F(DesktopLayoutTest, EnabledAspectConstraintFitsItsScreenIntoTheWindow) {
  EXPECT_EQ(FitAspect({0, 0, 1000, 800}, 0.5f), (Rect{300, 0, 400, 800}));
  EXPECT_EQ(FitAspect({0, 0, 400, 1000}, 0.5f), (Rect{0, 100, 400, 800}));
  EXPECT_EQ(FitAspect({10, 20, 90, 160}, 0.5625f), (Rect{10, 20, 90, 160}));
  EXPECT_EQ(FitAspect({0, 0, 400, 800}, 0), (Rect{0, 0, 400, 800}));

  Load(R"({"root":{"name":"Root","children":[
    {"name":"Screen","aspect":{"enabled":false,"ratio":0.5},"children":[
      {"name":"Footer","size":{"height":50},"rect":{"anchorMin":[0,1],"anchorMax":[1,1]}}]}]}})");
  auto placed = Run(600, 800);
  EXPECT_EQ(Find(placed, "Screen")->rect, (Rect{0, 0, 600, 800}));  // off: the whole window
  runtime.Resolve("Screen")->aspect->enabled = true;
  placed = Run(600, 800);
  EXPECT_EQ(Find(placed, "Screen")->rect, (Rect{100, 0, 400, 800}));
  // What the screen holds follows it: the footer spans the fitted screen, not the window.
  EXPECT_EQ(Find(placed, "Footer")->rect, (Rect{100, 750, 400, 50}));
}

TEST_F(DesktopLayoutTest, ScrollContainerClipsAndKeepsItsOffsetWithinTheContent) {
  Load(R"({"root":{"name":"Root","children":[{"name":"List","size":{"height":300},"scroll":{},
    "stack":{"spacing":0},"children":[
      {"name":"R0","size":{"height":100},"button":{}},{"name":"R1","size":{"height":100},"button":{}},
      {"name":"R2","size":{"height":100},"button":{}},{"name":"R3","size":{"height":100},"button":{}},
      {"name":"R4","size":{"height":100},"button":{}}]}]}})");
  Widget* list = runtime.Resolve("List");
  scroll[list].offset = 150;
  auto placed = Run(400, 800);
  EXPECT_EQ(scroll[list].maxOffset, 200);
  EXPECT_EQ(Find(placed, "R2")->rect.y, 50);
  EXPECT_EQ(Find(placed, "R4")->clip, (Rect{0, 0, 400, 300}));
  // Below the container a row is clipped away: the pointer there reaches nothing.
  EXPECT_EQ(HitTest(placed, 200, 320).node, nullptr);
  Hit hit = HitTest(placed, 200, 60);
  EXPECT_EQ(hit.target->Name(), "R2");
  EXPECT_EQ(hit.scroller, list);

  scroll[list].offset = 10000;
  Run(400, 800);
  EXPECT_EQ(scroll[list].offset, 200);
  // Rows removed: the offset shrinks with the content, and a hidden container's state goes.
  runtime.Destroy(runtime.Resolve("List/R4"));
  runtime.Destroy(runtime.Resolve("List/R3"));
  runtime.Frame(0);
  Run(400, 800);
  EXPECT_EQ(scroll[list].offset, 0);
  list->SetActive(false);
  Run(400, 800);
  EXPECT_FALSE(scroll.contains(list));
}

// A page is a vertical stack filling its screen; in a window too short for it, it scrolls so
// that its last entry can come up above the footer bar, which stays where it is.
TEST_F(DesktopLayoutTest, APageLongerThanItsScreenScrollsAndOneThatFitsDoesNot) {
  Load(R"({"root":{"name":"Root","children":[
    {"name":"Screen","children":[
      {"name":"Page","stack":{"padding":[20,20,20,96],"spacing":10},"children":[
        {"name":"E0","size":{"height":100},"button":{}},{"name":"E1","size":{"height":100},"button":{}},
        {"name":"E2","size":{"height":100},"button":{}},{"name":"Last","size":{"height":100},"button":{}},
        {"name":"Group","stack":{},"children":[{"name":"Inner","size":{"height":40}}]}]}]},
    {"name":"Footer","size":{"height":76},"rect":{"anchorMin":[0,1],"anchorMax":[1,1]},"layer":5,
     "look":{"fill":[1,1,1,1]}}]}})");
  Widget* page = runtime.Resolve("Screen/Page");
  // Content: 20 + 4 x 100 + 40 + 4 x 10 + 96 = 596.
  auto placed = Run(320, 400);
  ASSERT_TRUE(scroll.contains(page));
  EXPECT_EQ(scroll[page].maxOffset, 196);
  EXPECT_TRUE(Find(placed, "Page")->scrolls);
  EXPECT_EQ(Find(placed, "Last")->clip, (Rect{0, 0, 320, 400}));
  // A stack sized by its own content never has more than it shows.
  EXPECT_FALSE(scroll.contains(runtime.Resolve("Screen/Page/Group")));
  // The pointer between two entries still reaches the page, so the wheel there moves it.
  EXPECT_EQ(HitTest(placed, 160, 125).scroller, page);
  EXPECT_EQ(HitTest(placed, 160, 200).scroller, page);

  scroll[page].offset = 10000;
  placed = Run(320, 400);
  EXPECT_EQ(scroll[page].offset, 196);
  const Rect& last = Find(placed, "Last")->rect;
  EXPECT_LE(last.y + last.h, 400 - 76);  // above the footer bar
  EXPECT_EQ(HitTest(placed, 160, last.y + last.h / 2).target->Name(), "Last");
  EXPECT_EQ(Find(placed, "Footer")->rect, (Rect{0, 324, 320, 76}));

  // In a window that holds it all the page neither scrolls nor clips.
  placed = Run(320, 800);
  EXPECT_FALSE(scroll.contains(page));
  EXPECT_FALSE(Find(placed, "Page")->scrolls);
  EXPECT_EQ(HitTest(placed, 160, 125).scroller, nullptr);
}

TEST_F(DesktopLayoutTest, PlaceholderIsLeftOutWhileTheFieldHasText) {
  Load(R"({"root":{"name":"Root","children":[{"name":"Field","input":{"placeholder":"Hint"},
    "children":[{"name":"Hint","label":{"text":"E-mail"}}]}]}})");
  EXPECT_NE(Find(Run(), "Hint"), nullptr);
  runtime.Resolve("Field")->input->text = "ana@orvanta.example";
  EXPECT_EQ(Find(Run(), "Hint"), nullptr);
  // A click on the placeholder's area lands on the field.
  EXPECT_EQ(HitTest(Run(), 5, 5).target->Name(), "Field");
}

TEST_F(DesktopLayoutTest, LayoutKeysAreCheckedAndNameTheNode) {
  struct Case {
    const char* node;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"name":"P","stack":{"direction":"diagonal"}})", "Root/P/stack/direction: vertical or horizontal"},
      {R"({"name":"P","stack":{"padding":[1,2,3]}})", "Root/P/stack/padding"},
      {R"({"name":"P","stack":{"padding":-4}})", "Root/P/stack/padding"},
      {R"({"name":"P","stack":{"gap":3}})", "Root/P/stack: unknown key \"gap\""},
      {R"({"name":"P","stack":{"justify":"stretch"}})", "Root/P/stack/justify: start, center or end"},
      {R"({"name":"P","size":{"height":"tall"}})", "Root/P/size/height: expected a number"},
      {R"({"name":"P","size":{"width":-1}})", "Root/P/size/width: must not be below 0"},
      {R"({"name":"P","layer":1.5})", "Root/P/layer: expected a whole number"},
      {R"({"name":"P","look":{"placeholder":true}})",
       "Root/P/look/placeholder: only a node with an image part"},
      {R"({"name":"P","label":{"valign":"middle"}})", "Root/P/label/valign: top, center or bottom"},
  };
  for (const Case& c : cases) {
    std::string error = LoadError(std::string(R"({"root":{"name":"Root","children":[)") + c.node + "]}}");
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.node << " gave: " << error;
  }

  Load(
      R"({"root":{"name":"Root","children":[{"name":"P","stack":{"direction":"horizontal","padding":[4,6],"spacing":2,
    "align":"end","justify":"center"},"size":{"width":10,"grow":2},"layer":-1,"overlay":true,
    "image":{},"look":{"fill":[1,1,1,0.5],"radius":8,"border":[0,0,0],"borderWidth":2,"placeholder":true},
    "label":{"text":"x","bold":true,"valign":"top"}}]}})");
  Widget* p = runtime.Resolve("P");
  ASSERT_TRUE(p->stack);
  EXPECT_EQ(p->stack->direction, platform::StackDirection::Horizontal);
  EXPECT_EQ(p->stack->padLeft, 4);
  EXPECT_EQ(p->stack->padTop, 6);
  EXPECT_EQ(p->stack->padRight, 4);
  EXPECT_EQ(p->stack->padBottom, 6);
  EXPECT_EQ(p->stack->align, platform::StackAlign::End);
  EXPECT_EQ(p->stack->justify, platform::StackAlign::Center);
  EXPECT_EQ(p->layout.width, 10);
  EXPECT_EQ(p->layout.height, -1);
  EXPECT_EQ(p->layout.grow, 2);
  EXPECT_EQ(p->layout.layer, -1);
  EXPECT_TRUE(p->layout.overlay);
  EXPECT_TRUE(p->layout.placeholder);
  EXPECT_EQ(p->layout.border, (platform::Color{0, 0, 0, 1}));
  EXPECT_EQ(p->layout.fill, (platform::Color{1, 1, 1, 0.5f}));
  EXPECT_TRUE(p->label->bold);
  EXPECT_EQ(p->label->verticalAlign, "top");
  // Copies of a template keep the layout of the original.
  auto copy = p->Clone();
  EXPECT_EQ(copy->layout.radius, 8);
  EXPECT_EQ(copy->stack->spacing, 2);
}

platform::PicturePtr SolidPicture(int w, int h) {
  return platform::MakePicture(
      platform::Image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 200)});
}

// The nine-option list of 388 units (options 40 high, 2 apart, 6 of padding) in the window sizes
// the app runs at: it stays inside the window whatever the control's place, and is cut to the
// room it has (and scrolls) only when neither side holds it whole.
TEST(PlaceListTest, AnOpenListStaysInsideTheWindowAndTakesTheSideThatHoldsIt) {
  const float list = 9 * 40 + 8 * 2 + 12;
  const struct {
    const char* what;
    Rect window;
    Rect control;
    float content;
    Rect expected;
  } cases[] = {
      {"room below", {0, 0, 450, 800}, {20, 100, 410, 52}, list, {20, 154, 410, list}},
      {"near the bottom: above", {0, 0, 450, 800}, {20, 640, 410, 52}, list, {20, 638 - list, 410, list}},
      {"small window, neither side holds it, more room below: cut", {0, 0, 320, 568}, {20, 200, 280, 52},
       list, {20, 254, 280, 314}},
      {"small window, neither side holds it, more room above: cut", {0, 0, 320, 568}, {20, 350, 280, 52},
       list, {20, 0, 280, 348}},
      {"small window near the bottom: above, whole", {0, 0, 320, 568}, {20, 450, 280, 52}, list,
       {20, 448 - list, 280, list}},
      {"a short list fits below", {0, 0, 320, 568}, {20, 400, 280, 52}, 100, {20, 454, 280, 100}},
      {"control scrolled partly above the window", {0, 0, 320, 568}, {20, -30, 280, 52}, list,
       {20, 24, 280, list}},
      {"control wider than the window", {0, 0, 320, 568}, {-10, 100, 400, 52}, 100, {0, 154, 320, 100}},
      {"window with a top inset", {0, 60, 320, 508}, {20, 400, 280, 52}, list, {20, 60, 280, 338}},
  };
  for (const auto& c : cases) {
    Rect placed = PlaceList(c.control, c.window, c.content, 2);
    EXPECT_NEAR(placed.x, c.expected.x, 0.01f) << c.what;
    EXPECT_NEAR(placed.y, c.expected.y, 0.01f) << c.what;
    EXPECT_NEAR(placed.w, c.expected.w, 0.01f) << c.what;
    EXPECT_NEAR(placed.h, c.expected.h, 0.01f) << c.what;
    EXPECT_GE(placed.y, c.window.y) << c.what;
    EXPECT_LE(placed.y + placed.h, c.window.y + c.window.h + 0.01f) << c.what;
    EXPECT_GE(placed.x, c.window.x) << c.what;
    EXPECT_LE(placed.x + placed.w, c.window.x + c.window.w + 0.01f) << c.what;
  }
}

TEST(TextureCacheTest, ATextureLivesWhileTheTreeShowsItsPicture) {
  std::vector<TextureCache::Handle> made, freed;
  TextureCache::Handle next = 1;
  {
    TextureCache cache({[&](const platform::Image&) {
                          made.push_back(next);
                          return next++;
                        },
                        [&](TextureCache::Handle h) { freed.push_back(h); }});
    platform::PicturePtr menu = SolidPicture(4, 2);
    platform::PicturePtr photo = SolidPicture(2, 2);
    EXPECT_EQ(cache.Get(menu), 1u);
    EXPECT_EQ(cache.Get(menu), 1u);  // made once
    EXPECT_EQ(cache.Get(photo), 2u);
    EXPECT_EQ(cache.Get(nullptr), 0u);
    cache.Sweep({menu.get(), photo.get()});
    EXPECT_TRUE(freed.empty());

    // The widget's picture was replaced, though the app still holds the old one: freed.
    cache.Sweep({photo.get()});
    EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1}));

    // A picture that is gone is freed even if its address shows up again in the tree.
    const platform::Picture* oldAddress = photo.get();
    photo.reset();
    cache.Sweep({oldAddress});
    EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1, 2}));
    EXPECT_EQ(cache.Size(), 0u);

    platform::PicturePtr message = SolidPicture(1, 1);
    EXPECT_EQ(cache.Get(message), 3u);
  }
  // The cache frees what it still holds when it goes.
  EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1, 2, 3}));
  EXPECT_EQ(made.size(), 3u);
}

TEST(TextureCacheTest, ADisplayOnlyPictureIsHeldOnceAsItsTexture) {
  std::vector<std::size_t> uploaded;
  std::vector<TextureCache::Handle> freed;
  TextureCache::Handle next = 1;
  TextureCache cache({[&](const platform::Image& image) {
                        uploaded.push_back(image.rgba.size());
                        return next++;
                      },
                      [&](TextureCache::Handle h) { freed.push_back(h); }});
  platform::PicturePtr photo = SolidPicture(4, 2);
  platform::PicturePtr message = SolidPicture(4, 2)->DisplayOnly();
  cache.Get(photo);
  cache.Get(message);
  EXPECT_EQ(uploaded, (std::vector<std::size_t>{32, 32}));
  // The photo may still be read back (to be sent); the message's pixels now live in its texture.
  EXPECT_EQ(photo->Pixels().rgba.size(), 32u);
  EXPECT_TRUE(message->Pixels().rgba.empty());
  EXPECT_EQ(message->Width(), 4);
  EXPECT_EQ(message->Height(), 2);

  // Out of the tree, the message's texture stays: it could not be made again.
  cache.Sweep({});
  EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1}));
  EXPECT_EQ(cache.Get(message), 2u);
  EXPECT_EQ(uploaded.size(), 2u);
  message.reset();
  cache.Sweep({});
  EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1, 2}));
}

// A downloaded picture keeps its JPEG beside its pixels; the copy the lists show holds the JPEG
// alone, and its texture is decoded at the size it is drawn, larger when it is drawn larger.
TEST(TextureCacheTest, APictureWithItsJpegIsUploadedAtTheSizeItIsDrawn) {
  std::vector<std::pair<int, int>> uploaded;
  std::vector<TextureCache::Handle> freed;
  TextureCache::Handle next = 1;
  TextureCache cache({[&](const platform::Image& image) {
                        EXPECT_EQ(image.rgba.size(),
                                  static_cast<std::size_t>(image.width) * image.height * 4);
                        uploaded.emplace_back(image.width, image.height);
                        return next++;
                      },
                      [&](TextureCache::Handle h) { freed.push_back(h); }});
  const platform::PicturePtr wide = SolidPicture(640, 400);
  auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(platform::EncodeJpeg(wide->Pixels()));
  platform::PicturePtr downloaded = platform::MakePicture(*platform::DecodeJpeg(*jpeg), jpeg);
  platform::PicturePtr shown = downloaded->DisplayOnly();
  downloaded.reset();
  EXPECT_TRUE(shown->Pixels().rgba.empty());
  EXPECT_EQ(shown->Width(), 640);
  EXPECT_EQ(shown->Height(), 400);

  using Sizes = std::vector<std::pair<int, int>>;
  // A row: decoded at the smallest eighth that covers it, then filtered down to its drawn size.
  EXPECT_EQ(cache.Get(shown, 382, 239), 1u);
  EXPECT_EQ(cache.Get(shown, 382, 239), 1u);
  EXPECT_EQ(cache.Get(shown, 300, 100), 1u);
  EXPECT_EQ(uploaded, (Sizes{{382, 239}}));
  // The message's view draws it larger: decoded again, and the smaller texture is freed only
  // after the next frame's sweep, since this frame may still draw with it.
  EXPECT_EQ(cache.Get(shown, 410, 257), 2u);
  EXPECT_EQ(cache.Get(shown, 382, 239), 2u);
  EXPECT_EQ(uploaded, (Sizes{{382, 239}, {410, 257}}));
  cache.Sweep({shown.get()});
  EXPECT_TRUE(freed.empty());
  cache.Sweep({shown.get()});
  EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1}));
  // On a doubled scale, never above the picture's own size.
  EXPECT_EQ(cache.Get(shown, 1280, 800), 3u);
  EXPECT_EQ(cache.Get(shown, 1400, 900), 3u);
  EXPECT_EQ(uploaded.back(), (std::pair{640, 400}));
  // Out of the tree its texture goes, since the JPEG can make it again.
  cache.Sweep({});
  EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1, 3}));
  cache.Sweep({});
  EXPECT_EQ(freed, (std::vector<TextureCache::Handle>{1, 3, 2}));
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.Get(shown, 100, 62), 4u);
  EXPECT_EQ(uploaded.back(), (std::pair{100, 62}));

  // In the tree but not drawn (a row scrolled away), its texture goes after a while; one that
  // could not be made again stays, and so does one drawn in every frame.
  const platform::PicturePtr plain = SolidPicture(2, 2);
  platform::PicturePtr drawn = platform::MakePicture(platform::Image(wide->Pixels()), jpeg)->DisplayOnly();
  EXPECT_EQ(cache.Get(plain), 5u);
  EXPECT_EQ(cache.Get(drawn, 64, 40), 6u);
  for (unsigned i = 0; i < TextureCache::kUndrawnSweeps; ++i) {
    cache.Get(drawn, 64, 40);
    cache.Sweep({shown.get(), plain.get(), drawn.get()});
  }
  EXPECT_EQ(cache.Size(), 3u);
  cache.Sweep({shown.get(), plain.get(), drawn.get()});
  EXPECT_EQ(freed.back(), 4u);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Get(plain), 5u);
  EXPECT_EQ(cache.Get(drawn, 64, 40), 6u);
  // Scrolled back into view, it is decoded again.
  EXPECT_EQ(cache.Get(shown, 100, 62), 7u);
}

TEST(PickedPictureTest, ScaledDownToTheMaximumSideKeepingItsShape) {
  platform::Image wide{2048, 1024, std::vector<std::uint8_t>(2048u * 1024 * 4, 90)};
  platform::Image scaled = ScaleToFit(wide, 1024);
  EXPECT_EQ(scaled.width, 1024);
  EXPECT_EQ(scaled.height, 512);
  EXPECT_EQ(scaled.rgba.size(), 1024u * 512 * 4);
  EXPECT_EQ(scaled.rgba[4 * 1000], 90);
  // Never scaled up.
  platform::Image small{300, 500, std::vector<std::uint8_t>(300u * 500 * 4, 1)};
  EXPECT_EQ(ScaleToFit(small, 1024).width, 300);
  EXPECT_EQ(ScaleToFit(small, 0).height, 500);
}

}  // namespace
}  // namespace kivora::frontends
