#pragma once
// Drives the gallery picker and hands the picked picture to the backend client.

#include "platform/component.hpp"

namespace kivora::app {

class PickerControllerSprite final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "PickerControllerSprite";
  // FIXME: the profile photo flow is not built yet; the component only holds its place.
  void Bind(platform::Binder&) override {}
};

}  // namespace kivora::app
