#pragma once
// The profile photo: its upload, its download with every profile download, and the indicator on
// the add-photo control that tells whether a photo is stored.

#include "app/backend/flow_part.hpp"
#include "platform/image.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Binder;
class Widget;
}  // namespace kivora::platform

namespace kivora::app {

class BackendExchange;
class FlowHost;
struct EndpointTable;

class ProfilePhoto final : public FlowPart {
 public:
  ProfilePhoto(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints);
  void Bind(platform::Binder& binder) override;

  platform::Widget* imageProfile = nullptr;
  platform::Widget* imageProfile2 = nullptr;
  platform::Widget* iconImage = nullptr;
  platform::Widget* addPhotoText = nullptr;
  // The two icon pictures, drawn by the app itself.
  platform::PicturePtr iconGrayLine;
  platform::PicturePtr iconWhiteFill;
  void UploadProfileImage();
  void DownloadProfileImage();
  platform::Task UploadJPG();
  platform::Task DownloadImage();

 private:
  // The photo indicator's two looks: no photo stored (grey outline) and a photo (white fill).
  enum class PhotoLook { NoPhoto, Photo };
  void ShowPhotoLook(PhotoLook look);
  static platform::PicturePtr PhotoLookIcon(PhotoLook look);

  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
};

}  // namespace kivora::app
