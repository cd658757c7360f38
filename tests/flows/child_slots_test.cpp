// The nodes the backend client reaches below its fields by child positions are checked when the
// layout loads: a layout that lacks one, or has it without the part the code uses, does not load,
// and the error names the field and the node.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "flows/app_fixture.hpp"
#include "flows/edited_layout.hpp"
#include "platform/layout_loader.hpp"

namespace kivora::testing {
namespace {

struct SlotCase {
  const char* within;  // a node of the layout or a template, by name
  const char* node;    // a node below it (or itself), by name
  const char* child;   // the child of `node` to drop, or null
  const char* part;    // else the part of `node` to drop
  const char* field;   // what the load error names
  const char* slot;
};

void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.field << ": " << c.slot; }

nlohmann::json* FindNode(nlohmann::json& node, const std::string& name) {
  if (node.value("name", "") == name) return &node;
  if (!node.contains("children")) return nullptr;
  for (auto& child : node["children"]) {
    if (nlohmann::json* found = FindNode(child, name)) return found;
  }
  return nullptr;
}

class ChildSlotsTest : public AppFixture, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(ChildSlotsTest, ALayoutWithoutTheNodeDoesNotLoadAndNamesIt) {
  const SlotCase& c = GetParam();
  nlohmann::json layout = ShippedLayout();
  nlohmann::json* within = FindNode(layout["root"], c.within);
  for (auto& rowTemplate : layout["templates"]) {
    if (!within) within = FindNode(rowTemplate, c.within);
  }
  ASSERT_NE(within, nullptr) << c.within;
  nlohmann::json* node = FindNode(*within, c.node);
  ASSERT_NE(node, nullptr) << c.node;
  if (c.child) {
    auto& children = (*node)["children"];
    const auto before = children.size();
    for (auto it = children.begin(); it != children.end(); ++it) {
      if ((*it)["name"] == c.child) {
        children.erase(it);
        break;
      }
    }
    ASSERT_EQ(children.size(), before - 1) << c.child;
  } else {
    ASSERT_EQ(node->erase(c.part), 1u) << c.part;
  }
  try {
    Launch(WithLayout(layout, dataDir, "broken.layout.json"));
    FAIL() << "the layout loaded";
  } catch (const platform::LayoutError& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find(std::string("(ConnectionScript)/fields/") + c.field), std::string::npos) << what;
    EXPECT_NE(what.find(std::string("the ") + c.slot + " (child "), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BackendClient, ChildSlotsTest,
    ::testing::Values(
        SlotCase{"panelViewMassage", "message", "text", nullptr, "panelViewMassage", "view text"},
        SlotCase{"panelViewFavorites", "buttonRemoveFavorite", nullptr, "button", "panelViewFavorites",
                 "view button"},
        SlotCase{"panelDeletePopup", "buttonYes", nullptr, "button", "panelDeletePopup",
                 "delete confirm button"},
        SlotCase{"MessageRow", "title", nullptr, "label", "templateMessages", "row title"},
        SlotCase{"FavoriteRow", "FavoriteRow", "picture", nullptr, "templateFavorites", "row picture"},
        SlotCase{"BotikaRow", "BotikaRow", "Duty", nullptr, "botikaTemplate", "pharmacy duty"}),
    [](const auto& info) { return std::string(info.param.field); });

}  // namespace
}  // namespace kivora::testing
