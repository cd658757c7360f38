#pragma once
// What the inbox and the favourites list share: the picture progress of a list load, the rule
// that one list load runs at a time, and the rows and view panels both lists are made of.

#include <string>
#include <vector>

#include "app/backend/flow_part.hpp"
#include "app/backend/shared_request.hpp"
#include "platform/child_slot.hpp"
#include "platform/image.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Binder;
class ButtonPart;
class Widget;
}  // namespace kivora::platform

namespace kivora::app {

class BackendExchange;
class FlowHost;

// The nodes both lists reach below their view panel (the message's picture, title and text in
// the panel's scroll, and the button the view binds) and below their row template. Each list
// declares them to the binder beside those fields, so the layout is checked when it loads.
inline constexpr platform::ChildSlot kViewPicture{
    "view picture", {1, 0, 0, 0, 0, 0}, platform::SlotPart::Image};
inline constexpr platform::ChildSlot kViewTitle{"view title", {1, 0, 0, 0, 0, 1}, platform::SlotPart::Label};
inline constexpr platform::ChildSlot kViewText{"view text", {1, 0, 0, 0, 0, 2}, platform::SlotPart::Label};
inline constexpr platform::ChildSlot kViewButton{"view button", {2, 0, 0}, platform::SlotPart::Button};
inline constexpr platform::ChildSlot kRowPicture{"row picture", {0}, platform::SlotPart::Image};
inline constexpr platform::ChildSlot kRowTitle{"row title", {1}, platform::SlotPart::Label};
inline constexpr platform::ChildSlot kRowText{"row text", {2}, platform::SlotPart::Label};

// A list that a list load fills.
class LoadedList {
 public:
  // Empties the list of a load that was ended early, since a half-built list would look complete.
  virtual void EmptyList() = 0;

 protected:
  ~LoadedList() = default;
};

class MessageLists final : public FlowPart {
 public:
  MessageLists(FlowHost& host, BackendExchange& exchange)
      : FlowPart(host), host_(host), exchange_(exchange) {}
  // Ends a running list load: its tasks' guards write the load counters when they end.
  ~MessageLists();
  MessageLists(const MessageLists&) = delete;
  MessageLists& operator=(const MessageLists&) = delete;
  // Declares nothing: the nodes both lists reach are each list's own fields, bound by the list.
  void Bind(platform::Binder&) override {}

  // The message pictures' progress, shared by the inbox and favourites loads.
  // The index of the picture now downloading.
  int contador = 0;
  // One slot per picture: its share of the whole load.
  std::vector<float> values;
  // The total the progress overlay shows, 0 to 1.
  float allValues = 0;
  platform::Task DownProgressMessages(SharedRequest request, int count);
  // Shows a picture's download on the overlay, as a task of the running list load.
  void StartPictureProgress(SharedRequest picture, int count);

  // The inbox and the favourites list share the picture progress, isDownload and the progress
  // overlay, so one list load runs at a time: a new one first ends the one that is running.
  // Starts one task of a list load of `list` (with its progress tasks, it ends with the load).
  void StartListLoad(LoadedList& list, platform::Task task);
  // Ends the running list load at once: its tasks and their requests go, isDownload is cleared,
  // the overlay hidden, and its list emptied.
  void EndListLoad();
  // Held by each task of a list load for as long as it runs, on every path out of it.
  class ListLoadTask {
   public:
    explicit ListLoadTask(MessageLists& lists) : lists_(lists), generation_(lists.listLoadGeneration_) {}
    ~ListLoadTask();
    ListLoadTask(const ListLoadTask&) = delete;
    ListLoadTask& operator=(const ListLoadTask&) = delete;

   private:
    MessageLists& lists_;
    unsigned generation_;
  };

  // A row made from the template under `parent` (picture, title and text), and the view panel of
  // either list.
  platform::Widget* MakeRow(const platform::Widget& rowTemplate, platform::Widget& parent, std::string name,
                            const platform::PicturePtr& picture, const std::string& title,
                            const std::string& text);
  void ShowInView(platform::Widget& view, const platform::PicturePtr& picture, const std::string& title,
                  const std::string& text);
  platform::ButtonPart& ViewButton(platform::Widget& view);
  void DestroyChildren(platform::Widget& parent);

 private:
  LoadedList* listLoad_ = nullptr;
  int listLoadTasks_ = 0;
  // Counts the list loads ended, so that a task of an ended load no longer counts.
  unsigned listLoadGeneration_ = 0;
  // Names the group of the running list load's tasks.
  char listLoadGroup_ = 0;

  FlowHost& host_;
  BackendExchange& exchange_;
};

}  // namespace kivora::app
