// A layout that does not resolve is refused with a message that names the file, the node and
// the problem, and leaves nothing half-wired behind.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/binder.hpp"
#include "platform/layout_loader.hpp"
#include "platform/runtime.hpp"

namespace kivora::platform {
namespace {

// Holds one field of each kind that a layout can wire here: a single widget, a fixed-size array
// and a reference to another component. Its handlers only record what they were called with, so a
// test can see which binding ran and with which argument.
class Screens final : public Component {
 public:
  static constexpr const char* kTypeName = "Screens";
  // The strings given here are the keys under "fields" and the "method" values in kValid, and they
  // come back in the expected error messages. Renaming one means changing all three places.
  void Bind(Binder& binder) override {
    binder.Field("first", first);
    binder.Field("pair", pair);
    binder.Field("buddy", buddy);
    binder.Handler("Show", &Screens::Show);
    binder.Handler("Rename", &Screens::Rename);
  }
  void Show(int index) { shown.push_back(index); }
  void Rename(const std::string& name, bool upper) { renamed = upper ? name + "!" : name; }
  Widget* first = nullptr;
  // The array's size is the number of entries the layout must give. A list of one is refused with
  // "expected 2 entries, got 1".
  std::array<Widget*, 2> pair{};
  Screens* buddy = nullptr;
  std::vector<int> shown;
  std::string renamed;
};

// Reaches the Screens beside it on its object, without the layout naming it.
class Partner final : public Component {
 public:
  static constexpr const char* kTypeName = "Partner";
  // A sibling is found by its type on the same object. Wiring it under "fields" as well is an
  // error, which the "wired sibling" case checks.
  void Bind(Binder& binder) override { binder.Sibling("screens", screens); }
  Screens* screens = nullptr;
};

// A valid layout; each case below breaks one thing in it.
constexpr const char* kValid = R"({"root":{"name":"Root","children":[
  {"name":"Shared","components":[{"type":"Screens","fields":{"first":"A","pair":["A","B/Inner"],"buddy":"Shared"}},{"type":"Partner"}]},
  {"name":"A","button":{"onClick":[{"target":"Screens","method":"Show","arg":3},
                                   {"target":"@B","method":"SetActive","arg":false}]}},
  {"name":"B","children":[{"name":"Inner","input":{"placeholder":"Hint"},"children":[{"name":"Hint","label":{"text":"type"}}]}]}
]}})";

// Changes the first match only and works on its own copy, so kValid stays intact for the next
// case.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  // A pattern that is no longer in the layout fails the test here. Otherwise the case would run on
  // an unbroken layout and report a misleading result.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class LayoutLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two calls cover both forms of registration, without a factory and with one.
    registry.Register<Screens>();
    registry.Register<Partner>([] { return std::make_unique<Partner>(); });
  }
  // Gives the refusal's message, or an empty string if the layout loaded. An exception of another
  // type is not caught and fails the test.
  std::string LoadError(const std::string& text) {
    try {
      runtime.LoadLayoutText(text, "broken.layout.json");
    } catch (const LayoutError& error) {
      return error.what();
    }
    return "";
  }
  // Must stay above the runtime, which is constructed with it. Members are built in declaration
  // order and destroyed in reverse.
  ComponentRegistry registry;
  Runtime runtime{Services{}, registry};
};

TEST_F(LayoutLoaderTest, AValidLayoutWiresFieldsBindingsAndPlaceholders) {
  runtime.LoadLayoutText(kValid, "ok.json");
  auto* screens = runtime.Resolve("Shared")->GetComponent<Screens>();
  ASSERT_NE(screens, nullptr);
  EXPECT_EQ(screens->first, runtime.Resolve("A"));
  EXPECT_EQ(screens->pair[1], runtime.Resolve("B/Inner"));
  EXPECT_EQ(screens->buddy, screens);
  EXPECT_EQ(runtime.Resolve("Shared")->GetComponent<Partner>()->screens, screens);
  // The input names its placeholder as "Hint", which is looked up below the input's own node and
  // not from the root.
  EXPECT_EQ(runtime.Resolve("B/Inner")->input->placeholder, runtime.Resolve("B/Inner/Hint"));
  // Queueing alone calls nothing; the click reaches the button's bindings in the next frame. Both
  // entries of A's onClick then run: Show records 3 and SetActive switches B off.
  runtime.GetInput().QueueClick(runtime.Resolve("A"));
  runtime.Frame(0);
  EXPECT_EQ(screens->shown, std::vector<int>{3});
  EXPECT_FALSE(runtime.Resolve("B")->Active());
}

// One edit of kValid: the first match of `from` becomes `to`, and an empty `to` deletes it.
struct BrokenCase {
  const char* what;
  const char* from;
  const char* to;
  const char* expected;  // a piece of the message
};

class BrokenLayoutTest : public LayoutLoaderTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenLayoutTest, IsRefusedWithFileNodeAndProblem) {
  const BrokenCase& c = GetParam();
  std::string message = LoadError(Replace(kValid, c.from, c.to));
  EXPECT_NE(message.find("broken.layout.json: "), std::string::npos) << message;
  EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  // Nothing of the broken layout is left behind.
  EXPECT_EQ(runtime.Root().ChildCount(), 0u);
  // The component list is checked apart from the tree, since a component could stay registered
  // after its widget is gone.
  EXPECT_TRUE(runtime.Components().empty());
}

