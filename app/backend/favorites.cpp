// Favourites and deletion. Both lists are the user's, kept on the backend with the account and
// held in the app state: a change is made there first and then the whole list is sent. The
// favourites list is rebuilt by fetching every favourite by its id, all at once; rows appear in
// the order their pictures arrive.

#include <charconv>
#include <string>

#include "app/backend/connection_script.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/reply_format.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/http.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"
#include "wire/form_fields.hpp"
#include "wire/id_list.hpp"

namespace kivora::app {

using platform::SetLabel;
using platform::Task;
using platform::Widget;

namespace {

// A favourite record: id, title, picture name, text.
constexpr std::size_t kFavoriteFields = 4;
constexpr double kSavedPopupSeconds = 3;

// An id of the favourites list as a number; a piece that is not one whole decimal number is 0.
int IdNumber(const std::string& piece) {
  int value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return error == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

}  // namespace

void ConnectionScript::BindFavorites(platform::Binder& binder) {
  binder.Field("panelViewFavorites", panelViewFavorites);
  binder.Field("parentFavorites", parentFavorites);
  binder.Field("templateFavorites", templateFavorites);
  binder.Field("numberFavoritesText", numberFavoritesText);
  binder.Field("panelFavoritesPopup", panelFavoritesPopup);
  binder.Field("panelDeletePopup", panelDeletePopup);
  binder.Handler("LoadFavorites", &ConnectionScript::LoadFavorites);
  binder.Handler("DestroyChildrensFavorites", &ConnectionScript::DestroyChildrensFavorites);
  binder.Handler("UpdateFavorites", &ConnectionScript::UpdateFavorites);
  binder.Handler("OpenPopupDelete", &ConnectionScript::OpenPopupDelete);
  binder.Handler("ButtonDeleteNo", &ConnectionScript::ButtonDeleteNo);
  binder.Handler("ButtonDeleteYes", &ConnectionScript::ButtonDeleteYes);
}

void ConnectionScript::LoadFavorites() {
  // Before anything of the shared state is reset, so that an ended load writes none of it.
  EndListLoad();
  countFav = 0;
  favoritesList.clear();
  DestroyChildrensFavorites();
  splitIdsFavorites = wire::SplitIdList(ModulesScript::favorites);
  for (const std::string& piece : splitIdsFavorites) {
    if (!piece.empty()) StartListLoad(ListLoad::Favorites, LoadFavoritesData(IdNumber(piece)));
  }
  if (splitIdsFavorites.size() == 1) SetLabel(numberFavoritesText, "0");
  messagesScreen_1->SetActive(false);
  messagesScreen_2->SetActive(true);
  messagesScreen_3->SetActive(false);
  panelViewFavorites->SetActive(false);
}

Task ConnectionScript::LoadFavoritesData(int idFavorite) {
  ListLoadTask running(*this);
  auto& log = *Platform().log;
  platform::FormFields fields = {{wire::kLanguage, ModulesScript::language},
                                 {wire::kIdFavorite, std::to_string(idFavorite)}};
  Reply reply = co_await exchange.PostForm(endpoints.getFavoritesUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;

  const std::vector<std::string> record = SplitKeepEmpty(reply.Text(), kMessageMarker);
  contador = 0;
  if (exchange.sliderProgress->slider) exchange.sliderProgress->slider->value = 0;
  allValues = 0;
  countFavorites = static_cast<int>(splitIdsFavorites.size()) - 1;
  SetLabel(numberFavoritesText, std::to_string(countFavorites));
  values.assign(static_cast<std::size_t>(countFavorites), 0.0f);
  // No record (an id the backend does not know): nothing to fetch, no row.
  if (record.size() < kFavoriteFields) co_return;

  const std::string& id = record[0];
  const std::string& title = record[1];
  const std::string& text = record[3];
  SharedRequest picture = ShareRequest(Platform().http->GetPicture(endpoints.imagesUrl + record[2] + ".jpg"));
  exchange.isDownload = true;
  exchange.canvasProgress->SetActive(true);
  StartTask(DownProgressMessages(picture, countFavorites), &listLoadGroup_);
  picture = co_await Received(std::move(picture));
  exchange.isDownload = false;
  ++contador;
  exchange.canvasProgress->SetActive(false);
  if (!picture->Error().empty()) {
    log.Log(picture->Error());
    co_return;
  }

  // Shown only, never read back: the renderer may keep it as a texture alone.
  platform::PicturePtr shownPicture = picture->Picture()->DisplayOnly();
  Widget* row = MakeRow(*templateFavorites, *parentFavorites, "Favorites_" + std::to_string(countFav + 1),
                        shownPicture, title, text);
  favoritesList.push_back(row);
  if (row->button) {
    row->button->RemoveAllListeners();
    row->button->AddListener(
        [this, shownPicture, title, text, id] { OpenFavorites(shownPicture, title, text, id); });
  }
  ++countFav;
}

void ConnectionScript::DestroyChildrensFavorites() { DestroyChildren(*parentFavorites); }

void ConnectionScript::OpenFavorites(platform::PicturePtr picture, const std::string& title,
                                     const std::string& text, const std::string& id) {
  ShowInView(*panelViewFavorites, picture, title, text);
  panelViewFavorites->SetActive(true);
  if (platform::ButtonPart* remove = ViewButton(*panelViewFavorites)) {
    remove->RemoveAllListeners();
    remove->AddListener([this, id] { UpdateFavorites(id, false); });
  }
}

void ConnectionScript::UpdateFavorites(std::string id, bool add) {
  auto& log = *Platform().log;
  std::string& favorites = ModulesScript::favorites;
  log.Log("Favoritos antes: " + favorites);
  if (add) {
    if (wire::IdListHas(wire::SplitIdList(favorites), id)) {
      log.Log("Ya está enfavoritos");
      return;
    }
    // No count is checked: the favourites screen tells of the backend's maximum.
    wire::AppendToIdList(favorites, id);
    log.Log("Adiciona favoritos despues: " + favorites);
  } else {
    favorites = wire::IdListWithout(favorites, id);
    log.Log("Borra favoritos despues: " + favorites);
  }
  StartTask(SaveFavorites(favorites, add));
}

Task ConnectionScript::SaveFavorites(std::string newF, bool add) {
  platform::FormFields fields = {{wire::kIdEmail, ModulesScript::email.value_or("")},
                                 {wire::kNewFavorites, std::move(newF)}};
  // A failed save keeps the change in the state; the next save sends the whole list again.
  Reply reply = co_await exchange.PostForm(endpoints.updateFavoritesUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;
  if (add) {
    StartTask(OpenClosePopupFavorites());
  } else {
    LoadFavorites();
    panelViewFavorites->SetActive(false);
  }
}

Task ConnectionScript::OpenClosePopupFavorites() {
  panelFavoritesPopup->SetActive(true);
  co_await platform::Seconds(kSavedPopupSeconds);
  panelFavoritesPopup->SetActive(false);
}

void ConnectionScript::OpenPopupDelete() { panelDeletePopup->SetActive(true); }

void ConnectionScript::ButtonDeleteNo() { panelDeletePopup->SetActive(false); }

void ConnectionScript::ButtonDeleteYes(std::string id) {
  std::string& hide = ModulesScript::hide;
  if (wire::IdListHas(wire::SplitIdList(hide), id)) {
    Platform().log->Log("Ya está en eliminados");
    return;
  }
  wire::AppendToIdList(hide, id);
  StartTask(SaveDelete(hide));
}

Task ConnectionScript::SaveDelete(std::string newD) {
  platform::FormFields fields = {{wire::kIdEmail, ModulesScript::email.value_or("")},
                                 {wire::kNewDelete, std::move(newD)}};
  // On failure the pop-up and the view stay open, and the state keeps the deletion.
  Reply reply = co_await exchange.PostForm(endpoints.updateDeleteUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;
  panelDeletePopup->SetActive(false);
  panelViewMassage->SetActive(false);
  LoadMessages();
}

}  // namespace kivora::app
