#include "app/backend/message_lists.hpp"

#include <cmath>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/flow_host.hpp"
#include "app/state/modules_script.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

using platform::NextFrame;
using platform::SetLabel;
using platform::Task;
using platform::Widget;

// The message pictures' progress, one task per picture of an inbox or favourites load. Each task
// puts its picture's share into the slot of the picture now downloading and adds that slot, per
// second of frame, to the shown total. isDownload is cleared and set again in one step between two
// pictures, so the tasks of the earlier pictures of a load run on until the load ends.
Task MessageLists::DownProgressMessages(SharedRequest request, int count) {
  float fraction = 0;
  while (exchange_.isDownload) {
    if (request) {
      fraction = request->DownloadProgress();
      // A finished picture stays at its last progress; its request need not be kept for that.
      if (request->IsDone()) request.reset();
    }
    const bool english = ModulesScript::language == "English";
    const bool hasSlot = contador >= 0 && static_cast<std::size_t>(contador) < values.size() && count > 0;
    if (hasSlot) {
      float& slot = values[static_cast<std::size_t>(contador)];
      slot = fraction / static_cast<float>(count);
      allValues += slot * static_cast<float>(host_.Runtime().FrameDuration());
    }
    // A favourites list whose last id lacks its comma has fewer slots than pictures: a picture
    // beyond the slots comes after every counted one, so the display reads complete.
    Widget& text = *exchange_.textProgress;
    Widget& slider = *exchange_.sliderProgress;
    if (hasSlot && allValues < 1) {
      const long percent = std::lrint(allValues * 100.0f);  // halves to the even neighbour
      if (text.label)
        text.label->text = (english ? "Downloading: " : "di karga na: ") + std::to_string(percent) + "%";
      if (slider.slider) slider.slider->value = allValues;
    } else {
      if (text.label) text.label->text = english ? "Downloading: 100%" : "di karga na: 100%";
      if (slider.slider) slider.slider->value = hasSlot ? allValues : 1.0f;
    }
    co_await NextFrame();
  }
}

void MessageLists::StartPictureProgress(SharedRequest picture, int count) {
  host_.StartTask(DownProgressMessages(std::move(picture), count), &listLoadGroup_);
}

// The list loads.

MessageLists::~MessageLists() {
  // The component would end the tasks only after this is gone. A load only runs on an installed
  // component.
  if (listLoad_) host_.EndTasks(&listLoadGroup_);
}

void MessageLists::StartListLoad(LoadedList& list, Task task) {
  listLoad_ = &list;
  ++listLoadTasks_;
  host_.StartTask(std::move(task), &listLoadGroup_);
}

MessageLists::ListLoadTask::~ListLoadTask() {
  if (lists_.listLoadGeneration_ != generation_) return;
  if (--lists_.listLoadTasks_ == 0) lists_.listLoad_ = nullptr;
}

void MessageLists::EndListLoad() {
  LoadedList* ended = listLoad_;
  if (!ended) return;
  ++listLoadGeneration_;
  listLoadTasks_ = 0;
  listLoad_ = nullptr;
  host_.EndTasks(&listLoadGroup_);
  exchange_.isDownload = false;
  exchange_.canvasProgress->SetActive(false);
  ended->EmptyList();
}

// Rows and views. The load checks every slot on the view panels and the row templates.

Widget* MessageLists::MakeRow(const Widget& rowTemplate, Widget& parent, std::string name,
                              const platform::PicturePtr& picture, const std::string& title,
                              const std::string& text) {
  Widget& row = host_.Runtime().Instantiate(rowTemplate, parent);
  row.SetName(std::move(name));
  kRowPicture.In(row).image->picture = picture;
  SetLabel(&kRowTitle.In(row), title);
  SetLabel(&kRowText.In(row), text);
  return &row;
}

void MessageLists::ShowInView(Widget& view, const platform::PicturePtr& picture, const std::string& title,
                              const std::string& text) {
  kViewPicture.In(view).image->picture = picture;
  SetLabel(&kViewTitle.In(view), title);
  SetLabel(&kViewText.In(view), text);
}

platform::ButtonPart& MessageLists::ViewButton(Widget& view) { return *kViewButton.In(view).button; }

void MessageLists::DestroyChildren(Widget& parent) {
  while (parent.ChildCount() > 0) host_.Runtime().Destroy(parent.Child(parent.ChildCount() - 1));
}

}  // namespace kivora::app
