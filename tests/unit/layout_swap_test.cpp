// A layout swaps in whole or not at all: a load that fails at any stage, from its JSON to the
// components' own checks, leaves the running tree, its components and their tasks as they were,
// and wakes nothing of the refused layout.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/deployment_settings.hpp"
#include "app/i18n/language_script.hpp"
#include "app/i18n/text_tables.hpp"
#include "platform/binder.hpp"
#include "platform/layout_loader.hpp"
#include "platform/runtime.hpp"

namespace kivora::platform {
namespace {

using nlohmann::json;

// Wakes with a task that counts frames, reaches a picture below its panel and has one handler.
class Probe final : public Component {
 public:
  static constexpr const char* kTypeName = "Probe";
  // Describes the widget at child index 0 below the panel, which must have an image. The text is
  // what a refusal calls it: "the panel picture (child 0) is missing".
  static constexpr ChildSlot kPicture{"panel picture", {0}, SlotPart::Image};

  // Keeps a reference, so the journal must outlive every probe. Probes of the running and the
  // incoming layout write to the same one.
  explicit Probe(std::vector<std::string>& journal) : journal_(journal) {}
  void Bind(Binder& binder) override {
    binder.Field("panel", panel);
    // Ties the slot to the field named "panel", so the child is looked for below whatever widget
    // the layout wired there.
    binder.Slots("panel", {kPicture});
    binder.Handler("Hit", &Probe::Hit);
  }
  void Awake() override {
    // This entry is the evidence that a component woke. A refused layout must add none.
    journal_.push_back("awake " + Object().Name());
    StartTask(CountFrames());
  }
  void Hit() { journal_.push_back("hit " + Object().Name()); }

  Widget* panel = nullptr;
  int frames = 0;

 private:
  Task CountFrames() {
    for (;;) {
      // Waits before it counts, so starting the task adds nothing and each later frame adds one.
      co_await NextFrame();
      ++frames;
    }
  }
  std::vector<std::string>& journal_;
};

// Finds every layout wrong through the check hook alone.
class Refuser final : public Component {
 public:
  static constexpr const char* kTypeName = "Refuser";
  void Bind(Binder& binder) override {
    // A non-empty string from the check refuses the layout, and the loader puts the file, node and
    // component in front of it.
    binder.Check([] { return std::string("refuses every layout"); });
  }
};

// A label node per text key and a LanguageScript wired to them, a Probe on `hostName`, and a
// button bound to the probe.
json Layout(const std::string& hostName) {
  json keys = json::array();
  json language = json::object();
  for (const app::KeyedText& entry : app::RawTexts(app::Language::English)) {
    std::string key(entry.key);
    keys.push_back({{"name", key}, {"label", {{"text", ""}}}});
    // A key with a bracket is an element of an array field. "menuTitles[2]" becomes entry 2 of the
    // field "menuTitles", wired to "Keys/menuTitles[2]"; the node keeps the whole key as its name.
    std::size_t open = key.find('[');
    if (open == std::string::npos) {
      language[key] = "Keys/" + key;
    } else {
      // std::stoul stops at the closing bracket. Indexing a null JSON value turns it into an array
      // and fills gaps with null, so the keys may come in any order.
      language[key.substr(0, open)][std::stoul(key.substr(open + 1))] = "Keys/" + key;
    }
  }
  // The emergency numbers are not text keys, so the loop above makes no nodes for them and they
  // get their own here.
  for (int i = 0; i < 6; ++i) {
    std::string name = "number" + std::to_string(i);
    keys.push_back({{"name", name}, {"label", {{"text", ""}}}});
    language["emergencyNumbers"].push_back("Keys/" + name);
  }
  // Picture must be the first child, since Probe's slot looks for it at index 0.
  json panel = {{"name", "Panel"},
                {"children", json::array({{{"name", "Picture"}, {"image", json::object()}}})}};
  json host = {{"name", hostName},
               {"components", json::array({{{"type", "Probe"}, {"fields", {{"panel", "Panel"}}}},
                                           {{"type", "LanguageScript"}, {"fields", language}}})}};
  json button = {{"name", "Button"},
                 {"button", {{"onClick", json::array({{{"target", "Probe"}, {"method", "Hit"}}})}}}};
  // The order is fixed: Keys 0, Panel 1, the host 2 and Button 3. Host() and the failure cases
  // reach nodes by these indexes.
  json root = {{"name", "Root"},
               {"children", json::array({{{"name", "Keys"}, {"children", keys}}, panel, host, button})}};
  return {{"root", root}};
}

// Returns a reference into the caller's layout, so edits made through it change that layout.
json& Host(json& layout) { return layout["root"]["children"][2]; }
json& LanguageFields(json& layout) { return Host(layout)["components"][1]["fields"]; }

class LayoutSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each probe gets the fixture's journal, whichever layout creates it.
    registry.Register<Probe>([this] { return std::make_unique<Probe>(journal); });
    registry.Register<Refuser>();
    registry.Register<app::LanguageScript>(
        [this] { return std::make_unique<app::LanguageScript>(settings); });
    runtime.LoadLayoutText(Layout("Running").dump(), "a.layout.json");
    probe = runtime.Resolve("Running")->GetComponent<Probe>();
    language = runtime.Resolve("Running")->GetComponent<app::LanguageScript>();
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(language, nullptr);
    // Runs one frame so that the layout is in use, with its task under way, before a test tries to
    // replace it.
    runtime.Frame(0);
  }
  // An empty result means that the layout loaded and has replaced the running one.
  std::string LoadError(const std::string& text) {
    try {
      runtime.LoadLayoutText(text, "b.layout.json");
    } catch (const LayoutError& error) {
      return error.what();
    }
    return "";
  }

