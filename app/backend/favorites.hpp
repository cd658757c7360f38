#pragma once
// Favourites and deletion: the favourites list, the view of a favourite, and the saving of both
// the favourites and the deleted list.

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
class FlowHost;
class Inbox;
struct EndpointTable;

class Favorites final : public LoadedList, public FlowPart {
 public:
  // `inbox` shares the messages screen's panels, and a saved deletion reloads it.
  Favorites(FlowHost& host, BackendExchange& exchange, const EndpointTable& endpoints, MessageLists& lists,
            Inbox& inbox)
      : FlowPart(host),
        host_(host),
        exchange_(exchange),
        endpoints_(endpoints),
        lists_(lists),
        inbox_(inbox) {}
  void Bind(platform::Binder& binder) override;

  platform::Widget* panelViewFavorites = nullptr;
  platform::Widget* parentFavorites = nullptr;
  platform::Widget* templateFavorites = nullptr;
  platform::Widget* numberFavoritesText = nullptr;
  platform::Widget* panelFavoritesPopup = nullptr;
  platform::Widget* panelDeletePopup = nullptr;
  int countFavorites = 0;
  // The rows the running load has made; the next row is named after it.
  int countFav = 0;
  std::vector<std::string> splitIdsFavorites;
  // The rows of the last load.
  std::vector<platform::Widget*> favoritesList;
  void LoadFavorites();
  platform::Task LoadFavoritesData(int idFavorite);
  void DestroyChildrensFavorites();
  void OpenFavorites(platform::PicturePtr picture, const std::string& title, const std::string& text,
                     const std::string& id);
  void UpdateFavorites(std::string id, bool add);
  // `newF`: the whole favourites list to keep.
  platform::Task SaveFavorites(std::string newF, bool add);
  platform::Task OpenClosePopupFavorites();
  void OpenPopupDelete();
  void ButtonDeleteNo();
  void ButtonDeleteYes(std::string id);
  // `newD`: the whole deleted list to keep.
  platform::Task SaveDelete(std::string newD);
  // Makes the delete pop-up's confirm button delete the message `id`.
  void ConfirmDeletionOf(const std::string& id);

  void EmptyList() override;

 private:
  FlowHost& host_;
  BackendExchange& exchange_;
  const EndpointTable& endpoints_;
  MessageLists& lists_;
  Inbox& inbox_;
};

}  // namespace kivora::app
