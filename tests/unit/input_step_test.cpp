// The frame's input step: text edits and value changes queued by a frontend reach their widgets
// there, in the order they were queued among the clicks, and input for a widget that has gone,
// even one already freed, is dropped without touching it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/binder.hpp"
#include "platform/runtime.hpp"

namespace kivora::platform {
namespace {

// Notes what the field holds when the Update step runs.
class FieldWatcher final : public Component {
 public:
  static constexpr const char* kTypeName = "FieldWatcher";
  void Bind(Binder&) override {}
  void Update() override { seen.push_back(InputText(&Object())); }
  std::vector<std::string> seen;
};

constexpr const char* kLayout = R"({"root":{"name":"Root","children":[
  {"name":"Field","input":{},"components":[{"type":"FieldWatcher"}]},
  {"name":"Pick","dropdown":{"options":["none","A","B","C"]}},
  {"name":"Level","slider":{}},
  {"name":"Send","button":{}},
  {"name":"Remove","button":{}},
  {"name":"Row","children":[
    {"name":"RowField","input":{}},
    {"name":"RowPick","dropdown":{"options":["none","A"]}},
    {"name":"RowLevel","slider":{}},
    {"name":"RowButton","button":{}}]}]}})";

class InputStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.Register<FieldWatcher>();
    Reload();
  }
  // A fresh tree for the next case.
  void Reload() { runtime.LoadLayoutText(kLayout, "input-step.json"); }
  Widget& At(const std::string& path) {
    Widget* widget = runtime.Resolve(path);
    EXPECT_NE(widget, nullptr) << path;
    return *widget;
  }
  void Frame() { runtime.Frame(1.0 / 60); }

  ComponentRegistry registry;
  Runtime runtime{Services{}, registry};
};

TEST_F(InputStepTest, EditsApplyInTheInputStepInTheirPlaceAmongTheClicks) {
  struct Case {
    const char* name;
    const char* widget;
    std::function<void(Input&, const Widget*, int step)> queueEdit;  // the step-th edit (0, 1)
    std::function<std::string(const Widget&)> read;
    std::vector<std::string> expected;  // before any edit, then after each
  };
  const std::vector<Case> cases = {
      {"text",
       "Field",
       [](Input& input, const Widget* w, int step) { input.QueueText(w, step == 0 ? "Ana" : "Anna"); },
       [](const Widget& w) { return w.input->text; },
       {"", "Ana", "Anna"}},
      {"dropdown",
       "Pick",
       [](Input& input, const Widget* w, int step) { input.QueueValue(w, step == 0 ? 2.0f : 3.0f); },
       [](const Widget& w) { return std::to_string(w.dropdown->value); },
       {"0", "2", "3"}},
      {"slider, kept within its track",
       "Level",
       [](Input& input, const Widget* w, int step) { input.QueueValue(w, step == 0 ? 0.25f : 1.7f); },
       [](const Widget& w) { return std::to_string(w.slider->value); },
       {std::to_string(0.0f), std::to_string(0.25f), std::to_string(1.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reload();
    Widget& widget = At(c.widget);
    std::vector<std::string> seenByClicks;
    At("Send").button->AddListener([&] { seenByClicks.push_back(c.read(widget)); });
    Input& input = runtime.GetInput();

    // click, edit, click, edit, click: each click sees exactly the edits queued before it.
    input.QueueClick(&At("Send"));
    c.queueEdit(input, &widget, 0);
    input.QueueClick(&At("Send"));
    c.queueEdit(input, &widget, 1);
    input.QueueClick(&At("Send"));
    EXPECT_EQ(c.read(widget), c.expected[0]) << "queuing changed the widget before the input step";
    EXPECT_TRUE(input.HasQueued());
    Frame();
    EXPECT_EQ(seenByClicks, c.expected);
    EXPECT_FALSE(input.HasQueued());
  }
  // The Update step of the same frame sees the text.
  auto* watcher = At("Field").GetComponent<FieldWatcher>();
  watcher->seen.clear();
  runtime.GetInput().QueueText(&At("Field"), "Bo");
  Frame();
  EXPECT_EQ(watcher->seen, std::vector<std::string>{"Bo"});
}

TEST_F(InputStepTest, InputForAWidgetThatHasGoneIsDropped) {
  enum class Gone { ByAnEarlierClickInTheStep, BetweenFrames, FreedBeforeTheStep };
  struct Case {
    const char* name;
    Gone how;
  };
  const Case cases[] = {
      {"destroyed by the listener of a click queued before", Gone::ByAnEarlierClickInTheStep},
      {"destroyed between frames, still in memory", Gone::BetweenFrames},
      {"destroyed and freed by the frame that queued it", Gone::FreedBeforeTheStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reload();
    Widget* row = &At("Row");
    const Widget* rowField = &At("Row/RowField");
    const Widget* rowPick = &At("Row/RowPick");
    const Widget* rowLevel = &At("Row/RowLevel");
    int rowClicks = 0;
    At("Row/RowButton").button->AddListener([&rowClicks] { ++rowClicks; });
    At("Remove").button->AddListener([this, row] { runtime.Destroy(row); });
    Input& input = runtime.GetInput();
    auto queueForRow = [&] {
      input.QueueText(rowField, "lost");
      input.QueueValue(rowPick, 1);
      input.QueueValue(rowLevel, 0.5f);
      input.QueueClick(runtime.Resolve("Row/RowButton"));
      // Input after the lost one still arrives.
      input.QueueText(&At("Field"), "kept");
    };

    // What the row's nodes hold in the render step, while a destroyed row is still in memory.
    std::vector<std::string> rowAtRender;
    auto watchRow = [&] {
      rowAtRender = {rowField->input->text, std::to_string(rowPick->dropdown->value),
                     std::to_string(rowLevel->slider->value)};
    };
    const std::vector<std::string> untouched = {"", "0", std::to_string(0.0f)};
    switch (c.how) {
      case Gone::ByAnEarlierClickInTheStep:
        input.QueueClick(&At("Remove"));
        queueForRow();
        runtime.SetRenderer(watchRow);
        Frame();
        EXPECT_EQ(rowAtRender, untouched);
        break;
      case Gone::BetweenFrames:
        queueForRow();
        runtime.Destroy(row);
        runtime.SetRenderer(watchRow);
        Frame();
        EXPECT_EQ(rowAtRender, untouched);
        break;
      case Gone::FreedBeforeTheStep:
        // Queued while drawing, as the window does, and destroyed before that frame ends.
        runtime.SetRenderer([&, queued = false]() mutable {
          if (std::exchange(queued, true)) return;
          queueForRow();
          runtime.Destroy(row);
        });
        Frame();
        Frame();  // a stale node would be read here (the sanitizer build reports it)
        break;
    }
    runtime.SetRenderer({});
    EXPECT_EQ(rowClicks, 0);
    EXPECT_EQ(runtime.Resolve("Row"), nullptr);
    EXPECT_EQ(InputText(&At("Field")), "kept");
    EXPECT_FALSE(input.HasQueued());
  }
}

}  // namespace
}  // namespace kivora::platform
