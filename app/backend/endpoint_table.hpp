#pragma once
// The backend's endpoints: the deployment's backend base address followed by each endpoint's path.

#include <string>

namespace kivora::app {

struct EndpointTable {
  // `base` is an origin ending with "/".
  explicit EndpointTable(const std::string& base);

  std::string registerUrl;
  std::string getProfileUrl;
  std::string updateProfileUrl;
  std::string imageProfileUploadUrl;
  std::string imagesProfileUrl;
  std::string botikaUrl;
  std::string messagesUrl;
  std::string imagesUrl;
  std::string getFavoritesUrl;
  std::string updateFavoritesUrl;
  std::string updateDeleteUrl;
  std::string sendCodeUrl;
  std::string checkCodeUrl;
  std::string getGeneralInfoUrl;
  std::string getPrivacyUrl;
  std::string imageMenuUrl;
};

}  // namespace kivora::app
