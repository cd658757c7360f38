// Child slots are checked when the layout loads: below a single field, below one entry of an
// array field and below a template, with an error that names the file, the component's node, the
// field and the slot.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/binder.hpp"
#include "platform/child_slot.hpp"
#include "platform/layout_loader.hpp"
#include "platform/runtime.hpp"

namespace kivora::platform {
namespace {

constexpr ChildSlot kPicture{"view picture", {0, 1}, SlotPart::Image};
constexpr ChildSlot kRowTitle{"row title", {0}, SlotPart::Label};

class Viewer final : public Component {
 public:
  static constexpr const char* kTypeName = "Viewer";
  void Bind(Binder& binder) override {
    binder.Field("view", view);
    binder.Slots("view", {kPicture});
    binder.Field("rows", rows);
    binder.Slots("rows", 1, {kRowTitle});  // only the second row has a title
    binder.Field("row", row);
    binder.Slots("row", {kRowTitle});
  }
  Widget* view = nullptr;
  std::array<Widget*, 2> rows{};
  Widget* row = nullptr;
};

// Declares slots on a field it never declared: a fault of the code, refused at load.
class Misdeclared final : public Component {
 public:
  static constexpr const char* kTypeName = "Misdeclared";
  void Bind(Binder& binder) override { binder.Slots("missing", {kRowTitle}); }
};

constexpr const char* kValid = R"({"root":{"name":"Root","children":[
  {"name":"Host","components":[{"type":"Viewer","fields":{"view":"View","rows":["RowA","RowB"],"row":"template:Row"}}]},
  {"name":"View","children":[{"name":"Frame","children":[{"name":"Caption","label":{}},{"name":"Picture","image":{}}]}]},
  {"name":"RowA"},
  {"name":"RowB","children":[{"name":"Title","label":{}}]}
]},"templates":[{"name":"Row","children":[{"name":"Title","label":{}}]}]})";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class ChildSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.Register<Viewer>();
    registry.Register<Misdeclared>();
  }
  std::string LoadError(const std::string& text) {
    try {
      runtime.LoadLayoutText(text, "slots.layout.json");
    } catch (const LayoutError& error) {
      return error.what();
    }
    return "";
  }
  ComponentRegistry registry;
  Runtime runtime{Services{}, registry};
};

TEST_F(ChildSlotTest, ASlotTheLoadCheckedIsFoundBelowItsNodeAndBelowEveryTemplateCopy) {
  ASSERT_EQ(LoadError(kValid), "");
  auto* viewer = runtime.Resolve("Host")->GetComponent<Viewer>();
  EXPECT_EQ(&kPicture.In(*viewer->view), runtime.Resolve("View/Frame/Picture"));
  // Below a node nothing checked, a missing slot is a fault of the code that names the slot.
  EXPECT_THROW(kRowTitle.In(*viewer->rows[0]), std::logic_error);
  Widget& copy = runtime.Instantiate(*viewer->row, *runtime.Resolve("RowA"));
  EXPECT_EQ(&kRowTitle.In(copy), copy.Child(0));
}

TEST_F(ChildSlotTest, ALayoutThatMovesASlotIsRefusedNamingFileNodeFieldAndSlot) {
  const struct {
    const char* what;
    const char* from;
    const char* to;
    const char* expected;  // the whole message
  } cases[] = {
      {"slot missing", R"(,{"name":"Picture","image":{}})", "",
       R"(slots.layout.json: Root/Host/components[0](Viewer)/fields/view ("View"): )"
       R"(the view picture (child 0/1) is missing)"},
      {"node lacks the part", R"({"name":"Picture","image":{}})", R"({"name":"Picture","label":{}})",
       R"(slots.layout.json: Root/Host/components[0](Viewer)/fields/view ("View"): )"
       R"(the view picture (child 0/1), node "Picture", has no image part)"},
      {"array entry", R"({"name":"RowB","children":[{"name":"Title","label":{}}]})", R"({"name":"RowB"})",
       R"(slots.layout.json: Root/Host/components[0](Viewer)/fields/rows[1] ("RowB"): )"
       R"(the row title (child 0) is missing)"},
      {"template", R"("templates":[{"name":"Row","children":[{"name":"Title","label":{}}]}])",
       R"("templates":[{"name":"Row","children":[{"name":"Title","image":{}}]}])",
       R"(slots.layout.json: Root/Host/components[0](Viewer)/fields/row ("Row"): )"
       R"(the row title (child 0), node "Title", has no label part)"},
      {"undeclared field", R"({"type":"Viewer",)", R"({"type":"Misdeclared"},{"type":"Viewer",)",
       "slots.layout.json: Root/Host/components[0](Misdeclared)/fields/missing: "
       "slots declared on a field that is not declared"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadError(Replace(kValid, c.from, c.to)), c.expected) << c.what;
    EXPECT_TRUE(runtime.Components().empty()) << c.what;
  }
}

}  // namespace
}  // namespace kivora::platform
