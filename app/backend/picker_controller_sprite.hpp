#pragma once
// Drives the gallery picker and hands the picked picture to the backend client: every pick that
// loads is shown on the profile at once and uploaded, with no confirmation step.

#include <string>

#include "platform/component.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class ImagePicker;
class Widget;
}  // namespace kivora::platform

namespace kivora::app {

class ConnectionScript;

class PickerControllerSprite final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "PickerControllerSprite";
  ~PickerControllerSprite() override;
  void Bind(platform::Binder& binder) override;
  // Registers for completed picks; cancelled or failed picks are not reported and change nothing.
  void Awake() override;

  // The add-photo button.
  void OnPressShowPicker();
  // Loads the picked file, shows it in profileImage and starts the upload.
  platform::Task LoadImage(std::string path);

  // The same widget as ProfilePhoto::imageProfile; the upload reads the picture back from it.
  platform::Widget* profileImage = nullptr;
  platform::ImagePicker* imagePicker = nullptr;
  // The backend client beside this component on its object.
  ConnectionScript* connectionScript = nullptr;
};

}  // namespace kivora::app
