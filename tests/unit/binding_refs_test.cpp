// References and arguments as the layout and the automation driver write them: positions and
// integers at the edges of their range, arguments of the wrong type or count, component
// references that name none or several.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>

#include "platform/binding_refs.hpp"
#include "platform/runtime.hpp"

namespace kivora::platform {
namespace {

using nlohmann::json;

// One text and the index it must give; nullopt means the text is refused.
struct IndexCase {
  const char* text;
  std::optional<std::size_t> expected;
};

// The largest accepted text is 2^64 - 1, so the table expects a 64-bit size_t. The case one above
// it fails if the parser lets the value wrap round to 0.
TEST(ParseIndexTest, AcceptsOnlyPlainDecimalDigitsThatFit) {
  const IndexCase cases[] = {
      {"0", 0},
      {"12", 12},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::size_t>::max()},
      {"", std::nullopt},                         // empty
      {"18446744073709551616", std::nullopt},     // one past the largest
      {"99999999999999999999999", std::nullopt},  // far past it
      {"-1", std::nullopt},                       // negative
      {"+1", std::nullopt},
      {"1x", std::nullopt},  // trailing junk
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  // The quotes in the message make the empty text and the ones with a space readable when a case
  // fails.
  for (const IndexCase& c : cases) EXPECT_EQ(ParseIndex(c.text), c.expected) << '"' << c.text << '"';
}

// The JSON library stores non-negative integers as unsigned, negative ones as signed and "3.0" as
// a float, so the range check has to hold for each kind of storage. That is why the table goes
// past both the 32-bit and the signed 64-bit limits.
TEST(IntFromJsonTest, TakesIntegersInTheRangeOfAnIntAndNothingElse) {
  const struct {
    const char* json;
    std::optional<int> expected;
  } cases[] = {
      {"0", 0},
      {"-1", -1},
      {"2147483647", std::numeric_limits<int>::max()},
      {"-2147483648", std::numeric_limits<int>::min()},
      {"2147483648", std::nullopt},            // overflow upwards
      {"-2147483649", std::nullopt},           // and downwards
      {"4294967296", std::nullopt},            // would truncate to 0
      {"4294967295", std::nullopt},            // would truncate to -1
      {"18446744073709551615", std::nullopt},  // unsigned; read as signed it would be -1
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"3.0", std::nullopt},  // a float, even a whole one
      {"true", std::nullopt},
      {"\"3\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(IntFromJson(json::parse(c.json)), c.expected) << c.json;
}

// A component whose one operation takes an int, a text and a bool, so that a single handler
// reaches each of the type errors expected below. It records its calls, which shows the values
// that really arrived.
class Target final : public Component {
 public:
  static constexpr const char* kTypeName = "Target";
  void Bind(Binder& binder) override { binder.Handler("Set", &Target::Set); }
  void Set(int number, const std::string& text, bool flag) {
    // Set(7, "x", true) is recorded as "7/x/yes".
    calls.push_back(std::to_string(number) + "/" + text + "/" + (flag ? "yes" : "no"));
  }
  std::vector<std::string> calls;
};

// Binds no operation; it serves as a second type that occurs once in a layout where Target occurs
// twice.
class Other final : public Component {
 public:
  static constexpr const char* kTypeName = "Other";
  void Bind(Binder&) override {}
};

// The arguments are counted before their types matter, and positions in the messages start at 0:
// in [7, 8, true] the 8 is argument 1. Numbers and texts are not converted into each other, so "7"
// is no integer and 1 is no bool.
TEST(ConvertArgsTest, ChecksCountTypeAndRangeAndNamesTheArgument) {
  Target target;
  std::string error;
  const HandlerBinding* handler = FindHandler(target, "Set", error);
  ASSERT_NE(handler, nullptr) << error;
  const struct {
    const char* args;
    const char* error;  // "" when the arguments convert
  } cases[] = {
      {R"([7, "x", true])", ""},
      {R"([-2147483648, "", false])", ""},
      {R"([7, "x"])", "Set takes 3 argument(s), got 2"},
      {R"([7, "x", true, 1])", "Set takes 3 argument(s), got 4"},
      {R"([2147483648, "x", true])", "Set argument 0 must be a 32-bit integer"},
      {R"([18446744073709551615, "x", true])", "Set argument 0 must be a 32-bit integer"},
      {R"([1.5, "x", true])", "Set argument 0 must be a 32-bit integer"},
      {R"(["7", "x", true])", "Set argument 0 must be a 32-bit integer"},
      {R"([7, 8, true])", "Set argument 1 must be a text"},
      {R"([7, "x", 1])", "Set argument 2 must be a bool"},
  };
  for (const auto& c : cases) {
    // The string is reused by all cases, so an old message must not leak into a case that expects
    // none.
    error.clear();
    std::optional<std::vector<Arg>> values = ConvertArgs(*handler, "Set", json::parse(c.args), error);
    // An empty expected error doubles as the sign that the conversion must succeed.
    EXPECT_EQ(values.has_value(), std::string(c.error).empty()) << c.args;
    EXPECT_EQ(error, c.error) << c.args;
    if (values) handler->invoke(*values);
  }
  // Only the first two cases convert, so exactly two calls are recorded, in table order. The
  // second has an empty text, hence the two slashes in a row.
  EXPECT_EQ(target.calls, (std::vector<std::string>{"7/x/yes", "-2147483648//no"}));
}

// The component comes from a loaded layout here, so the type name in the message is checked for an
// object that the registry created.
TEST(FindHandlerTest, AnUnknownMethodNamesTheType) {
  ComponentRegistry registry;
  registry.Register<Target>();
  Runtime runtime{Services{}, registry};
  runtime.LoadLayoutText(R"({"root":{"name":"Root","components":[{"type":"Target"}]}})", "t.json");
  std::string error;
  EXPECT_FALSE(FindHandler(*runtime.Components()[0], "Unset", error));
  EXPECT_EQ(error, "Target has no operation Unset");
}

// Left holds a Target and an Other, Right only a Target. "Other" is therefore clear without an
// object name, while "Target" is not, and "Target#" with nothing after the sign counts as giving
// no name. "Other#Right" is missing although both names exist, because the type and the object
// must match on the same component.
TEST(FindComponentTest, ATypeWithSeveralInstancesNeedsItsObjectName) {
  ComponentRegistry registry;
  registry.Register<Target>();
  registry.Register<Other>();
  Runtime runtime{Services{}, registry};
  runtime.LoadLayoutText(R"({"root":{"name":"Root","children":[
    {"name":"Left","components":[{"type":"Target"},{"type":"Other"}]},
    {"name":"Right","components":[{"type":"Target"}]}]}})",
                         "t.json");
  // These are plain pointers to components of the runtime, so it has to outlive them.
  std::vector<Component*> components = runtime.Components();
  Widget* left = runtime.Resolve("Left");
  Widget* right = runtime.Resolve("Right");
  const struct {
    const char* ref;
    ComponentLookup::Outcome outcome;
    Widget* object;
    const char* error;
  } cases[] = {
      {"Other", ComponentLookup::Outcome::Found, left, ""},
      {"Target#Right", ComponentLookup::Outcome::Found, right, ""},
      {"Target#Left", ComponentLookup::Outcome::Found, left, ""},
      {"Target", ComponentLookup::Outcome::Ambiguous, nullptr,
       "several Target components; write Target#objectName"},
      {"Target#", ComponentLookup::Outcome::Ambiguous, nullptr,
       "several Target components; write Target#objectName"},
      {"Target#Middle", ComponentLookup::Outcome::Missing, nullptr, "no component Target#Middle"},
      {"Other#Right", ComponentLookup::Outcome::Missing, nullptr, "no component Other#Right"},
      {"Nothing", ComponentLookup::Outcome::Missing, nullptr, "no component Nothing"},
      {"", ComponentLookup::Outcome::Missing, nullptr, "no component "},
  };
  for (const auto& c : cases) {
    ComponentLookup lookup = FindComponent(components, c.ref);
    EXPECT_EQ(lookup.outcome, c.outcome) << c.ref;
    EXPECT_EQ(lookup.error, c.error) << c.ref;
    // A lookup that is ambiguous or missing must carry no component; the check for null keeps such
    // a case from being dereferenced and compares it with the nullptr in the table.
    EXPECT_EQ(lookup.component ? &lookup.component->Object() : nullptr, c.object) << c.ref;
  }
}

}  // namespace
}  // namespace kivora::platform