// Some edits break more than one thing, and the expected message then also fixes the order of the
// checks. Without Screens, the button's target is missing too, but the sibling error must come
// first. It says components[0](Partner) because Partner moves up from index 1. The two large
// arguments fail at different points: 8E888 exceeds a double and is refused as JSON, while
// 4294967296 (2^32) parses and is then refused as a 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenLayoutTest,
    ::testing::Values(
        BrokenCase{"syntax", R"("root":{)", R"("root":{,)", "not valid JSON"},
        BrokenCase{"number past a double", R"("arg":3)", R"("arg":8E888)", "not valid JSON"},
        BrokenCase{"missing path", R"("first":"A")", R"("first":"Nope")",
                   R"(Root/Shared/components[0](Screens)/fields/first: no widget at "Nope")"},
        BrokenCase{"missing field", R"("first":"A",)", "", "fields/first: missing reference"},
        BrokenCase{"unknown field", R"("first":"A",)", R"("first":"A","second":"A",)",
                   "fields/second: no such field on Screens"},
        BrokenCase{"array length", R"(["A","B/Inner"])", R"(["A"])",
                   "fields/pair: expected 2 entries, got 1"},
        BrokenCase{"array entry type", R"(["A","B/Inner"])", R"(["A",7])",
                   "fields/pair[1]: expected a widget path"},
        BrokenCase{"component ref", R"("buddy":"Shared")", R"("buddy":"A")",
                   "fields/buddy: the object carries no Screens"},
        BrokenCase{"missing sibling",
                   R"({"type":"Screens","fields":{"first":"A","pair":["A","B/Inner"],"buddy":"Shared"}},)",
                   "", "Root/Shared/components[0](Partner)/siblings/screens: no Screens on this object"},
        BrokenCase{"wired sibling", R"({"type":"Partner"})",
                   R"({"type":"Partner","fields":{"screens":"Shared"}})",
                   "components[1](Partner)/fields/screens: a sibling reference is not wired in the layout"},
        BrokenCase{"unknown type", R"("type":"Screens")", R"("type":"Screenz")",
                   R"(unknown component type "Screenz")"},
        BrokenCase{"unknown method", R"("method":"Show")", R"("method":"Hide")",
                   "Root/A/button/onClick[0]: Screens has no operation Hide"},
        BrokenCase{"argument type", R"("arg":3)", R"("arg":"3")", "Show argument 0 must be a 32-bit integer"},
        BrokenCase{"argument range", R"("arg":3)", R"("arg":4294967296)",
                   "Root/A/button/onClick[0]: Show argument 0 must be a 32-bit integer"},
        BrokenCase{
            "several targets", R"({"name":"A",)",
            R"({"name":"A","components":[{"type":"Screens","fields":{"first":"A","pair":["A","A"],"buddy":"A"}}],)",
            "Root/A/button/onClick[0]: several Screens components; write Screens#objectName"},
        BrokenCase{"missing target", R"("target":"Screens")", R"("target":"Screens#B")",
                   "no component Screens#B in the layout"},
        BrokenCase{"argument count", R"("arg":3)", R"("args":[3,4])", "Show takes 1 argument(s), got 2"},
        BrokenCase{"widget target", R"("target":"@B")", R"("target":"@C")", R"(no widget at "C")"},
        BrokenCase{"duplicate sibling", R"({"name":"B",)", R"({"name":"A",)", R"(two children named "A")"},
        BrokenCase{"unknown node key", R"({"name":"A",)", R"({"name":"A","colour":1,)",
                   R"(Root/A: unknown key "colour")"},
        BrokenCase{"placeholder", R"("placeholder":"Hint")", R"("placeholder":"Hit")",
                   R"(Root/B/Inner/input/placeholder: input placeholder "Hit")"},
        BrokenCase{"bad colour", R"("label":{"text":"type"})", R"("label":{"text":"type","color":[1]})",
                   "Root/B/Inner/Hint/label/color"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "argument
      // range" becomes argument_range. Two cases must not become equal after this replacement.
      std::string name = info.param.what;
      // The cast matters because std::isalnum is undefined for negative values, which a plain char
      // may hold.
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(LayoutLoaderTest, AMissingFileNamesTheFile) {
  try {
    runtime.LoadLayoutFile("/nonexistent/kivora.layout.json");
    // Without this line, a load that throws nothing would pass the test.
    FAIL() << "expected an error";
  } catch (const LayoutError& error) {
    EXPECT_STREQ(error.what(), "/nonexistent/kivora.layout.json: cannot be read");
  }
}

TEST_F(LayoutLoaderTest, TemplatesAreCopiedWithTheirPartsButNotTheirListeners) {
  // The pattern is the end of kValid, where the last line closes the root's children, the root and
  // the document. The replacement closes the root, adds "templates" beside it and closes the
  // document again.
  std::string text = Replace(kValid, "\n]}}", R"(]},"templates":[{"name":"Row","button":{},"children":[
      {"name":"Field","input":{"placeholder":"Hint"},"children":[{"name":"Hint","label":{"text":"x"}}]}]}]})");
  runtime.LoadLayoutText(text, "t.json");
  Widget* row = runtime.Resolve("template:Row");
  ASSERT_NE(row, nullptr);
  // Gives the template a listener, so that the count of zero on the copy proves it was left out.
  row->button->AddListener([] {});
  Widget& copy = runtime.Instantiate(*row, *runtime.Resolve("B"));
  EXPECT_EQ(copy.Parent(), runtime.Resolve("B"));
  EXPECT_EQ(copy.button->ListenerCount(), 0u);
  // The copy's placeholder is the copy's own child, not the template's.
  EXPECT_EQ(copy.Child(0)->input->placeholder, copy.Child(0)->Child(0));
}

}  // namespace
}  // namespace kivora::platform
