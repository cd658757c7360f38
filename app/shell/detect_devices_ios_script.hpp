#pragma once
// Chooses between the tablet and the phone version of the screens from the shape of the screen,
// each time its object becomes shown: wide screens (height / width up to 1.5) get the tablet
// version, tall ones (from 2.0) keep the version the layout shows and have every screen held at
// 1:2 inside the display, and those in between get the phone version. It tests the shape only,
// never the operating system.

#include <vector>

#include "platform/component.hpp"

namespace kivora::platform {
class Widget;
}

namespace kivora::app {

class DetectDevicesIOSScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "DetectDevicesIOSScript";
  // Inclusive bounds of height / width: at most kTabletRatio is a tablet, at least kTallRatio a
  // tall phone.
  static constexpr float kTabletRatio = 1.5f;
  static constexpr float kTallRatio = 2.0f;
  // Width / height that the screens' aspect-ratio constraints hold.
  static constexpr float kStandardAspect = 0.5625f;  // 9:16, kept while the constraint is off
  static constexpr float kTallAspect = 0.5f;         // 1:2

  void Bind(platform::Binder& binder) override;
  void OnEnable() override;

  std::vector<platform::Widget*> goiPad;     // the tablet version's objects
  std::vector<platform::Widget*> goNoiPad;   // the phone version's objects
  std::vector<platform::Widget*> allCanvas;  // the screen roots, each with an aspect-ratio constraint

 private:
  void SetConstraints(bool enabled, float ratio) const;
};

}  // namespace kivora::app
