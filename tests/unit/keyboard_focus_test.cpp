// Where Tab, Enter and the list keys lead, decided from placed nodes alone: each scene is a short
// table of nodes as the layout pass would place them (name, parent, kind, rect, clip), in draw
// order, so the cases read like the screens they stand for.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frontends/desktop/keyboard_focus.hpp"

namespace kivora::frontends {
namespace {

using platform::Color;
using platform::Widget;

// Everything in these scenes is measured against this area: it is the root's rect and the default
// clip, so a control placed at y 900 lies wholly outside it.
constexpr Rect kWindow{0, 0, 400, 800};

// The Scene constructor turns each kind into the parts and layout values that set it apart. A new
// kind needs its own case there.
enum class Kind {
  Group,          // a bare container: lets clicks through
  Panel,          // a filled container: covers what lies beneath
  Popup,          // a filled overlay on a layer above its siblings
  Scroller,       // a scroll container
  Button,         // a button that does something
  DeadButton,     // a button without listeners
  OverlayButton,  // a button placed over its page on a layer above it
  Field,
  Dropdown,
  EmptyDropdown,
  Label,
};

// A parent has to stand earlier in the table than its children, because it is looked up by name
// while the table is read. Names must be unique within a scene, since a repeated one would replace
// the earlier entry in the lookup. Position matters too: a later node counts as drawn over an
// earlier one.
struct SceneNode {
  std::string name;
  std::string parent;  // empty: under the scene's root
  Kind kind;
  Rect rect;
  std::optional<Rect> clip = std::nullopt;  // the window when not given
};

// The widgets of the scene, children of one root, and their placement in the table's order.
class Scene {
 public:
  // Builds the widget tree and the placement list in one pass, so the list keeps the table's order
  // even where the nesting differs. No layout pass runs; the rects are taken as given.
  explicit Scene(const std::vector<SceneNode>& nodes) : root_("Root") {
    // The root goes first, beneath everything. It has no fill, so it neither covers a control nor
    // supplies a colour.
    placed_.push_back({&root_, kWindow, kWindow, false});
    for (const SceneNode& node : nodes) {
      auto widget = std::make_unique<Widget>(node.name);
      switch (node.kind) {
        case Kind::Group:
        case Kind::Label:
          break;
        case Kind::Panel:
          widget->layout.fill = Color{1, 1, 1, 1};
          break;
        // Unlike a Panel, a popup is also an overlay, and its layer 2 lies above the layer 1 of an
        // OverlayButton. The popup case in the Tab test depends on this difference.
        case Kind::Popup:
          widget->layout.fill = Color{1, 1, 1, 1};
          widget->layout.overlay = true;
          widget->layout.layer = 2;
          break;
        case Kind::Scroller:
          widget->scroll = platform::ScrollPart{};
          break;
        case Kind::OverlayButton:
          widget->layout.overlay = true;
          widget->layout.layer = 1;
          [[fallthrough]];
        case Kind::Button:
          widget->button.emplace();
          // An empty listener is enough to make the button count as one that does something;
          // DeadButton leaves it out and is expected to be skipped.
          widget->button->AddListener([] {});
          break;
        case Kind::DeadButton:
          widget->button.emplace();
          break;
        case Kind::Field:
          widget->input.emplace();
          break;
        case Kind::Dropdown:
          widget->dropdown = platform::DropdownPart{0, {"A", "B"}};
          break;
        case Kind::EmptyDropdown:
          widget->dropdown.emplace();
          break;
      }
      if (node.kind == Kind::Label) widget->label = platform::LabelPart{};
      // An unknown parent, or one listed after its child, makes at() throw std::out_of_range here,
      // so a mistyped table fails instead of building a wrong tree.
      Widget* parent = node.parent.empty() ? &root_ : byName_.at(node.parent);
      // The tree takes ownership here and the local pointer is empty afterwards, so the lookup and
      // the placement list keep the address of the widget that AddChild returns.
      Widget& added = parent->AddChild(std::move(widget));
      byName_[node.name] = &added;
      placed_.push_back({&added, node.rect, node.clip.value_or(kWindow), node.kind == Kind::Scroller});
    }
  }
  const std::vector<PlacedNode>& Placed() const { return placed_; }
  // The empty name stands for no widget, which lets a case table write "nothing focused" or "no
  // result" as "". A name that is not in the scene throws.
  const Widget* operator[](const std::string& name) const {
    return name.empty() ? nullptr : byName_.at(name);
  }
  // Turns widgets back into names so that a failed comparison prints something readable; a null
  // widget becomes "", matching the lookup above.
  std::vector<std::string> Names(const std::vector<const Widget*>& widgets) const {
    std::vector<std::string> names;
    for (const Widget* w : widgets) names.push_back(w ? w->Name() : "");
    return names;
  }

