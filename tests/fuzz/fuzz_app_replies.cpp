// The app's handling of the backend's replies, flow by flow, through the running app: the first
// line of an input names the flow, the rest is the body of every reply the backend gives while
// it runs. The pictures of a list (messages, favourites) are a valid JPEG, so that the rows are
// built; a picture flow's body (photo, menu picture) goes to the app's JPEG decoding. The
// backend is a server of this target's own on 127.0.0.1; the app runs headless on a virtual
// clock in a scratch data folder, started once per process, with its record reset per input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/backend/connection_script.hpp"
#include "app/backend/favorites.hpp"
#include "app/backend/inbox.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/login.hpp"
#include "app/backend/pharmacies.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/profile_photo.hpp"
#include "app/backend/registration.hpp"
#include "app/state/modules_script.hpp"
#include "fuzz/fuzz_app.hpp"
#include "fuzz/fuzz_input.hpp"
#include "platform/image.hpp"
#include "platform/widget.hpp"

using namespace kivora;

namespace {

using Flow = std::function<void(app::ConnectionScript&)>;

// Each flow as a patient starts it, with the record it needs: an address for the profile, a
// favourite list for the favourites, typed fields for the forms.
const std::map<std::string, Flow, std::less<>>& Flows() {
  using app::ModulesScript;
  static const std::map<std::string, Flow, std::less<>> flows = {
      {"send_code", [](app::ConnectionScript& c) {
         c.Flow<app::Login>().emailCode->input->text = "ana@lab.example";
         c.Flow<app::Login>().ButtonSendCode();
       }},
      {"check_code", [](app::ConnectionScript& c) {
         ModulesScript::email = "ana@lab.example";
         c.Flow<app::Login>().checkCode->input->text = "123456";
         c.Flow<app::Login>().ButtonCheckCode();
       }},
      {"register", [](app::ConnectionScript& c) {
         c.Flow<app::Registration>().firstNameInputField->input->text = "Ana";
         c.Flow<app::Registration>().lastNameInputField->input->text = "Pieters";
         c.Flow<app::Registration>().phoneInputField->input->text = "+599 9 555 0101";
         c.Flow<app::Registration>().emailInputField->input->text = "ana@lab.example";
         c.Flow<app::Registration>().ActionRegister();
       }},
      {"profile", [](app::ConnectionScript& c) {
         ModulesScript::email = "ana@lab.example";
         c.Flow<app::Profile>().LoadProfile();
       }},
      {"update_profile", [](app::ConnectionScript& c) {
         ModulesScript::email = "ana@lab.example";
         c.Flow<app::Profile>().UpdateProfile();
       }},
      {"photo", [](app::ConnectionScript& c) {
         ModulesScript::idUserNumber = "7";
         c.Flow<app::ProfilePhoto>().DownloadProfileImage();
       }},
      {"menu_picture",
       [](app::ConnectionScript& c) { c.Flow<app::InformationPages>().GetImageMenuButtonHome(); }},
      {"pharmacies", [](app::ConnectionScript& c) { c.Flow<app::Pharmacies>().LoadBotika(); }},
      {"general_info",
       [](app::ConnectionScript& c) { c.Flow<app::InformationPages>().LoadGeneralInformation(); }},
      {"privacy", [](app::ConnectionScript& c) { c.Flow<app::InformationPages>().LoadPrivacy(); }},
      {"messages", [](app::ConnectionScript& c) {
         ModulesScript::language = "English";
         ModulesScript::hide = "2,";
         c.Flow<app::Inbox>().LoadMessages();
       }},
      {"favorites", [](app::ConnectionScript& c) {
         ModulesScript::language = "English";
         ModulesScript::favorites = "3,5,";
         c.Flow<app::Favorites>().LoadFavorites();
       }},
      {"add_favorite", [](app::ConnectionScript& c) {
         ModulesScript::email = "ana@lab.example";
         ModulesScript::favorites = "3,";
         c.Flow<app::Favorites>().UpdateFavorites("5", true);
       }},
      {"remove_favorite", [](app::ConnectionScript& c) {
         ModulesScript::email = "ana@lab.example";
         ModulesScript::favorites = "3,5,";
         c.Flow<app::Favorites>().UpdateFavorites("5", false);
       }},
      {"delete_message", [](app::ConnectionScript& c) {
         ModulesScript::email = "ana@lab.example";
         ModulesScript::hide = "2,";
         c.Flow<app::Favorites>().ButtonDeleteYes("5");
       }},
  };
  return flows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::App app;
  auto input = fuzz::SplitFirstLine(data, size);
  auto flow = Flows().find(input.firstLine);
  if (flow == Flows().end()) return 0;
  app::ModulesScript::ResetToInitialValues();
  static const std::string picture = [] {
    platform::Image image;
    image.width = 8;
    image.height = 6;
    image.rgba.assign(static_cast<std::size_t>(image.width * image.height * 4), 0x80);
    auto bytes = platform::EncodeJpeg(image);
    return std::string(bytes.begin(), bytes.end());
  }();
  const bool list = input.firstLine == "messages" || input.firstLine == "favorites";
  app.server.SetGetBody(list ? std::optional<std::string>(picture) : std::nullopt);
  app.server.SetBody(std::string(input.rest));
  flow->second(*app.connection);
  app.Settle();
  return 0;
}
