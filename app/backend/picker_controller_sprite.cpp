/*
 * Carries a photo from the device's gallery to the profile and on to the backend. Awake subscribes
 * to the picker, the button opens it, and each path it reports starts a LoadImage task. That task
 * puts the picture in profileImage before calling ProfilePhoto, whose upload encodes whatever the
 * widget then shows.
 */
#include "app/backend/picker_controller_sprite.hpp"

#include "app/backend/connection_script.hpp"
#include "app/backend/profile_photo.hpp"
#include "app/backend/shared_request.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/device.hpp"
#include "platform/http.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

namespace {
constexpr const char* kPickerTitle = "Select Image";
constexpr int kMaxPictureSize = 1024;
}  // namespace

PickerControllerSprite::~PickerControllerSprite() {
  // The picker may outlive the layout; a pick reported later must not reach a gone component.
  if (imagePicker) imagePicker->OnCompleted({});
}

void PickerControllerSprite::Bind(platform::Binder& binder) {
  binder.Sibling("connectionScript", connectionScript);
  binder.Field("profileImage", profileImage);
  binder.Handler("OnPressShowPicker", &PickerControllerSprite::OnPressShowPicker);
}

void PickerControllerSprite::Awake() {
  imagePicker = Platform().imagePicker;
  // Without a picker nothing is registered, and a press of the button only resets the tint.
  if (!imagePicker) return;
  imagePicker->OnCompleted([this](const std::string& path) { StartTask(LoadImage(path)); });
}

void PickerControllerSprite::OnPressShowPicker() {
  if (profileImage->image) profileImage->image->color = platform::Color{1, 1, 1, 1};
  // The output file name is left to the picker.
  if (imagePicker) imagePicker->Show(kPickerTitle, "", kMaxPictureSize);
}

platform::Task PickerControllerSprite::LoadImage(std::string path) {
  const std::string url = "file://" + path;
  SharedRequest request = co_await Received(Platform().http->LoadLocalPicture(url));
  // A load error and a missing picture end alike as null, so the old picture stays and no upload
  // starts.
  platform::PicturePtr picture = request->Error().empty() ? request->Picture() : nullptr;
  if (!picture) {
    Platform().log->LogError("Failed to load texture url:" + url);
    co_return;
  }
  if (profileImage->image) profileImage->image->picture = std::move(picture);
  connectionScript->Flow<ProfilePhoto>().UploadProfileImage();
}

}  // namespace kivora::app
