#include "app/backend/connection_script.hpp"

#include "app/config/deployment_settings.hpp"
#include "platform/binder.hpp"

namespace kivora::app {

ConnectionScript::ConnectionScript() {
  const std::string& base = Settings().backendBaseUrl;
  registerUrl = base + "backend/Register.php?";
  getProfileUrl = base + "backend/GetProfile.php?";
  updateProfileUrl = base + "backend/UpdateProfile.php?";
  imageProfileUploadUrl = base + "backend/UploadImageProfile.php";
  imagesProfileUrl = base + "backend/Images/Profile/";
  botikaUrl = base + "backend/NewBotika.php?";
  messagesUrl = base + "backend/Messages.php?";
  imagesUrl = base + "backend/Images/Messages/";
  getFavoritesUrl = base + "backend/GetFavorites.php?";
  updateFavoritesUrl = base + "backend/UpdateFavorites.php?";
  updateDeleteUrl = base + "backend/UpdateDelete.php?";
  sendCodeUrl = base + "backend/SendCode.php?";
  checkCodeUrl = base + "backend/CheckCode.php?";
  getGeneralInfoUrl = base + "backend/GetGeneralInfo.php?";
  getPrivacyUrl = base + "backend/GetPrivacy.php?";
  imageMenuUrl = base + "backend/Images/Menu/";
}

void ConnectionScript::Bind(platform::Binder& binder) {
  binder.Field("canvasDisconnect", canvasDisconnect);
  binder.Field("canvasProgress", canvasProgress);
  binder.Field("textProgress", textProgress);
  binder.Field("sliderProgress", sliderProgress);
  binder.Field("registerScreen_1", registerScreen_1);
  binder.Field("registerScreen_2", registerScreen_2);
  binder.Field("registerScreen_3", registerScreen_3);
  binder.Field("registerScreen_4", registerScreen_4);
  binder.Field("generalText", generalText);
  binder.Field("privacyText", privacyText);
  binder.Field("imageMenu", imageMenu);
  binder.Handler("LoadProfile", &ConnectionScript::LoadProfile);
  binder.Handler("LoadGeneralInformation", &ConnectionScript::LoadGeneralInformation);
  binder.Handler("LoadPrivacy", &ConnectionScript::LoadPrivacy);
  binder.Handler("GetImageMenuButtonHome", &ConnectionScript::GetImageMenuButtonHome);
}

}  // namespace kivora::app
