// Favourites and deletion. Both lists are the user's, kept on the backend with the account and
// held in the app state: a change is made there first and then the whole list is sent. The
// favourites list is rebuilt by fetching every favourite by its id, all at once; rows appear in
// the order their pictures arrive.

#include "app/backend/favorites.hpp"

#include <charconv>
#include <string>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/inbox.hpp"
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
using Exchange = BackendExchange::Exchange;
using Reply = BackendExchange::Reply;

namespace {

// A favourite record: id, title, picture name, text.
constexpr std::size_t kFavoriteFields = 4;
constexpr double kSavedPopupSeconds = 3;
// The delete pop-up's confirm button, which the message view binds.
constexpr platform::ChildSlot kDeleteConfirm{"delete confirm button", {1}, platform::SlotPart::Button};

// An id of the favourites list as a number; a piece that is not one whole decimal number is 0.
int IdNumber(const std::string& piece) {
  int value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return error == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

}  // namespace

void Favorites::Bind(platform::Binder& binder) {
  binder.Field("panelViewFavorites", panelViewFavorites);
  binder.Slots("panelViewFavorites", {kViewPicture, kViewTitle, kViewText, kViewButton});
  binder.Field("parentFavorites", parentFavorites);
  binder.Field("templateFavorites", templateFavorites);
  binder.Slots("templateFavorites", {kRowPicture, kRowTitle, kRowText});
  binder.Field("numberFavoritesText", numberFavoritesText);
  binder.Field("panelFavoritesPopup", panelFavoritesPopup);
  binder.Field("panelDeletePopup", panelDeletePopup);
  binder.Slots("panelDeletePopup", {kDeleteConfirm});
  binder.Handler("LoadFavorites", *this, &Favorites::LoadFavorites);
  binder.Handler("DestroyChildrensFavorites", *this, &Favorites::DestroyChildrensFavorites);
  binder.Handler("UpdateFavorites", *this, &Favorites::UpdateFavorites);
  binder.Handler("OpenPopupDelete", *this, &Favorites::OpenPopupDelete);
  binder.Handler("ButtonDeleteNo", *this, &Favorites::ButtonDeleteNo);
  binder.Handler("ButtonDeleteYes", *this, &Favorites::ButtonDeleteYes);
}

void Favorites::LoadFavorites() {
  // Before anything of the shared state is reset, so that an ended load writes none of it.
  lists_.EndListLoad();
  countFav = 0;
  favoritesList.clear();
  DestroyChildrensFavorites();
  splitIdsFavorites = wire::SplitIdList(ModulesScript::favorites);
  for (const std::string& piece : splitIdsFavorites) {
    if (!piece.empty()) lists_.StartListLoad(*this, LoadFavoritesData(IdNumber(piece)));
  }
  if (splitIdsFavorites.size() == 1) SetLabel(numberFavoritesText, "0");
  inbox_.messagesScreen_1->SetActive(false);
  inbox_.messagesScreen_2->SetActive(true);
  inbox_.messagesScreen_3->SetActive(false);
  panelViewFavorites->SetActive(false);
}

Task Favorites::LoadFavoritesData(int idFavorite) {
  MessageLists::ListLoadTask running(lists_);
  auto& log = *host_.Platform().log;
  platform::FormFields fields = {{wire::kLanguage, ModulesScript::language},
                                 {wire::kIdFavorite, std::to_string(idFavorite)}};
  Reply reply = co_await exchange_.PostForm(endpoints_.getFavoritesUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;

  const std::vector<std::string> record = SplitKeepEmpty(reply.Text(), kMessageMarker);
  lists_.contador = 0;
  if (exchange_.sliderProgress->slider) exchange_.sliderProgress->slider->value = 0;
  lists_.allValues = 0;
  countFavorites = static_cast<int>(splitIdsFavorites.size()) - 1;
  SetLabel(numberFavoritesText, std::to_string(countFavorites));
  lists_.values.assign(static_cast<std::size_t>(countFavorites), 0.0f);
  // No record (an id the backend does not know): nothing to fetch, no row.
  if (record.size() < kFavoriteFields) co_return;

  const std::string& id = record[0];
  const std::string& title = record[1];
  const std::string& text = record[3];
  SharedRequest picture =
      ShareRequest(host_.Platform().http->GetPicture(endpoints_.imagesUrl + record[2] + ".jpg"));
  exchange_.isDownload = true;
  exchange_.canvasProgress->SetActive(true);
  lists_.StartPictureProgress(picture, countFavorites);
  picture = co_await Received(std::move(picture));
  exchange_.isDownload = false;
  ++lists_.contador;
  exchange_.canvasProgress->SetActive(false);
  if (!picture->Error().empty()) {
    log.Log(picture->Error());
    co_return;
  }

  // Shown only, never read back: the renderer may keep it as a texture alone.
  platform::PicturePtr shownPicture = picture->Picture()->DisplayOnly();
  Widget* row = lists_.MakeRow(*templateFavorites, *parentFavorites,
                               "Favorites_" + std::to_string(countFav + 1), shownPicture, title, text);
  favoritesList.push_back(row);
  if (row->button) {
    row->button->RemoveAllListeners();
    row->button->AddListener(
        [this, shownPicture, title, text, id] { OpenFavorites(shownPicture, title, text, id); });
  }
  ++countFav;
}

void Favorites::DestroyChildrensFavorites() { lists_.DestroyChildren(*parentFavorites); }

void Favorites::EmptyList() {
  countFav = 0;
  favoritesList.clear();
  DestroyChildrensFavorites();
  SetLabel(numberFavoritesText, "0");
}

void Favorites::OpenFavorites(platform::PicturePtr picture, const std::string& title, const std::string& text,
                              const std::string& id) {
  lists_.ShowInView(*panelViewFavorites, picture, title, text);
  panelViewFavorites->SetActive(true);
  platform::ButtonPart& remove = lists_.ViewButton(*panelViewFavorites);
  remove.RemoveAllListeners();
  remove.AddListener([this, id] { UpdateFavorites(id, false); });
}

void Favorites::UpdateFavorites(std::string id, bool add) {
  auto& log = *host_.Platform().log;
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
  host_.StartTask(SaveFavorites(favorites, add));
}

Task Favorites::SaveFavorites(std::string newF, bool add) {
  platform::FormFields fields = {{wire::kIdEmail, ModulesScript::email.value_or("")},
                                 {wire::kNewFavorites, std::move(newF)}};
  // A failed save keeps the change in the state; the next save sends the whole list again.
  Reply reply = co_await exchange_.PostForm(endpoints_.updateFavoritesUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;
  if (add) {
    host_.StartTask(OpenClosePopupFavorites());
  } else {
    LoadFavorites();
    panelViewFavorites->SetActive(false);
  }
}

Task Favorites::OpenClosePopupFavorites() {
  panelFavoritesPopup->SetActive(true);
  co_await platform::Seconds(kSavedPopupSeconds);
  panelFavoritesPopup->SetActive(false);
}

void Favorites::ConfirmDeletionOf(const std::string& id) {
  platform::ButtonPart& confirm = *kDeleteConfirm.In(*panelDeletePopup).button;
  confirm.RemoveAllListeners();
  confirm.AddListener([this, id] { ButtonDeleteYes(id); });
}

void Favorites::OpenPopupDelete() { panelDeletePopup->SetActive(true); }

void Favorites::ButtonDeleteNo() { panelDeletePopup->SetActive(false); }

void Favorites::ButtonDeleteYes(std::string id) {
  std::string& hide = ModulesScript::hide;
  if (wire::IdListHas(wire::SplitIdList(hide), id)) {
    host_.Platform().log->Log("Ya está en eliminados");
    return;
  }
  wire::AppendToIdList(hide, id);
  host_.StartTask(SaveDelete(hide));
}

Task Favorites::SaveDelete(std::string newD) {
  platform::FormFields fields = {{wire::kIdEmail, ModulesScript::email.value_or("")},
                                 {wire::kNewDelete, std::move(newD)}};
  // On failure the pop-up and the view stay open, and the state keeps the deletion.
  Reply reply = co_await exchange_.PostForm(endpoints_.updateDeleteUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;
  panelDeletePopup->SetActive(false);
  inbox_.panelViewMassage->SetActive(false);
  inbox_.LoadMessages();
}

}  // namespace kivora::app
