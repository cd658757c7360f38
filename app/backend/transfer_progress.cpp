// The progress tasks: while their transfer's flag is set they move the progress overlay's text
// and slider every frame. The flags are shared, so the first transfer of a kind to finish stops
// every progress task of that kind. Each task holds a share of its request until it ends.

#include <cmath>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/connection_script.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/reply_format.hpp"
#include "app/state/modules_script.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

using platform::NextFrame;
using platform::Task;

Task BackendExchange::ShowProgress(const bool& flag, SharedRequest request, TransferDirection direction,
                                    std::string englishPrefix, std::string papiamentuPrefix,
                                    SliderFollows slider) {
  if (sliderProgress->slider) sliderProgress->slider->value = 0;
  while (flag) {
    float fraction =
        direction == TransferDirection::Up ? request->UploadProgress() : request->DownloadProgress();
    const std::string& prefix = ModulesScript::language == "English" ? englishPrefix : papiamentuPrefix;
    if (textProgress->label) textProgress->label->text = prefix + FormatGeneral(fraction * 100.0f) + "%";
    if (slider == SliderFollows::Yes && sliderProgress->slider) sliderProgress->slider->value = fraction;
    co_await NextFrame();
  }
}

Task BackendExchange::UpProgress(SharedRequest request) {
  return ShowProgress(isUpload, std::move(request), TransferDirection::Up,
                      "Uploading: ", "di karga na:", SliderFollows::Yes);
}

Task BackendExchange::DownProgress(SharedRequest request) {
  return ShowProgress(isDownload, std::move(request), TransferDirection::Down,
                      "Downloading: ", "di karga na: ", SliderFollows::Yes);
}

// The profile picture's progress: its Papiamentu prefix has no blank, and the slider stays at 0.
Task BackendExchange::progress(SharedRequest request) {
  return ShowProgress(isDownload, std::move(request), TransferDirection::Down,
                      "Downloading: ", "di karga na:", SliderFollows::No);
}

// The message pictures' progress, one task per picture of an inbox or favourites load. Each task
// puts its picture's share into the slot of the picture now downloading and adds that slot, per
// second of frame, to the shown total. isDownload is cleared and set again in one step between two
// pictures, so the tasks of the earlier pictures of a load run on until the load ends.
Task ConnectionScript::DownProgressMessages(SharedRequest request, int count) {
  float fraction = 0;
  while (exchange.isDownload) {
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
      allValues += slot * static_cast<float>(Host().FrameDuration());
    }
    // A favourites list whose last id lacks its comma has fewer slots than pictures: a picture
    // beyond the slots comes after every counted one, so the display reads complete.
    if (hasSlot && allValues < 1) {
      const long percent = std::lrint(allValues * 100.0f);  // halves to the even neighbour
      if (exchange.textProgress->label)
        exchange.textProgress->label->text =
            (english ? "Downloading: " : "di karga na: ") + std::to_string(percent) + "%";
      if (exchange.sliderProgress->slider) exchange.sliderProgress->slider->value = allValues;
    } else {
      if (exchange.textProgress->label)
        exchange.textProgress->label->text = english ? "Downloading: 100%" : "di karga na: 100%";
      if (exchange.sliderProgress->slider) exchange.sliderProgress->slider->value = hasSlot ? allValues : 1.0f;
    }
    co_await NextFrame();
  }
}

}  // namespace kivora::app
