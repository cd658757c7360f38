// The profile photo: the upload of the picture the profile shows, its download with every profile
// download, and the indicator on the add-photo control that tells whether a photo is stored.

#include "app/backend/profile_photo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/flow_host.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/http.hpp"
#include "platform/image.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"
#include "wire/form_fields.hpp"

namespace kivora::app {

using platform::Color;
using platform::Task;
using Exchange = BackendExchange::Exchange;
using Reply = BackendExchange::Reply;

namespace {

constexpr Color kWhite{1, 1, 1, 1};
constexpr Color kGrey{0.5f, 0.5f, 0.5f, 1};
// Sent beside the photo; the frame number differs from one upload to the next.
constexpr const char* kFrameCountField = "frameCount";
constexpr const char* kPhotoContentType = "image/jpg";
constexpr int kPhotoQuality = 75;

enum class IconStyle { Outline, Filled };

// The add-photo icon, a head and shoulders in white on transparent, so that the widget's tint
// gives its colour: an outline for "no photo yet", filled once a photo is stored.
platform::PicturePtr DrawPersonIcon(IconStyle style) {
  constexpr int kSide = 64;
  constexpr float kStroke = 4.5f;
  platform::Image image;
  image.width = kSide;
  image.height = kSide;
  image.rgba.assign(static_cast<std::size_t>(kSide * kSide * 4), 0);
  const float headX = 32, headY = 22, headR = 12;
  const float bodyX = 32, bodyY = 62, bodyR = 24;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const float head = std::hypot(px - headX, py - headY) - headR;
      // The shoulders: the upper half of a disc that the picture's bottom edge cuts.
      const float body = py > bodyY ? 1e9f : std::hypot(px - bodyX, py - bodyY) - bodyR;
      float coverage = 0;
      for (float distance : {head, body}) {
        const float inside =
            style == IconStyle::Filled ? -distance : kStroke / 2 - std::abs(distance + kStroke / 2);
        coverage = std::max(coverage, std::clamp(inside + 0.5f, 0.0f, 1.0f));
      }
      std::uint8_t* pixel = &image.rgba[static_cast<std::size_t>((y * kSide + x) * 4)];
      pixel[0] = pixel[1] = pixel[2] = 255;
      pixel[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return platform::MakePicture(std::move(image));
}

void SetPicture(platform::Widget* widget, platform::PicturePtr picture) {
  if (widget->image) widget->image->picture = std::move(picture);
}
void SetTint(platform::Widget* widget, Color color) {
  if (widget->image) widget->image->color = color;
}

}  // namespace

void ProfilePhoto::Bind(platform::Binder& binder) {
  binder.Field("imageProfile", imageProfile);
  binder.Field("imageProfile2", imageProfile2);
  binder.Field("iconImage", iconImage);
  binder.Field("addPhotoText", addPhotoText);
  binder.Handler("UploadProfileImage", *this, &ProfilePhoto::UploadProfileImage);
  binder.Handler("DownloadProfileImage", *this, &ProfilePhoto::DownloadProfileImage);
}

ProfilePhoto::ProfilePhoto(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints)
    : FlowPart(host),
      iconGrayLine(PhotoLookIcon(PhotoLook::NoPhoto)),
      iconWhiteFill(PhotoLookIcon(PhotoLook::Photo)),
      host_(host),
      exchange_(exchange),
      endpoints_(endpoints) {}

platform::PicturePtr ProfilePhoto::PhotoLookIcon(PhotoLook look) {
  return DrawPersonIcon(look == PhotoLook::Photo ? IconStyle::Filled : IconStyle::Outline);
}

void ProfilePhoto::ShowPhotoLook(PhotoLook look) {
  const bool photo = look == PhotoLook::Photo;
  SetPicture(iconImage, photo ? iconWhiteFill : iconGrayLine);
  SetTint(iconImage, photo ? kWhite : kGrey);
  if (addPhotoText->label) addPhotoText->label->color = photo ? kWhite : kGrey;
}

void ProfilePhoto::UploadProfileImage() { host_.StartTask(UploadJPG()); }

void ProfilePhoto::DownloadProfileImage() { host_.StartTask(DownloadImage()); }

Task ProfilePhoto::UploadJPG() {
  // After this frame's render, so that a picture set during the frame is the one sent.
  co_await platform::EndOfFrame();
  auto& log = *host_.Platform().log;
  platform::PicturePtr shown = imageProfile->image ? imageProfile->image->picture : nullptr;
  std::vector<std::uint8_t> jpeg =
      shown ? platform::EncodeJpeg(shown->Pixels(), kPhotoQuality) : std::vector<std::uint8_t>();
  if (jpeg.empty()) {
    log.LogError("The profile photo was not uploaded: the profile shows no picture that can be encoded");
    co_return;
  }
  platform::FormFields fields = {{kFrameCountField, std::to_string(host_.Runtime().FrameCount())}};
  // The address names the file unchanged; the backend files the photo under it.
  platform::FilePart file{wire::kPhotoFilePart, ModulesScript::email.value_or("") + ".jpg", kPhotoContentType,
                          std::move(jpeg)};
  Reply reply =
      co_await exchange_.PostMultipart(endpoints_.imageProfileUploadUrl, fields, file, Exchange::Upload);
  // Offline, the picked photo stays in imageProfile while the indicator and mirror keep theirs.
  if (!reply.ok) co_return;
  log.Log("Image Profile JPG Uploaded!");
  ShowPhotoLook(PhotoLook::Photo);
  SetPicture(imageProfile2, imageProfile->image ? imageProfile->image->picture : nullptr);
  SetTint(imageProfile2, kWhite);
}

Task ProfilePhoto::DownloadImage() {
  auto& log = *host_.Platform().log;
  SharedRequest request = ShareRequest(host_.Platform().http->GetPicture(
      endpoints_.imagesProfileUrl + ModulesScript::email.value_or("") + ".jpg"));
  exchange_.isDownload = true;
  host_.StartTask(exchange_.progress(request));
  request = co_await Received(std::move(request));
  exchange_.isDownload = false;
  // No photo stored is the ordinary case of a new user: no disconnect overlay.
  if (!request->Error().empty()) {
    log.Log(request->Error());
    if (exchange_.EndsSession(*request)) co_return;
    log.Log("No hay imagen de perfil");
    ShowPhotoLook(PhotoLook::NoPhoto);
    co_return;
  }
  log.Log("Descargando imagen de perfil");
  platform::PicturePtr picture = request->Picture();
  SetPicture(imageProfile, picture);
  SetPicture(imageProfile2, picture);
  SetTint(imageProfile2, kWhite);
  ShowPhotoLook(PhotoLook::Photo);
}

}  // namespace kivora::app
