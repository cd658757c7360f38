#pragma once
// Mirrors the app state into instance fields every frame, so that the state can be watched
// while the app runs. Nothing reads the mirror.

#include <optional>
#include <string>

#include "platform/component.hpp"

namespace kivora::app {

class ViewModules final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "ViewModules";
  void Bind(platform::Binder&) override {}
  void Update() override;

  std::string id;
  std::string language;
  int languageValue = 0;
  std::optional<std::string> firstName;
  std::optional<std::string> lastName;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> agree;
  std::string favorites;
  std::string hide;
  std::string bloodgroup;
  int bloodgroupValue = 0;
  std::string allergies;
};

}  // namespace kivora::app
