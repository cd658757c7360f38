#pragma once
// What the layout's button bindings and the automation driver's commands have in common: finding
// a component by its reference (`Type` or `Type#objectName`), finding one of its handlers, and
// turning JSON arguments into the handler's typed arguments. Both callers go through these, so a
// reference or an argument means the same in a layout file as on the automation line.
//
// Failures come back as a text that names the problem; each caller adds where it happened.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/binder.hpp"

namespace kivora::platform {

class Component;

struct ComponentLookup {
  enum class Outcome { Found, Missing, Ambiguous };
  Outcome outcome = Outcome::Missing;
  Component* component = nullptr;  // set when found
  std::string error;               // set otherwise
};

// The one component among `components` that `ref` names: `Type` when the type has one instance,
// `Type#objectName` to pick the instance on that object.
ComponentLookup FindComponent(std::span<Component* const> components, std::string_view ref);

// The handler `method` in the component's description; it stays callable for as long as the
// component lives. Null, with `error` set, when there is no such handler.
const HandlerBinding* FindHandler(Component& component, const std::string& method, std::string& error);

// A JSON integer that fits an int: a float, a bool or a number outside [INT_MIN, INT_MAX] is not.
std::optional<int> IntFromJson(const nlohmann::json& value);

// Each JSON argument as the handler's parameter of that position takes it. Empty, with `error`
// set, when the count differs or an argument has the wrong type or range.
std::optional<std::vector<Arg>> ConvertArgs(const HandlerBinding& handler, const std::string& method,
                                            const nlohmann::json& args, std::string& error);

// A position written in decimal digits ("0", "12"): no sign, no spaces, nothing after the digits,
// and small enough for std::size_t. Empty otherwise.
std::optional<std::size_t> ParseIndex(std::string_view digits);

}  // namespace kivora::platform
