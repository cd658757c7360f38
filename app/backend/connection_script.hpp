#pragma once
// The app's only backend client. One instance lives on the shared object beside CanvasScript and
// LanguageScript. This header declares the whole class; each flow defines its members in its own
// file, its references and handlers included (connection_script.cpp holds the endpoint table and
// calls each flow's Bind…; form_exchange.cpp holds the exchange every flow shares).

#include <memory>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/shared_request.hpp"
#include "platform/component.hpp"
#include "platform/http.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Widget;
}

namespace kivora::app {

class CanvasScript;
class FlowHost;
class InformationPages;
class Login;
class Pharmacies;
class Profile;
class ProfilePhoto;
class Registration;
struct EndpointTable;
class LanguageScript;
struct DeploymentSettings;

class ConnectionScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "ConnectionScript";

  // The endpoint table is built from the settings' backend base address.
  explicit ConnectionScript(const DeploymentSettings& settings);
  // Ends a running list load while the fields its task still touches exist.
  ~ConnectionScript() override;
  void Bind(platform::Binder& binder) override;

  // Declared for completeness of the class; nothing assigns or reads it.
  static inline ConnectionScript* connectionScript = nullptr;

  // The components beside this one on its object, resolved when the layout loads.
  CanvasScript* canvasScript = nullptr;
  LanguageScript* languageScript = nullptr;

 private:
  friend class FlowHost;
  // Every part, each constructed with the parts and services it is handed.
  struct Parts;
  std::unique_ptr<Parts> parts_;

 public:
  // What every flow shares.
  BackendExchange& exchange;
  // The parts, one per flow.
  Registration& registration;
  Login& login;
  InformationPages& informationPages;
  ProfilePhoto& profilePhoto;
  Profile& profile;
  Pharmacies& pharmacies;
  using Reply = BackendExchange::Reply;
  using Exchange = BackendExchange::Exchange;
  using OnFailure = BackendExchange::OnFailure;

  std::vector<platform::Widget*> messagesList;
  std::vector<platform::Widget*> favoritesList;

  // Messages inbox: the list of the user's language, rows hidden by the deleted list and marked
  // white by the seen list, and the message view.
  platform::Widget* panelViewMassage = nullptr;
  platform::Widget* parentMessages = nullptr;
  platform::Widget* templateMessages = nullptr;
  platform::Widget* numberMessagesText = nullptr;
  platform::Widget* messagesScreen_1 = nullptr;
  platform::Widget* messagesScreen_2 = nullptr;
  platform::Widget* messagesScreen_3 = nullptr;
  std::vector<std::string> dataSplitMessages;
  int countMessages = 0;
  std::vector<std::string> splitIdsDelete;
  // The seen list, as read from the preferences at each inbox load and extended at each opening.
  std::string idmess;
  // The message pictures' progress, shared by the inbox and favourites loads: the index of the
  // picture now downloading, one slot per picture and what the overlay shows.
  int contador = 0;
  std::vector<float> values;
  float allValues = 0;
  void LoadMessages();
  platform::Task LoadMessagesData();
  void DestroyChildrensMessages();
  void OpenMessage(platform::Widget& row, platform::PicturePtr picture, const std::string& title,
                   const std::string& text, const std::string& id);
  platform::Task DownProgressMessages(SharedRequest request, int count);

  // Favourites and deletion.
  platform::Widget* panelViewFavorites = nullptr;
  platform::Widget* parentFavorites = nullptr;
  platform::Widget* templateFavorites = nullptr;
  platform::Widget* numberFavoritesText = nullptr;
  platform::Widget* panelFavoritesPopup = nullptr;
  platform::Widget* panelDeletePopup = nullptr;
  int countFavorites = 0;
  int countFav = 0;
  std::vector<std::string> splitIdsFavorites;
  void LoadFavorites();
  platform::Task LoadFavoritesData(int idFavorite);
  void DestroyChildrensFavorites();
  void OpenFavorites(platform::PicturePtr picture, const std::string& title, const std::string& text,
                     const std::string& id);
  void UpdateFavorites(std::string id, bool add);
  platform::Task SaveFavorites(std::string newF, bool add);
  platform::Task OpenClosePopupFavorites();
  void OpenPopupDelete();
  void ButtonDeleteNo();
  void ButtonDeleteYes(std::string id);
  platform::Task SaveDelete(std::string newD);

 private:
  // Each flow lists its own references and handlers; Bind calls one of these per flow.
  void BindInbox(platform::Binder& binder);
  void BindFavorites(platform::Binder& binder);

  // The inbox and the favourites list share the picture progress, isDownload and the progress
  // overlay, so one list load runs at a time: a new one first ends the one that is running.
  enum class ListLoad { None, Inbox, Favorites };
  // Starts one task of a list load (with its progress tasks, it ends with the load).
  void StartListLoad(ListLoad list, platform::Task task);
  // Ends the running list load at once: its tasks and their requests go, isDownload is cleared,
  // the overlay hidden, and its list emptied, since a half-built list would look complete.
  void EndListLoad();
  // Held by each task of a list load for as long as it runs, on every path out of it.
  class ListLoadTask {
   public:
    explicit ListLoadTask(ConnectionScript& connection)
        : connection_(connection), generation_(connection.listLoadGeneration_) {}
    ~ListLoadTask();
    ListLoadTask(const ListLoadTask&) = delete;
    ListLoadTask& operator=(const ListLoadTask&) = delete;

   private:
    ConnectionScript& connection_;
    unsigned generation_;
  };
  ListLoad listLoad_ = ListLoad::None;
  int listLoadTasks_ = 0;
  // Counts the list loads ended, so that a task of an ended load no longer counts.
  unsigned listLoadGeneration_ = 0;
  // Names the group of the running list load's tasks.
  char listLoadGroup_ = 0;
  // A row of the inbox or of the favourites made from the template, and the message view of
  // either list (the container of picture, title and text, then the button the view binds).
  platform::Widget* MakeRow(const platform::Widget& rowTemplate, platform::Widget& parent, std::string name,
                            const platform::PicturePtr& picture, const std::string& title,
                            const std::string& text);
  void ShowInView(platform::Widget& view, const platform::PicturePtr& picture, const std::string& title,
                  const std::string& text);
  platform::ButtonPart* ViewButton(platform::Widget& view);
  void DestroyChildren(platform::Widget& parent);

  const EndpointTable& endpoints;
};

}  // namespace kivora::app
