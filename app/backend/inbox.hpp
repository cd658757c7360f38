#pragma once
// The messages inbox: the list of the user's language, rows hidden by the deleted list and marked
// white by the seen list, and the message view.

#include <string>
#include <vector>

#include "app/backend/flow_part.hpp"
#include "app/backend/message_lists.hpp"
#include "platform/image.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Binder;
class Widget;
}  // namespace kivora::platform

namespace kivora::app {

class BackendExchange;
class Favorites;
class FlowHost;
struct EndpointTable;

class Inbox final : public LoadedList, public FlowPart {
 public:
  // `favorites` is only kept here: the message view adds the message to it or deletes it.
  Inbox(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints, MessageLists& lists,
        Favorites& favorites)
      : FlowPart(host),
        host_(host),
        exchange_(exchange),
        endpoints_(endpoints),
        lists_(lists),
        favorites_(favorites) {}
  void Bind(platform::Binder& binder) override;

  platform::Widget* panelViewMassage = nullptr;
  platform::Widget* parentMessages = nullptr;
  platform::Widget* templateMessages = nullptr;
  platform::Widget* numberMessagesText = nullptr;
  // The messages screen's panels: the inbox list, the favourites list and a third that either
  // load hides.
  platform::Widget* messagesScreen_1 = nullptr;
  platform::Widget* messagesScreen_2 = nullptr;
  platform::Widget* messagesScreen_3 = nullptr;
  std::vector<std::string> dataSplitMessages;
  int countMessages = 0;
  std::vector<std::string> splitIdsDelete;
  // The seen list (the ids of the messages opened on this device), as read from the preferences
  // at each inbox load and extended at each opening.
  std::string idmess;
  // The rows of the last load.
  std::vector<platform::Widget*> messagesList;
  void LoadMessages();
  platform::Task LoadMessagesData();
  void DestroyChildrensMessages();
  void OpenMessage(platform::Widget& row, platform::PicturePtr picture, const std::string& title,
                   const std::string& text, const std::string& id);

  void EmptyList() override;

 private:
  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
  MessageLists& lists_;
  Favorites& favorites_;
};

}  // namespace kivora::app