  // The journal, settings and registry stand above the runtime so that they are destroyed after
  // it. Its components use the first two.
  std::vector<std::string> journal;
  app::DeploymentSettings settings;
  ComponentRegistry registry;
  Runtime runtime{Services{}, registry};
  // Both point into the layout that SetUp loaded, so they are of use only while it is still the
  // running one.
  Probe* probe = nullptr;
  app::LanguageScript* language = nullptr;
};

TEST_F(LayoutSwapTest, AValidLayoutReplacesTheRunningOne) {
  EXPECT_EQ(LoadError(Layout("Incoming").dump()), "");
  EXPECT_EQ(runtime.Resolve("Running"), nullptr);
  ASSERT_NE(runtime.Resolve("Incoming"), nullptr);
  // One entry for each layout shows that the incoming probe woke once and the old one did not wake
  // again.
  EXPECT_EQ(journal, (std::vector<std::string>{"awake Running", "awake Incoming"}));
  runtime.GetInput().QueueClick(runtime.Resolve("Button"));
  runtime.Frame(0);
  EXPECT_EQ(journal.back(), "hit Incoming");
}

struct FailedStage {
  const char* what;
  // Returns text and not JSON, because the syntax case needs a stray bracket that no JSON value
  // could hold.
  std::function<std::string(json)> breakLayout;  // takes the valid incoming layout
  const char* expected;                          // the whole message
};

// GoogleTest finds this by argument-dependent lookup and prints the stage's name for the parameter
// instead of its raw bytes.
void PrintTo(const FailedStage& stage, std::ostream* out) { *out << stage.what; }

class FailedLoadTest : public LayoutSwapTest, public ::testing::WithParamInterface<FailedStage> {};

TEST_P(FailedLoadTest, LeavesTheRunningTreeComponentsAndTasksUntouched) {
  // Addresses are kept, not names, so a tree rebuilt with equal content would still fail the
  // comparison.
  Widget* root = &runtime.Root();
  Widget* host = runtime.Resolve("Running");
  Widget* loginTitle = language->Keyed("loginTitle");
  const std::vector<Component*> components = runtime.Components();
  const int framesBefore = probe->frames;

  std::string message = LoadError(GetParam().breakLayout(Layout("Incoming")));
  // Cuts off the parser's own wording, which leaves "b.layout.json" for bad_json. In the other
  // stages the phrase is not found, and substr with npos keeps the whole message.
  EXPECT_EQ(message.substr(0, message.find(": not valid JSON")), GetParam().expected);

  EXPECT_EQ(&runtime.Root(), root);
  EXPECT_EQ(runtime.Resolve("Running"), host);
  EXPECT_EQ(runtime.Resolve("Incoming"), nullptr);
  EXPECT_EQ(runtime.Components(), components);
  EXPECT_EQ(language->Keyed("loginTitle"), loginTitle);
  // The refused layout's components never woke; the running ones go on.
  EXPECT_EQ(journal, std::vector<std::string>{"awake Running"});
  runtime.GetInput().QueueClick(runtime.Resolve("Button"));
  runtime.Frame(0);
  runtime.Frame(0);
  // Exactly two more: a stopped task would add fewer, and one started twice would add more.
  EXPECT_EQ(probe->frames, framesBefore + 2);
  EXPECT_EQ(journal.back(), "hit Running");
}

