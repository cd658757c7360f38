#pragma once
// Drives the gallery picker and hands the picked picture to the backend client.

#include "app/backend/connection_script.hpp"
#include "platform/binder.hpp"
#include "platform/component.hpp"

namespace kivora::app {

class PickerControllerSprite final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "PickerControllerSprite";
  // FIXME: the profile photo flow is not built yet; the component only holds its place and the
  // backend client it will hand the picked picture to.
  void Bind(platform::Binder& binder) override { binder.Sibling("connectionScript", connectionScript); }

  ConnectionScript* connectionScript = nullptr;
};

}  // namespace kivora::app
