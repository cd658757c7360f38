// The expandable questions of the pre-visit and mobile lab pages: one entry open at a time,
// closing leaves the others, and each control of the layout acts on its own entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/context_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/layout_loader.hpp"
#include "platform/widget.hpp"

namespace kivora::testing {
namespace {

class PanelTogglesTest : public AppFixture {
 protected:
  void SetUp() override {
    Launch();
    Frames(1);
  }
  app::ContextScript& Page(const char* screen) {
    auto* context = host->Runtime().Root().FindChild(screen)->GetComponent<app::ContextScript>();
    EXPECT_NE(context, nullptr) << screen;
    return *context;
  }
  // Each entry as 'o' (open: close control and panel shown), 'c' (closed: open control shown) or
  // '?' when its three objects disagree.
  static std::string Entries(const app::ContextScript& context) {
    std::string entries;
    for (std::size_t n = 0; n < context.positive.size(); ++n) {
      const bool open =
          !context.positive[n]->Active() && context.negative[n]->Active() && context.contexts[n]->Active();
      const bool closed =
          context.positive[n]->Active() && !context.negative[n]->Active() && !context.contexts[n]->Active();
      entries += open ? 'o' : closed ? 'c' : '?';
    }
    return entries;
  }
  static void SetOpen(app::ContextScript& context, std::size_t n, bool open) {
    context.positive[n]->SetActive(!open);
    context.negative[n]->SetActive(open);
    context.contexts[n]->SetActive(open);
  }
  void Click(platform::Widget* control) {
    host->Runtime().GetInput().QueueClick(control);
    Frames(1);
  }
};

TEST_F(PanelTogglesTest, OpeningOneEntryClosesTheOthersAndClosingTouchesOnlyItsOwn) {
  app::ContextScript& context = Page("PreVisit");
  ASSERT_EQ(context.positive.size(), 11u);
  // The page starts with every answer folded away.
  EXPECT_EQ(Entries(context), "ccccccccccc");

  SetOpen(context, 0, true);
  SetOpen(context, 2, true);
  context.ButtonPositive(2);
  EXPECT_EQ(Entries(context), "ccocccccccc");

  // Opening the entry that is open keeps it open.
  context.ButtonPositive(2);
  EXPECT_EQ(Entries(context), "ccocccccccc");

  SetOpen(context, 3, true);
  context.ButtonNegative(1);
  EXPECT_EQ(Entries(context), "ccooccccccc");
  context.ButtonNegative(2);
  context.ButtonNegative(3);
  EXPECT_EQ(Entries(context), "ccccccccccc");

  // An index outside the entries changes nothing.
  context.ButtonPositive(4);
  context.ButtonPositive(11);
  context.ButtonPositive(-1);
  context.ButtonNegative(11);
  EXPECT_EQ(Entries(context), "ccccocccccc");
}

TEST_F(PanelTogglesTest, EachControlOfTheLayoutOpensAndClosesItsOwnEntry) {
  for (const char* screen : {"PreVisit", "MobileLab"}) {
    SCOPED_TRACE(screen);
    app::ContextScript& context = Page(screen);
    ASSERT_FALSE(context.positive.empty());
    const std::string closed(context.positive.size(), 'c');
    for (std::size_t n = 0; n < context.positive.size(); ++n) {
      std::string open = closed;
      open[n] = 'o';
      Click(context.positive[n]);
      EXPECT_EQ(Entries(context), open) << "entry " << n;
      // The panel is the entry's answer, below its question.
      EXPECT_EQ(context.contexts[n]->Parent(), context.positive[n]->Parent());
      Click(context.negative[n]);
      EXPECT_EQ(Entries(context), closed) << "entry " << n;
    }
  }
}

TEST_F(PanelTogglesTest, ALayoutWithUnequalArraysDoesNotLoad) {
  std::ifstream in(frontends::DefaultLayoutFile());
  std::stringstream text;
  text << in.rdbuf();
  std::string layout = text.str();
  // Drop the last pre-visit panel from its ContextScript's list.
  const std::string last = ",\n        \"PreVisit/page/content/visitEntry11/visitResponse11\"";
  const auto at = layout.find(last);
  ASSERT_NE(at, std::string::npos);
  layout.erase(at, last.size());
  const auto file = dataDir / "unequal.layout.json";
  std::ofstream(file) << layout;

  frontends::AppOptions options;
  options.dataDir = dataDir;
  options.layoutFile = file;
  options.virtualClock = true;
  try {
    frontends::AppHost broken(options);
    FAIL() << "the layout loaded";
  } catch (const platform::LayoutError& error) {
    EXPECT_NE(std::string(error.what()).find("PreVisit"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace kivora::testing
