// The messages inbox: the list of the user's language, fetched whole, then one picture after the
// other; a row is made for each message whose picture arrived and that the user has not deleted,
// white when the message was opened on this device before.

#include "app/backend/inbox.hpp"

#include <string>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/favorites.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/reply_format.hpp"
#include "app/state/modules_script.hpp"
#include "app/state/pref_keys.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/http.hpp"
#include "platform/prefs.hpp"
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

constexpr platform::Color kSeen{1, 1, 1, 1};
// A message record: id, title, picture name, text.
constexpr int kMessageFields = 4;

}  // namespace

void Inbox::Bind(platform::Binder& binder) {
  binder.Field("panelViewMassage", panelViewMassage);
  binder.Slots("panelViewMassage", {kViewPicture, kViewTitle, kViewText, kViewButton});
  binder.Field("parentMessages", parentMessages);
  binder.Field("templateMessages", templateMessages);
  binder.Slots("templateMessages", {kRowPicture, kRowTitle, kRowText});
  binder.Field("numberMessagesText", numberMessagesText);
  binder.Field("messagesScreen_1", messagesScreen_1);
  binder.Field("messagesScreen_2", messagesScreen_2);
  binder.Field("messagesScreen_3", messagesScreen_3);
  binder.Handler("LoadMessages", *this, &Inbox::LoadMessages);
  binder.Handler("DestroyChildrensMessages", *this, &Inbox::DestroyChildrensMessages);
}

void Inbox::LoadMessages() {
  // Before anything of the shared state is reset, so that an ended load writes none of it.
  lists_.EndListLoad();
  auto& log = *host_.Platform().log;
  log.Log("Entra a load messages");
  idmess = host_.Platform().prefs->GetString(kPrefViews);
  log.Log("Load: " + idmess);
  messagesScreen_1->SetActive(true);
  messagesScreen_2->SetActive(false);
  messagesScreen_3->SetActive(false);
  favorites_.panelViewFavorites->SetActive(false);
  splitIdsDelete = wire::SplitIdList(ModulesScript::hide);
  messagesList.clear();
  DestroyChildrensMessages();
  lists_.StartListLoad(*this, LoadMessagesData());
}

Task Inbox::LoadMessagesData() {
  MessageLists::ListLoadTask running(lists_);
  auto& log = *host_.Platform().log;
  platform::FormFields fields = {{wire::kLanguage, ModulesScript::language}};
  Reply reply = co_await exchange_.PostForm(endpoints_.messagesUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;

  dataSplitMessages = SplitKeepEmpty(reply.Text(), kMessageMarker);
  int shown = 0;
  lists_.contador = 0;
  if (exchange_.sliderProgress->slider) exchange_.sliderProgress->slider->value = 0;
  lists_.allValues = 0;
  countMessages = RecordCount(dataSplitMessages, kMessageFields);
  lists_.values.assign(static_cast<std::size_t>(countMessages), 0.0f);
  const std::vector<std::string> seen = wire::SplitIdList(idmess);

  for (int i = 0; i < countMessages; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * kMessageFields);
    // Copies: the pieces outlive this step only as long as no other load replaces them.
    const std::string id = dataSplitMessages[at];
    const std::string title = dataSplitMessages[at + 1];
    const std::string text = dataSplitMessages[at + 3];
    SharedRequest picture = ShareRequest(
        host_.Platform().http->GetPicture(endpoints_.imagesUrl + dataSplitMessages[at + 2] + ".jpg"));
    exchange_.isDownload = true;
    exchange_.canvasProgress->SetActive(true);
    lists_.StartPictureProgress(picture, countMessages);
    picture = co_await Received(std::move(picture));
    exchange_.isDownload = false;
    ++lists_.contador;
    exchange_.canvasProgress->SetActive(false);

    // The client decodes a picture before it reports the request done, so a row never shows a
    // picture that failed to decode: such a picture fails the request and makes no row.
    if (!picture->Error().empty()) {
      log.Log(picture->Error());
      continue;
    }
    if (wire::IdListHas(splitIdsDelete, id)) {
      log.Log("No se instanció, el mensaje " + id + " el usuario lo borró");
      continue;
    }
    ++shown;
    SetLabel(numberMessagesText, std::to_string(shown));
    // Shown only, never read back: the renderer may keep it as a texture alone.
    platform::PicturePtr shownPicture = picture->Picture()->DisplayOnly();
    Widget* row = lists_.MakeRow(*templateMessages, *parentMessages, "Message_" + std::to_string(i + 1),
                                 shownPicture, title, text);
    messagesList.push_back(row);
    // An unseen row keeps the template's colour.
    if (wire::IdListHas(seen, id) && row->image) row->image->color = kSeen;
    if (row->button) {
      row->button->RemoveAllListeners();
      row->button->AddListener(
          [this, row, shownPicture, title, text, id] { OpenMessage(*row, shownPicture, title, text, id); });
    }
  }
}

void Inbox::DestroyChildrensMessages() { lists_.DestroyChildren(*parentMessages); }

void Inbox::EmptyList() {
  messagesList.clear();
  DestroyChildrensMessages();
  SetLabel(numberMessagesText, "0");
}

void Inbox::OpenMessage(Widget& row, platform::PicturePtr picture, const std::string& title,
                        const std::string& text, const std::string& id) {
  lists_.ShowInView(*panelViewMassage, picture, title, text);
  panelViewMassage->SetActive(true);
  if (row.image) row.image->color = kSeen;
  // Every opening is kept, a repeated one too.
  wire::AppendToIdList(idmess, id);
  host_.Platform().prefs->SetString(kPrefViews, idmess);
  host_.Platform().log->Log("Save: " + idmess);
  platform::ButtonPart& save = lists_.ViewButton(*panelViewMassage);
  save.RemoveAllListeners();
  save.AddListener([this, id] { favorites_.UpdateFavorites(id, true); });
  // The pop-up confirms the deletion of the message opened last.
  favorites_.ConfirmDeletionOf(id);
}

}  // namespace kivora::app
