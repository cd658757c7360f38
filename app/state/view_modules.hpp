#pragma once
// Mirrors the app state into instance fields every frame, so that the state can be watched
// while the app runs. Nothing reads the mirror.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/component.hpp"

namespace kivora::app {

class ViewModules final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "ViewModules";
  void Bind(platform::Binder&) override {}
  void Update() override;

  using Value = std::variant<std::string, int, std::optional<std::string>>;
  // Every field of the app state by its name, in the record's order.
  std::vector<std::pair<std::string, Value>> fields;
};

}  // namespace kivora::app