INSTANTIATE_TEST_SUITE_P(
    EachStage, FailedLoadTest,
    ::testing::Values(
        FailedStage{"bad_json", [](json layout) { return layout.dump() + "]"; }, "b.layout.json"},
        FailedStage{
            "bad_reference",
            [](json layout) {
              Host(layout)["components"][0]["fields"]["panel"] = "Nowhere";
              return layout.dump();
            },
            R"(b.layout.json: Root/Incoming/components[0](Probe)/fields/panel: no widget at "Nowhere")"},
        FailedStage{"child_slot_missing",
                    [](json layout) {
                      // The path "Panel" still resolves; only the child that the slot needs is
                      // gone.
                      layout["root"]["children"][1].erase("children");
                      return layout.dump();
                    },
                    R"(b.layout.json: Root/Incoming/components[0](Probe)/fields/panel ("Panel"): )"
                    R"(the panel picture (child 0) is missing)"},
        FailedStage{"unknown_handler",
                    [](json layout) {
                      layout["root"]["children"][3]["button"]["onClick"][0]["method"] = "Miss";
                      return layout.dump();
                    },
                    "b.layout.json: Root/Button/button/onClick[0]: Probe has no operation Miss"},
        FailedStage{"keyed_text_without_label",
                    [](json layout) {
                      // Panel exists, so the path resolves and the refusal comes from the missing
                      // label.
                      LanguageFields(layout)["loginTitle"] = "Panel";
                      return layout.dump();
                    },
                    "b.layout.json: Root/Incoming/components[1](LanguageScript): fields/loginTitle: "
                    "needs a label, or an input field with a placeholder label"},
        FailedStage{"array_key_without_label",
                    [](json layout) {
                      LanguageFields(layout)["menuTitlesIpad"][4] = "Panel";
                      return layout.dump();
                    },
                    "b.layout.json: Root/Incoming/components[1](LanguageScript): fields/menuTitlesIpad[4]: "
                    "needs a label, or an input field with a placeholder label"},
        FailedStage{"emergency_number_without_label",
                    [](json layout) {
                      LanguageFields(layout)["emergencyNumbers"][3] = "Panel";
                      return layout.dump();
                    },
                    "b.layout.json: Root/Incoming/components[1](LanguageScript): "
                    "fields/emergencyNumbers[3]: needs a label"},
        FailedStage{"component_check",
                    [](json layout) {
                      // Added behind Probe and LanguageScript, hence components[2] in the message.
                      // The rest of the layout stays valid, so only the check hook can refuse it.
                      Host(layout)["components"].push_back({{"type", "Refuser"}});
                      return layout.dump();
                    },
                    "b.layout.json: Root/Incoming/components[2](Refuser): refuses every layout"}),
    [](const auto& info) { return std::string(info.param.what); });

// The language pass reaches each key's widget through the storage the loop bound it to: every
// key of the table, array elements included, names its own node.
TEST_F(LayoutSwapTest, EveryTextKeyReachesTheNodeTheLayoutWired) {
  std::size_t keys = 0;
  for (const app::KeyedText& entry : app::RawTexts(app::Language::English)) {
    EXPECT_EQ(language->Keyed(entry.key), runtime.Resolve("Keys/" + std::string(entry.key))) << entry.key;
    ++keys;
  }
  // Comparing the count with the table's constant shows that the loop covered every key.
  EXPECT_EQ(keys, app::kKeyedTextCount);
  EXPECT_EQ(language->menuTitles[2], runtime.Resolve("Keys/menuTitles[2]"));
  EXPECT_EQ(language->footTitles[3], runtime.Resolve("Keys/footTitles[3]"));
  // This entry is wired in the layout, but it is not a text key, so the lookup gives null just as
  // it does for an unknown name.
  EXPECT_EQ(language->Keyed("emergencyNumbers[0]"), nullptr);
  EXPECT_EQ(language->Keyed("noSuchKey"), nullptr);
}

}  // namespace
}  // namespace kivora::platform