 private:
  // The root owns the widgets, while the two members below hold plain pointers into its tree.
  // Those pointers are valid only as long as the Scene lives and stays in place.
  Widget root_;
  std::map<std::string, Widget*> byName_;
  std::vector<PlacedNode> placed_;
};

using Names = std::vector<std::string>;

// A page with a back button, a scrolling list of three rows (the first scrolled out above, the
// last out below) and a footer of two buttons under it.
const std::vector<SceneNode> kListPage = {
    {"page", "", Kind::Panel, {0, 0, 400, 800}},
    {"back", "page", Kind::OverlayButton, {10, 10, 60, 40}},
    {"list", "page", Kind::Scroller, {0, 100, 400, 500}},
    {"row1", "list", Kind::Button, {0, -100, 400, 80}, Rect{0, 100, 400, 500}},
    {"row2", "list", Kind::Button, {0, 200, 400, 80}, Rect{0, 100, 400, 500}},
    {"row3", "list", Kind::Button, {0, 760, 400, 80}, Rect{0, 100, 400, 500}},
    {"footer", "", Kind::Panel, {0, 720, 400, 80}},
    {"home", "footer", Kind::Button, {10, 730, 180, 60}},
    {"inbox", "footer", Kind::Button, {210, 730, 180, 60}},
};

TEST(KeyboardFocus, TabVisitsWhatAClickCouldReachInReadingOrder) {
  struct Case {
    const char* what;
    std::vector<SceneNode> scene;
    Names order;
  };
  // The backdrop is added last and directly under the root, so it is drawn over both the page and
  // the footer. It fills all of 400 x 800, leaving only its own button uncovered.
  std::vector<SceneNode> withBackdrop = kListPage;
  withBackdrop.push_back({"backdrop", "", Kind::Panel, {0, 0, 400, 800}});
  withBackdrop.push_back({"close", "backdrop", Kind::Button, {40, 380, 320, 50}});
  // The card spans x 24 to 376 and y 300 to 500, so "back" and the footer buttons stay visible
  // around it. They are still expected to drop out of the order, whereas the plain "sheet" panel
  // below leaves the button beside it reachable.
  std::vector<SceneNode> withPopup = kListPage;
  withPopup.push_back({"popup", "page", Kind::Popup, {24, 300, 352, 200}});
  withPopup.push_back({"yes", "popup", Kind::Button, {44, 360, 312, 50}});
  withPopup.push_back({"no", "popup", Kind::Button, {44, 420, 312, 50}});
  // Some placements are chosen to catch a simpler ordering. "cancel" starts at y 304 and "save" at
  // 300, yet they overlap in height and so form one row read from the left. In the list page,
  // sorting by each control's own top would put row1 (-100) before "back" (10) and "home" (730)
  // before row3 (760). In the last case "star" covers the centre of its row, (200, 140), and the
  // row must still be reached.
  const Case cases[] = {
      {"rows from the top, each row from the left, whatever the table's order",
       {{"form", "", Kind::Group, {0, 0, 400, 800}},
        {"save", "form", Kind::Button, {210, 300, 180, 50}},
        {"cancel", "form", Kind::Button, {10, 304, 180, 44}},
        {"second", "form", Kind::Field, {10, 200, 380, 50}},
        {"title", "form", Kind::Label, {10, 20, 380, 40}},
        {"first", "form", Kind::Field, {10, 100, 380, 50}},
        {"language", "form", Kind::Dropdown, {10, 150, 380, 40}}},
       {"first", "language", "second", "cancel", "save"}},
      {"controls that do nothing, have no area or lie outside the window are passed by",
       {{"ok", "", Kind::Button, {10, 10, 100, 40}},
        {"inert", "", Kind::DeadButton, {10, 60, 100, 40}},
        {"noOptions", "", Kind::EmptyDropdown, {10, 110, 100, 40}},
        {"flat", "", Kind::Button, {10, 160, 100, 0}},
        {"offWindow", "", Kind::Button, {10, 900, 100, 40}},
        {"last", "", Kind::Field, {10, 210, 100, 40}}},
       {"ok", "last"}},
      {"a control under a filled panel drawn above it is covered; one beside the panel is not",
       {{"under", "", Kind::Button, {10, 10, 180, 40}},
        {"beside", "", Kind::Button, {210, 10, 180, 40}},
        {"sheet", "", Kind::Panel, {0, 0, 200, 800}}},
       {"beside"}},
      {"a list is read as one block where it lies, rows scrolled out of view included",
       kListPage,
       {"back", "row1", "row2", "row3", "home", "inbox"}},
      {"a row under a bar drawn over its list's end is reached, as the list scrolls it out",
       {{"list", "", Kind::Scroller, {0, 0, 400, 800}},
        {"shown", "list", Kind::Button, {0, 600, 400, 80}},
        {"under", "list", Kind::Button, {0, 700, 400, 80}},
        {"bar", "", Kind::Panel, {0, 690, 400, 110}},
        {"home", "bar", Kind::Button, {10, 700, 380, 60}}},
       {"shown", "under", "home"}},
      {"a backdrop over the whole window leaves only its own controls", withBackdrop, {"close"}},
      {"a popup card keeps the keys inside, though the page shows around it", withPopup, {"yes", "no"}},
      {"a control on a row button is reached, and so is the row around it",
       {{"row", "", Kind::Button, {0, 100, 400, 80}}, {"star", "row", Kind::Button, {170, 110, 60, 60}}},
       {"row", "star"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(c.scene);
    EXPECT_EQ(scene.Names(FocusOrder(scene.Placed())), c.order);
  }
}

// With no current widget, forward starts at the first entry and backward at the last. "gone" is a
// button without listeners, so it is absent from the order, and moving forward from it is expected
// to start at the first entry as well.
TEST(KeyboardFocus, TabAndShiftTabWrapAroundTheOrder) {
  Scene scene({{"a", "", Kind::Button, {0, 0, 100, 40}},
               {"b", "", Kind::Button, {0, 50, 100, 40}},
               {"c", "", Kind::Button, {0, 100, 100, 40}},
               {"gone", "", Kind::DeadButton, {0, 150, 100, 40}}});
  std::vector<const Widget*> order = FocusOrder(scene.Placed());
  struct Case {
    std::string from;
    FocusDirection direction;
    std::string to;
  };
  const Case cases[] = {
      {"a", FocusDirection::Forward, "b"},    {"c", FocusDirection::Forward, "a"},
      {"a", FocusDirection::Backward, "c"},   {"b", FocusDirection::Backward, "a"},
      {"", FocusDirection::Forward, "a"},     {"", FocusDirection::Backward, "c"},
      {"gone", FocusDirection::Forward, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from '" + c.from + "' " +
                 (c.direction == FocusDirection::Forward ? "forward" : "backward"));
    EXPECT_EQ(NextFocus(order, scene[c.from], c.direction), scene[c.to]);
  }
  // An empty order has nowhere to go, even when the starting widget exists.
  EXPECT_EQ(NextFocus({}, scene["a"], FocusDirection::Forward), nullptr);
}

// What follows the field in reading order decides: a button reached before another field is
// pressed, so "allergies" presses "save" although "note" comes later. Dropdowns are stepped over.
TEST(KeyboardFocus, EnterMovesThroughAFormAndPressesTheButtonAfterItsLastField) {
  Scene scene({{"phone", "", Kind::Field, {10, 100, 380, 50}},
               {"blood", "", Kind::Dropdown, {10, 160, 380, 50}},
               {"allergies", "", Kind::Field, {10, 220, 380, 50}},
               {"save", "", Kind::Button, {10, 300, 380, 50}},
               {"note", "", Kind::Field, {10, 400, 380, 50}},
               {"email", "", Kind::Field, {10, 500, 380, 50}},
               {"footer", "", Kind::Button, {10, 740, 380, 50}},
               {"search", "", Kind::Field, {10, 30, 380, 50}}});
  std::vector<const Widget*> order = FocusOrder(scene.Placed());
  // The cases below rely on this order, so a mismatch ends the test here. "search" is last in the
  // table but comes first, as its top is at y 30.
  ASSERT_EQ(scene.Names(order),
            (Names{"search", "phone", "blood", "allergies", "save", "note", "email", "footer"}));
  struct Case {
    std::string field;
    EnterInField::Kind kind;
    std::string target;
  };
  const Case cases[] = {
      {"search", EnterInField::Kind::MoveTo, "phone"},
      {"phone", EnterInField::Kind::MoveTo, "allergies"},  // past the dropdown
      {"allergies", EnterInField::Kind::Press, "save"},
      {"note", EnterInField::Kind::MoveTo, "email"},
      {"email", EnterInField::Kind::Press, "footer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EnterInField action = EnterAction(order, scene[c.field]);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.target, scene[c.target]);
  }
  // A lone field with no button after it, and a field the keys cannot reach, do nothing.
  Scene lone({{"only", "", Kind::Field, {10, 10, 380, 50}}, {"hidden", "", Kind::Field, {10, 900, 380, 50}}});
  // "hidden" starts at y 900, below the window's end at 800, so this order holds "only" alone.
  std::vector<const Widget*> loneOrder = FocusOrder(lone.Placed());
  EXPECT_EQ(EnterAction(loneOrder, lone["only"]).kind, EnterInField::Kind::Nothing);
  EXPECT_EQ(EnterAction(loneOrder, lone["hidden"]).kind, EnterInField::Kind::Nothing);
}

// The inner list scrolls first, then the page, using where the row ends up. For "below", the row
// spans 480 to 530 and the list ends at 400, so the list moves by 130 and the row lands at 350 to
// 400. The page's view ends at 300, so the page moves by 100. With the bar starting at 250, the
// page has to move by 150 instead.
TEST(KeyboardFocus, AControlOutOfViewIsScrolledJustIntoItsContainers) {
  // A page that scrolls, holding a list that scrolls: rects as placed at the offsets given.
  struct Case {
    const char* what;
    std::string control;
    float listOffset, pageOffset;
    float expectList, expectPage;
    bool bar = false;  // a bar drawn over the page's last 50 units, as a footer bar is
  };
  const Case cases[] = {
      {"a row below the list's end comes up to its bottom edge, and the page follows", "below", 0, 0, 130,
       100},
      {"a row above the list's top comes down to its top edge", "above", 250, 0, 200, 0},
      {"a row in view moves nothing", "shown", 0, 0, 0, 0},
      {"a row taller than the list and the page shows its top", "tall", 0, 0, 20, 100},
      {"a row in the list's view but past the page's edge scrolls the page only", "past", 0, 0, 0, 70},
      {"a bar over the page's end is no room to show a row in", "past", 0, 0, 0, 120, true},
      {"a row below the list's end comes up above the bar", "below", 0, 0, 130, 150, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rects are given as already scrolled: a list offset of 250 places its rows 250 higher, which
    // puts "above" at 50 to 100. The page offset is not applied to the rects, which is right only
    // while every case starts it at 0.
    float shift = -c.listOffset;
    // The list spans y 100 to 400 but the page shows only down to 300, so its rows are clipped to
    // 100 to 300.
    Rect listClip{0, 100, 400, 200};
    std::vector<SceneNode> nodes = {
        {"page", "", Kind::Scroller, {0, 0, 400, 300}},
        {"list", "page", Kind::Scroller, {0, 100, 400, 300}, Rect{0, 0, 400, 300}},
        {"shown", "list", Kind::Button, {0, 150 + shift, 400, 50}, listClip},
        {"below", "list", Kind::Button, {0, 480 + shift, 400, 50}, listClip},
        {"above", "list", Kind::Button, {0, 300 + shift, 400, 50}, listClip},
        {"tall", "list", Kind::Button, {0, 120 + shift, 400, 400}, listClip},
        {"past", "list", Kind::Button, {0, 320 + shift, 400, 50}, listClip}};
    // The bar must come last and outside the page: that draws it over the rows and keeps it from
    // scrolling with them.
    if (c.bar) nodes.push_back({"bar", "", Kind::Panel, {0, 250, 400, 50}});
    Scene scene(nodes);
    ScrollStates scroll{{scene["list"], {c.listOffset, 300}}, {scene["page"], {c.pageOffset, 200}}};
    bool moved = ScrollIntoView(scene.Placed(), scene[c.control], scroll);
    // The result must be true exactly when an offset changed, so a row already in view reports
    // false.
    EXPECT_EQ(moved, c.expectList != c.listOffset || c.expectPage != c.pageOffset);
    EXPECT_FLOAT_EQ(scroll[scene["list"]].offset, c.expectList);
    EXPECT_FLOAT_EQ(scroll[scene["page"]].offset, c.expectPage);
  }
}

// The list has 10 entries and a page is 4. PageDown from 8 would reach 12 and stops at 9; PageUp
// from 2 would reach -2 and stops at 0. A current index of -1 means no entry yet, and both arrows
// then go to entry 0.
TEST(KeyboardFocus, ListKeysStayWithinTheList) {
  struct Case {
    int current;
    ListKey key;
    int expect;
  };
  const Case cases[] = {
      {3, ListKey::Down, 4},   {9, ListKey::Down, 9},   {3, ListKey::Up, 2},       {0, ListKey::Up, 0},
      {5, ListKey::Home, 0},   {5, ListKey::End, 9},    {1, ListKey::PageDown, 5}, {8, ListKey::PageDown, 9},
      {6, ListKey::PageUp, 2}, {2, ListKey::PageUp, 0}, {-1, ListKey::Down, 0},    {-1, ListKey::Up, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.current) + " key " + std::to_string(static_cast<int>(c.key)));
    EXPECT_EQ(MoveInList(c.current, 10, c.key, 4), c.expect);
  }
  // With no entries there is no valid index, so the answer is -1 rather than 0.
  EXPECT_EQ(MoveInList(0, 0, ListKey::Down, 4), -1);
}

// The ring has to reach a contrast of 3 against the control and its surroundings at once, so a
// colour chosen for just one of them can fail.
TEST(KeyboardFocus, TheRingStandsOutFromTheControlAndWhatLiesAroundIt) {
  const Color white{1, 1, 1, 1}, page{0.96f, 0.97f, 0.98f, 1}, accent{0.0f, 0.45f, 0.6f, 1},
      window{0.15f, 0.17f, 0.2f, 1}, black{0, 0, 0, 1}, grey{0.46f, 0.46f, 0.46f, 1};
  // Each pair is the control's colour, then the one around it. Black on white is the tight case:
  // black or white would vanish against one side, and by the WCAG formula only a relative
  // luminance between 0.10 and 0.30 gives 3 against both.
  const ControlColours cases[] = {{white, page},    {accent, page}, {accent, white}, {white, accent},
                                  {accent, window}, {page, window}, {black, white},  {grey, grey}};
  for (const ControlColours& c : cases) {
    Color ring = RingColour(c);
    SCOPED_TRACE(::testing::Message() << "control " << c.control.r << "," << c.control.g << "," << c.control.b
                                      << " around " << c.around.r << "," << c.around.g << "," << c.around.b);
    EXPECT_GE(ContrastRatio(ring, c.control), 3.0f);
    EXPECT_GE(ContrastRatio(ring, c.around), 3.0f);
  }
  // These pin the scale that the threshold of 3 relies on: 21 for black against white, 1 for a
  // colour against itself.
  EXPECT_NEAR(ContrastRatio(black, white), 21.0f, 0.01f);
  EXPECT_FLOAT_EQ(ContrastRatio(accent, accent), 1.0f);
}

// The search for the surrounding colour passes over "group", which has no fill, and finds the
// white "card".
TEST(KeyboardFocus, AControlsColoursComeFromItsPaintAndTheNearestPaintedNodeAroundIt) {
  Scene scene({{"card", "", Kind::Panel, {0, 0, 400, 400}},
               {"group", "card", Kind::Group, {0, 0, 400, 400}},
               {"link", "group", Kind::Button, {10, 10, 100, 40}},
               {"loose", "", Kind::Button, {10, 500, 100, 40}}});
  const Color window{0.15f, 0.17f, 0.2f, 1};
  // The scene hands out const widgets, but the object itself is not const, so it may be changed.
  // The placement list points at this same widget, so the next ColoursOf call sees the new paint
  // without rebuilding the scene.
  auto& link = const_cast<Widget&>(*scene["link"]);
  ControlColours bare = ColoursOf(scene.Placed(), &link, window);
  EXPECT_EQ(bare.control, (Color{1, 1, 1, 1})) << "an unpainted control shows what lies around it";
  EXPECT_EQ(bare.around, (Color{1, 1, 1, 1}));
  // The image part has no picture, only a colour, and that alone counts as paint. The surroundings
  // must stay the card's white, not take on the control's new colour.
  link.image = platform::ImagePart{nullptr, {0.0f, 0.45f, 0.6f, 1}};
  ControlColours painted = ColoursOf(scene.Placed(), &link, window);
  EXPECT_EQ(painted.control, (Color{0.0f, 0.45f, 0.6f, 1}));
  EXPECT_EQ(painted.around, (Color{1, 1, 1, 1}));
  // Nothing above "loose" is painted, as the root has no fill, so the window colour passed in is
  // the fallback.
  EXPECT_EQ(ColoursOf(scene.Placed(), scene["loose"], window).around, window);
}

}  // namespace
}  // namespace kivora::frontends
