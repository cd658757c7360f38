/*
 * Turns text and JSON into things the program can call: a reference into a component, a method
 * name into its handler, and JSON values into typed arguments. A caller goes through them in that
 * order, as ConvertArgs needs the handler's parameter list. Bad input comes back as an empty
 * result, with an error text from the lookups and ConvertArgs but none from the two number
 * parsers.
 */
#include "platform/binding_refs.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/component.hpp"
#include "platform/widget.hpp"

namespace kivora::platform {

ComponentLookup FindComponent(std::span<Component* const> components, std::string_view ref) {
  std::string_view typeName = ref;
  std::string_view objectName;
  // "Panel#left" splits into type "Panel" and object "left"; "Panel" and "Panel#" both leave the
  // object name empty, which matches the type on any object.
  if (auto hash = ref.find('#'); hash != std::string_view::npos) {
    typeName = ref.substr(0, hash);
    objectName = ref.substr(hash + 1);
  }
  ComponentLookup lookup;
  for (Component* component : components) {
    if (component->TypeName() != typeName ||
        (!objectName.empty() && component->Object().Name() != objectName))
      continue;
    // The search goes on after a match so that a second one is noticed; it does not settle for the
    // first. Two objects of the same name that both carry the type also end here.
    if (lookup.component) {
      std::string type(typeName);
      return {ComponentLookup::Outcome::Ambiguous, nullptr,
              "several " + type + " components; write " + type + "#objectName"};
    }
    lookup = {ComponentLookup::Outcome::Found, component, {}};
  }
  if (!lookup.component) lookup.error = "no component " + std::string(ref);
  return lookup;
}

const HandlerBinding* FindHandler(Component& component, const std::string& method, std::string& error) {
  const HandlerBinding* handler = component.Binding().FindHandler(method);
  if (!handler) error = component.TypeName() + " has no operation " + method;
  return handler;
}

std::optional<int> IntFromJson(const nlohmann::json& value) {
  // A JSON integer is held signed or, when positive, unsigned; both ranges are checked, so that
  // a huge unsigned value does not wrap into a small signed one.
  if (value.is_number_unsigned()) {
    // Unsigned values are tested first because is_number_integer is true for them too. Without the
    // range check 4294967297 would narrow to 1.
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
      return std::nullopt;
    return static_cast<int>(number);
  }
  return std::nullopt;
}

std::optional<std::vector<Arg>> ConvertArgs(const HandlerBinding& handler, const std::string& method,
                                            const nlohmann::json& args, std::string& error) {
  // A JSON null has size 0, so it passes for a handler without parameters.
  if (args.size() != handler.params.size()) {
    error = method + " takes " + std::to_string(handler.params.size()) + " argument(s), got " +
            std::to_string(args.size());
    return std::nullopt;
  }
  std::vector<Arg> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const nlohmann::json& arg = args[i];
    const char* expected = nullptr;
    // Each value is stored as the variant alternative that belongs to its ParamType, because the
    // handler's invoke takes it out with std::get for that type and would throw on another. The
    // count check above likewise keeps invoke from indexing past the end.
    switch (handler.params[i]) {
      case ParamType::Int:
        if (std::optional<int> number = IntFromJson(arg)) {
          values.emplace_back(*number);
        } else {
          expected = "a 32-bit integer";
        }
        break;
      case ParamType::Bool:
        if (arg.is_boolean()) {
          values.emplace_back(arg.get<bool>());
        } else {
          expected = "a bool";
        }
        break;
      case ParamType::Text:
        if (arg.is_string()) {
          values.emplace_back(arg.get<std::string>());
        } else {
          expected = "a text";
        }
        break;
    }
    if (expected) {
      error = method + " argument " + std::to_string(i) + " must be " + expected;
      return std::nullopt;
    }
  }
  return values;
}

std::optional<std::size_t> ParseIndex(std::string_view digits) {
  // from_chars alone would accept what follows the digits, and for an unsigned type it already
  // refuses a sign; the whole text must be digits.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t value = 0;
  auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still be too large: with a 64-bit std::size_t, "99999999999999999999" gives
  // an out-of-range status and so no index.
  if (status != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace kivora::platform
