#include "app/backend/endpoint_table.hpp"

#include <string_view>

#include "wire/endpoints.hpp"

namespace kivora::app {

namespace {
// An endpoint's address: the base followed by the path without its leading "/".
std::string Endpoint(const std::string& base, std::string_view path) {
  return base + std::string(path.substr(1));
}
}  // namespace

EndpointTable::EndpointTable(const std::string& base)
    // Form posts go to the path followed by "?", as the deployed app has always sent them.
    : registerUrl(Endpoint(base, wire::kRegisterPath) + "?"),
      getProfileUrl(Endpoint(base, wire::kGetProfilePath) + "?"),
      updateProfileUrl(Endpoint(base, wire::kUpdateProfilePath) + "?"),
      imageProfileUploadUrl(Endpoint(base, wire::kUploadImageProfilePath)),
      imagesProfileUrl(Endpoint(base, wire::kProfilePicturesPath)),
      botikaUrl(Endpoint(base, wire::kNewBotikaPath) + "?"),
      messagesUrl(Endpoint(base, wire::kMessagesPath) + "?"),
      imagesUrl(Endpoint(base, wire::kMessagePicturesPath)),
      getFavoritesUrl(Endpoint(base, wire::kGetFavoritesPath) + "?"),
      updateFavoritesUrl(Endpoint(base, wire::kUpdateFavoritesPath) + "?"),
      updateDeleteUrl(Endpoint(base, wire::kUpdateDeletePath) + "?"),
      sendCodeUrl(Endpoint(base, wire::kSendCodePath) + "?"),
      checkCodeUrl(Endpoint(base, wire::kCheckCodePath) + "?"),
      getGeneralInfoUrl(Endpoint(base, wire::kGetGeneralInfoPath) + "?"),
      getPrivacyUrl(Endpoint(base, wire::kGetPrivacyPath) + "?"),
      imageMenuUrl(Endpoint(base, wire::kMenuPicturesPath)) {}

}  // namespace kivora::app
