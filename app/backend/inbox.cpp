// The messages inbox: the list of the user's language, fetched whole, then one picture after the
// other; a row is made for each message whose picture arrived and that the user has not deleted,
// white when the message was opened on this device before. Also the pieces the favourites list
// shares with it: the rows, the view panels and the rule that one list load runs at a time.

#include <string>

#include "app/backend/connection_script.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/reply_format.hpp"
#include "app/state/modules_script.hpp"
#include "app/state/pref_keys.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/http.hpp"
#include "platform/prefs.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"
#include "wire/form_fields.hpp"
#include "wire/id_list.hpp"

namespace kivora::app {

using platform::SetLabel;
using platform::Task;
using platform::Widget;

namespace {

constexpr platform::Color kSeen{1, 1, 1, 1};
// A message record: id, title, picture name, text.
constexpr int kMessageFields = 4;

// The node reached from `from` by child positions, or null where the layout has none.
Widget* ChildAt(Widget& from, std::initializer_list<std::size_t> path) {
  Widget* node = &from;
  for (std::size_t index : path) {
    node = node ? node->Child(index) : nullptr;
  }
  return node;
}

}  // namespace

void ConnectionScript::BindInbox(platform::Binder& binder) {
  binder.Field("panelViewMassage", panelViewMassage);
  binder.Field("parentMessages", parentMessages);
  binder.Field("templateMessages", templateMessages);
  binder.Field("numberMessagesText", numberMessagesText);
  binder.Field("messagesScreen_1", messagesScreen_1);
  binder.Field("messagesScreen_2", messagesScreen_2);
  binder.Field("messagesScreen_3", messagesScreen_3);
  binder.Handler("LoadMessages", &ConnectionScript::LoadMessages);
  binder.Handler("DestroyChildrensMessages", &ConnectionScript::DestroyChildrensMessages);
}

void ConnectionScript::LoadMessages() {
  // Before anything of the shared state is reset, so that an ended load writes none of it.
  EndListLoad();
  auto& log = *Platform().log;
  log.Log("Entra a load messages");
  idmess = Platform().prefs->GetString(kPrefViews);
  log.Log("Load: " + idmess);
  messagesScreen_1->SetActive(true);
  messagesScreen_2->SetActive(false);
  messagesScreen_3->SetActive(false);
  panelViewFavorites->SetActive(false);
  splitIdsDelete = wire::SplitIdList(ModulesScript::hide);
  messagesList.clear();
  DestroyChildrensMessages();
  StartListLoad(ListLoad::Inbox, LoadMessagesData());
}

Task ConnectionScript::LoadMessagesData() {
  ListLoadTask running(*this);
  auto& log = *Platform().log;
  platform::FormFields fields = {{wire::kLanguage, ModulesScript::language}};
  Reply reply = co_await exchange.PostForm(endpoints.messagesUrl, fields, Exchange::Quiet);
  if (!reply.ok) co_return;

  dataSplitMessages = SplitKeepEmpty(reply.Text(), kMessageMarker);
  int shown = 0;
  contador = 0;
  if (exchange.sliderProgress->slider) exchange.sliderProgress->slider->value = 0;
  allValues = 0;
  countMessages = RecordCount(dataSplitMessages, kMessageFields);
  values.assign(static_cast<std::size_t>(countMessages), 0.0f);
  const std::vector<std::string> seen = wire::SplitIdList(idmess);

  for (int i = 0; i < countMessages; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * kMessageFields);
    // Copies: the pieces outlive this step only as long as no other load replaces them.
    const std::string id = dataSplitMessages[at];
    const std::string title = dataSplitMessages[at + 1];
    const std::string text = dataSplitMessages[at + 3];
    SharedRequest picture =
        ShareRequest(Platform().http->GetPicture(endpoints.imagesUrl + dataSplitMessages[at + 2] + ".jpg"));
    exchange.isDownload = true;
    exchange.canvasProgress->SetActive(true);
    StartTask(DownProgressMessages(picture, countMessages), &listLoadGroup_);
    picture = co_await Received(std::move(picture));
    exchange.isDownload = false;
    ++contador;
    exchange.canvasProgress->SetActive(false);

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
    Widget* row = MakeRow(*templateMessages, *parentMessages, "Message_" + std::to_string(i + 1),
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

void ConnectionScript::DestroyChildrensMessages() { DestroyChildren(*parentMessages); }

void ConnectionScript::OpenMessage(Widget& row, platform::PicturePtr picture, const std::string& title,
                                   const std::string& text, const std::string& id) {
  ShowInView(*panelViewMassage, picture, title, text);
  panelViewMassage->SetActive(true);
  if (row.image) row.image->color = kSeen;
  // Every opening is kept, a repeated one too.
  wire::AppendToIdList(idmess, id);
  Platform().prefs->SetString(kPrefViews, idmess);
  Platform().log->Log("Save: " + idmess);
  if (platform::ButtonPart* save = ViewButton(*panelViewMassage)) {
    save->RemoveAllListeners();
    save->AddListener([this, id] { UpdateFavorites(id, true); });
  }
  // The pop-up confirms the deletion of the message opened last.
  if (Widget* confirm = panelDeletePopup->Child(1); confirm && confirm->button) {
    confirm->button->RemoveAllListeners();
    confirm->button->AddListener([this, id] { ButtonDeleteYes(id); });
  }
}

// The list loads.

void ConnectionScript::StartListLoad(ListLoad list, Task task) {
  listLoad_ = list;
  ++listLoadTasks_;
  StartTask(std::move(task), &listLoadGroup_);
}

ConnectionScript::ListLoadTask::~ListLoadTask() {
  if (connection_.listLoadGeneration_ != generation_) return;
  if (--connection_.listLoadTasks_ == 0) connection_.listLoad_ = ListLoad::None;
}

void ConnectionScript::EndListLoad() {
  const ListLoad ended = listLoad_;
  if (ended == ListLoad::None) return;
  ++listLoadGeneration_;
  listLoadTasks_ = 0;
  listLoad_ = ListLoad::None;
  EndTasks(&listLoadGroup_);
  exchange.isDownload = false;
  exchange.canvasProgress->SetActive(false);
  if (ended == ListLoad::Inbox) {
    messagesList.clear();
    DestroyChildrensMessages();
    SetLabel(numberMessagesText, "0");
  } else {
    countFav = 0;
    favoritesList.clear();
    DestroyChildrensFavorites();
    SetLabel(numberFavoritesText, "0");
  }
}

// Rows and views.

Widget* ConnectionScript::MakeRow(const Widget& rowTemplate, Widget& parent, std::string name,
                                  const platform::PicturePtr& picture, const std::string& title,
                                  const std::string& text) {
  Widget& row = Host().Instantiate(rowTemplate, parent);
  row.SetName(std::move(name));
  if (Widget* image = row.Child(0); image && image->image) image->image->picture = picture;
  SetLabel(row.Child(1), title);
  SetLabel(row.Child(2), text);
  return &row;
}

void ConnectionScript::ShowInView(Widget& view, const platform::PicturePtr& picture, const std::string& title,
                                  const std::string& text) {
  Widget* message = ChildAt(view, {1, 0, 0, 0, 0});
  if (!message) return;
  if (Widget* image = message->Child(0); image && image->image) image->image->picture = picture;
  SetLabel(message->Child(1), title);
  SetLabel(message->Child(2), text);
}

platform::ButtonPart* ConnectionScript::ViewButton(Widget& view) {
  Widget* button = ChildAt(view, {2, 0, 0});
  return button && button->button ? &*button->button : nullptr;
}

void ConnectionScript::DestroyChildren(Widget& parent) {
  while (parent.ChildCount() > 0) Host().Destroy(parent.Child(parent.ChildCount() - 1));
}

}  // namespace kivora::app
