// The general information and privacy texts, fetched in the user's language, and the menu
// picture, fetched and kept in a cache file that serves only when the fetch fails.

#include "app/backend/information_pages.hpp"

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/flow_host.hpp"
#include "app/i18n/language_script.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/image.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"
#include "wire/form_fields.hpp"

namespace kivora::app {

using platform::Task;
using Exchange = BackendExchange::Exchange;
using OnFailure = BackendExchange::OnFailure;
using Reply = BackendExchange::Reply;

namespace {
// One name serves twice: it is appended to imageMenuUrl for the fetch and names the local cache
// file, so changing it moves both.
constexpr const char* kMenuPictureFile = "imagemenu.jpg";
}

void InformationPages::Bind(platform::Binder& binder) {
  binder.Field("generalText", generalText);
  binder.Field("privacyText", privacyText);
  binder.Field("privacyPageText", privacyPageText);
  binder.Field("imageMenu", imageMenu);
  binder.Handler("LoadGeneralInformation", *this, &InformationPages::LoadGeneralInformation);
  binder.Handler("LoadPrivacy", *this, &InformationPages::LoadPrivacy);
  binder.Handler("GetImageMenuButtonHome", *this, &InformationPages::GetImageMenuButtonHome);
}

void InformationPages::LoadGeneralInformation() { host_.StartTask(LoadGeneralInformationAction()); }

void InformationPages::LoadPrivacy() { host_.StartTask(LoadPrivacyAction()); }

// The handler returns without waiting for the picture. Login starts GetImageMenuAction itself
// rather than coming through here.
void InformationPages::GetImageMenuButtonHome() { host_.StartTask(GetImageMenuAction()); }

// Not a coroutine itself: it hands back the task of LoadTextPage, which does the waiting.
Task InformationPages::LoadGeneralInformationAction() {
  return LoadTextPage(endpoints_.getGeneralInfoUrl, {generalText}, "Se ha cargado la información general");
}

Task InformationPages::LoadPrivacyAction() {
  // The privacy policy shows in two places: the consent panel of registration and the foot of the
  // information page.
  return LoadTextPage(endpoints_.getPrivacyUrl, {privacyText, privacyPageText},
                      "Se han cargado las políticas de privacidad");
}

// The parameters are taken by value because the coroutine goes on using labels and loadedLine
// after its wait, when the temporaries its callers passed are gone.
Task InformationPages::LoadTextPage(std::string url, std::vector<platform::Widget*> labels,
                                    std::string loadedLine) {
  platform::FormFields fields = {{wire::kLanguage, ModulesScript::language}};
  Reply reply = co_await exchange_.PostForm(url, fields, Exchange::Quiet, OnFailure::FallBackToEnglish);
  // On failure the labels keep the text they had, and the loaded line is not logged.
  if (!reply.ok) co_return;
  for (platform::Widget* label : labels) {
    platform::SetLabel(label, reply.Text());
  }
  host_.Language().RefreshLanguage();
  host_.Platform().log->Log(loadedLine);
}

Task InformationPages::GetImageMenuAction() {
  auto& log = *host_.Platform().log;
  const platform::Files& files = *host_.Platform().files;
  // This request goes straight to the HTTP client instead of through exchange_, so a failure here
  // is handled entirely below: it is logged and the cache is tried.
  SharedRequest request =
      co_await Received(host_.Platform().http->GetPicture(endpoints_.imageMenuUrl + kMenuPictureFile));

  platform::PicturePtr picture;
  if (!request->Error().empty()) {
    log.Log(request->Error());
    log.Log("No hay imagen de menu");
    // With no cache file, as when no fetch has yet succeeded on this device, the task ends and the
    // menu picture is left alone.
    if (!files.Exists(kMenuPictureFile)) co_return;
    log.Log("Cargando imagen local del menu");
    auto bytes = files.ReadAllBytes(kMenuPictureFile);
    std::string why;
    std::optional<platform::Image> cached = bytes ? platform::DecodeJpeg(*bytes, &why) : std::nullopt;
    // Two failures meet here: bytes is empty when the file could not be read, and then the path is
    // logged; otherwise decoding failed and why holds the reason.
    if (!cached) {
      // An unreadable cache is skipped: the menu keeps what it showed.
      log.LogError("The cached menu picture cannot be read: " +
                   (bytes ? why : files.PathOf(kMenuPictureFile).string()));
      co_return;
    }
    picture = platform::MakePicture(std::move(*cached));
  } else {
    picture = request->Picture();
    // The cache holds a re-encoding of what was shown, never the server's bytes.
    std::vector<std::uint8_t> encoded = platform::EncodeJpeg(picture->Pixels(), 75);
    // An empty error means the file was written. An empty encoding counts as a failure and skips
    // the write, so an existing cache file is not replaced by an empty one.
    std::string error =
        encoded.empty() ? "the picture cannot be encoded" : files.WriteAllBytes(kMenuPictureFile, encoded);
    // A caching failure is only logged; the fetched picture still reaches the menu.
    if (!error.empty()) log.LogError("The menu picture was not cached: " + error);
  }
  // Both the fetched and the cached picture arrive here; the paths without a usable picture have
  // already returned.
  if (imageMenu->image) imageMenu->image->picture = picture;
}

}  // namespace kivora::app
